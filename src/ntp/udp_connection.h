#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server_address.h"
#include "udp_socket.h"

// A UDP socket connected to one server, and what its errors say about it.
class UdpConnection {
 public:
  // Resolves `server` and connects to the first address that takes it. The
  // error reads "dial udp …: cause", with the first failure's cause.
  static std::expected<UdpConnection, std::string> dial(std::string_view server,
                                                        SetSocketOption setOption = kSystemSetSocketOption);

  UdpSocket& socket() { return socket_; }
  const SocketAddress& remote() const { return remote_; }

  // "op udp local->remote: cause"; the local side when the system knows it.
  std::string describeError(std::string_view op, std::string_view cause) const;

 private:
  UdpConnection(UdpSocket socket, SocketAddress remote) : socket_(std::move(socket)), remote_(remote) {}

  UdpSocket socket_;
  SocketAddress remote_;
};
