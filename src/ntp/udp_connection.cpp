#include "udp_connection.h"

std::expected<UdpConnection, std::string> UdpConnection::dial(std::string_view server, SetSocketOption setOption) {
  auto addresses = resolveServer(server);
  if (!addresses) return std::unexpected("dial udp: " + addresses.error());
  std::string firstError;
  for (const SocketAddress& address : *addresses) {
    auto socket = UdpSocket::connectTo(address, setOption);
    if (socket) return UdpConnection(std::move(*socket), address);
    if (firstError.empty()) firstError = "dial udp " + address.text() + ": " + socket.error();
  }
  return std::unexpected(firstError);
}

std::string UdpConnection::describeError(std::string_view op, std::string_view cause) const {
  std::string text(op);
  text += " udp ";
  if (const auto local = socket_.localAddress()) {
    text += local->text();
    text += "->";
  }
  text += remote_.text();
  text += ": ";
  text += cause;
  return text;
}
