// A connected UDP socket on Linux. The kernel stamps each datagram as it
// leaves and as it arrives (software stamps); the socket hands them on, so
// T1 and T4 do not wait for the process to be scheduled.
#include "udp_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "kernel_timestamps.h"

namespace {

std::string lastCause() { return std::strerror(errno); }

// Errors a receive can return that describe this socket's own state, as
// opposed to a network report about an earlier datagram.
bool isLocalFault(int err) {
  return err == EBADF || err == EFAULT || err == EINVAL || err == ENOMEM || err == ENOTCONN || err == ENOTSOCK;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::connectTo(const SocketAddress& peer, SetSocketOption setOption) {
  UdpSocket socket(::socket(peer.family(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (socket.native_ == kNoSocket) return std::unexpected("socket: " + lastCause());
  socket.stamped_ = enableKernelTimestamps(socket.native_, setOption);
  if (::connect(socket.native_, peer.get(), peer.length) != 0) return std::unexpected("connect: " + lastCause());
  return socket;
}

std::expected<size_t, std::string> UdpSocket::send(std::span<const uint8_t> datagram) {
  const ssize_t sent = ::send(native_, datagram.data(), datagram.size(), 0);
  if (sent < 0) return std::unexpected(lastCause());
  ++datagramsSent_;
  return static_cast<size_t>(sent);
}

std::optional<Instant> UdpSocket::sentStamp() const {
  if (!stamped_ || datagramsSent_ == 0) return std::nullopt;
  return sendStamp(native_, datagramsSent_ - 1);
}

// Receive waits are bounded with SO_RCVTIMEO, so the blocking recv returns
// the moment a datagram lands, with no poll in between.
void UdpSocket::setReceiveTimeout(int64_t nanoseconds) const {
  const int64_t micros = nanoseconds / 1000 + (nanoseconds % 1000 != 0);
  timeval tv{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(native_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::expected<Datagram, ReceiveFailure> UdpSocket::receive(std::span<uint8_t> into) const {
  iovec buffer{into.data(), into.size()};
  alignas(cmsghdr) char control[kStampControlSize];
  msghdr message{};
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = ::recvmsg(native_, &message, MSG_TRUNC);
  if (received >= 0) {
    return Datagram{static_cast<size_t>(received), stamped_ ? receiveStamp(message) : std::nullopt};
  }
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) return std::unexpected(ReceiveFailure{ReceiveFailure::TimedOut, {}});
  if (isLocalFault(err)) return std::unexpected(ReceiveFailure{ReceiveFailure::LocalFault, std::strerror(err)});
  return std::unexpected(ReceiveFailure{ReceiveFailure::Report, std::strerror(err)});
}
