#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "clock_reading.h"
#include "native_types.h"
#include "socket_address.h"

struct ReceiveFailure {
  enum Kind {
    TimedOut,    // the receive timeout passed
    LocalFault,  // the socket itself is unusable
    Report,      // a network report about an earlier datagram, or an interrupted wait
  };
  Kind kind;
  std::string cause;
};

// One datagram received: its whole length, and when the kernel saw it
// arrive, where the system says.
struct Datagram {
  size_t length = 0;
  std::optional<Instant> arrived;
};

// Sole owner of one UDP socket connected to one peer. The system then
// delivers only that peer's datagrams to it, and reports no unreachable
// port as an error of a later receive.
class UdpSocket {
 public:
  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Connecting sends nothing. The error is "socket: cause" or "connect: cause".
  // Where the system keeps stamps of when datagrams leave and arrive, the
  // socket asks for them through `setOption`; refused, it goes on without.
  static std::expected<UdpSocket, std::string> connectTo(const SocketAddress& peer,
                                                          SetSocketOption setOption = kSystemSetSocketOption);

  // The local side, once the system has chosen it.
  std::optional<SocketAddress> localAddress() const;

  // Bytes sent, or the cause.
  std::expected<size_t, std::string> send(std::span<const uint8_t> datagram);

  // When the last datagram sent left, by the kernel's stamp, if it is there
  // by now. Never waits.
  std::optional<Instant> sentStamp() const;

  // Bounds each following receive; rounded up to what the system can keep.
  void setReceiveTimeout(int64_t nanoseconds) const;

  // Blocks for one datagram; its whole length is more than `into` holds
  // when it was cut to fit.
  std::expected<Datagram, ReceiveFailure> receive(std::span<uint8_t> into) const;

 private:
  explicit UdpSocket(NativeSocket native) noexcept : native_(native) {}
  NativeSocket native_;
  bool stamped_ = false;     // the system keeps stamps for this socket
  uint32_t datagramsSent_ = 0;  // tags the next send's stamp
};
