#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "server_address.h"
#include "unique_fd.h"

// A UDP socket connected to one server. The kernel then delivers only that
// peer's datagrams to it. Connecting sends nothing.
class UdpConnection {
 public:
  // Resolves `server` and connects to the first address that takes it. The
  // error reads "dial udp …: cause", with the first failure's cause.
  static std::expected<UdpConnection, std::string> dial(std::string_view server);

  int fd() const { return fd_.get(); }

  // "op udp local->remote: cause"; the local side when the kernel knows it.
  std::string describeError(std::string_view op, std::string_view cause) const;

 private:
  UdpConnection(UniqueFd fd, SocketAddress remote) : fd_(std::move(fd)), remote_(remote) {}

  UniqueFd fd_;
  SocketAddress remote_;
};
