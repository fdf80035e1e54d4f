#include "udp_socket.h"

#include <mswsock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "files.h"
#include "winsock.h"

namespace {

std::string lastCause() { return SystemError{::WSAGetLastError()}.text(); }

bool isLocalFault(int err) {
  return err == WSAENOTSOCK || err == WSAEBADF || err == WSAEFAULT || err == WSAEINVAL || err == WSAENOTCONN ||
         err == WSANOTINITIALISED || err == WSAENOBUFS;
}

}  // namespace

// Winsock stamps received datagrams only on recent versions of Windows, and
// Wine not at all: both ends of an exchange are the process's own readings,
// so no option is asked for.
std::expected<UdpSocket, std::string> UdpSocket::connectTo(const SocketAddress& peer, SetSocketOption) {
  startWinsock();
  // SO_RCVTIMEO takes effect only on a socket made for overlapped use.
  UdpSocket socket(::WSASocketW(peer.family(), SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (socket.native_ == kNoSocket) return std::unexpected("socket: " + lastCause());
  // Windows would otherwise fail the next receive when an ICMP port
  // unreachable arrives; a closed port is waited out to the deadline instead.
  BOOL report = FALSE;
  DWORD unused = 0;
  ::WSAIoctl(socket.native_, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
  if (::connect(socket.native_, peer.get(), peer.length) != 0) return std::unexpected("connect: " + lastCause());
  return socket;
}

std::expected<size_t, std::string> UdpSocket::send(std::span<const uint8_t> datagram) {
  const int sent = ::send(native_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
  if (sent == SOCKET_ERROR) return std::unexpected(lastCause());
  ++datagramsSent_;
  return static_cast<size_t>(sent);
}

std::optional<Instant> UdpSocket::sentStamp() const { return std::nullopt; }

void UdpSocket::setReceiveTimeout(int64_t nanoseconds) const {
  // Milliseconds, and 0 would mean no limit at all.
  const DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(nanoseconds / 1'000'000 + (nanoseconds % 1'000'000 != 0),
                                                          1, 0x7FFFFFFF));
  ::setsockopt(native_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

std::expected<Datagram, ReceiveFailure> UdpSocket::receive(std::span<uint8_t> into) const {
  // Winsock tells no length for a datagram cut to fit, so take the largest
  // one whole and hand on what fits.
  std::array<char, 65536> whole;
  const int received = ::recv(native_, whole.data(), static_cast<int>(whole.size()), 0);
  if (received != SOCKET_ERROR) {
    std::memcpy(into.data(), whole.data(), std::min(into.size(), static_cast<size_t>(received)));
    return Datagram{static_cast<size_t>(received), std::nullopt};
  }
  const int err = ::WSAGetLastError();
  if (err == WSAETIMEDOUT) return std::unexpected(ReceiveFailure{ReceiveFailure::TimedOut, {}});
  const std::string cause = SystemError{err}.text();
  if (isLocalFault(err)) return std::unexpected(ReceiveFailure{ReceiveFailure::LocalFault, cause});
  return std::unexpected(ReceiveFailure{ReceiveFailure::Report, cause});
}
