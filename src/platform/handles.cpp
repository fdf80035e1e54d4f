// What is the same on every system: owning descriptors and handles, and
// asking a socket where it stands.
#include <utility>

#include "files.h"
#include "udp_socket.h"

File::File(File&& other) noexcept : native_(std::exchange(other.native_, kNoFile)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    reset();
    native_ = std::exchange(other.native_, kNoFile);
  }
  return *this;
}

void File::reset() noexcept {
  if (native_ != kNoFile) closeNativeFile(native_);
  native_ = kNoFile;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : native_(std::exchange(other.native_, kNoSocket)),
      stamped_(std::exchange(other.stamped_, false)),
      datagramsSent_(std::exchange(other.datagramsSent_, 0)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    if (native_ != kNoSocket) closeNativeSocket(native_);
    native_ = std::exchange(other.native_, kNoSocket);
    stamped_ = std::exchange(other.stamped_, false);
    datagramsSent_ = std::exchange(other.datagramsSent_, 0);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (native_ != kNoSocket) closeNativeSocket(native_);
}

std::optional<SocketAddress> UdpSocket::localAddress() const {
  SocketAddress local;
  local.length = sizeof local.storage;
  if (::getsockname(native_, reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0) return std::nullopt;
  return local;
}
