#include "udp_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

std::expected<UdpConnection, std::string> UdpConnection::dial(std::string_view server) {
  auto addresses = resolveServer(server);
  if (!addresses) return std::unexpected("dial udp: " + addresses.error());
  std::string firstError;
  for (const SocketAddress& address : *addresses) {
    UniqueFd fd(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    const char* step = "socket";
    if (fd.valid()) {
      step = "connect";
      if (::connect(fd.get(), address.get(), address.length) == 0) return UdpConnection(std::move(fd), address);
    }
    if (firstError.empty()) firstError = "dial udp " + address.text() + ": " + step + ": " + std::strerror(errno);
  }
  return std::unexpected(firstError);
}

std::string UdpConnection::describeError(std::string_view op, std::string_view cause) const {
  std::string text(op);
  text += " udp ";
  SocketAddress local;
  local.length = sizeof local.storage;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&local.storage), &local.length) == 0) {
    text += local.text();
    text += "->";
  }
  text += remote_.text();
  text += ": ";
  text += cause;
  return text;
}
