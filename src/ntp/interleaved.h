#pragma once

// Interleaved mode (RFC 9769): the server puts the kernel's transmit stamp
// of its previous reply into its next one, so an exchange is reported one
// measurement later, free of what the server did after reading T3.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "ntp_packet.h"

enum class ReplyMode { Basic, Interleaved, Unmatched };

// What the reply's origin echoes of the request: its receive field
// (interleaved), its transmit field (basic), or neither. A request with no
// origin asked for no interleaved reply, so none is taken as one.
ReplyMode replyMode(const NtpBytes& request, const NtpBytes& reply) noexcept;

// An exchange whose reply was valid, as the next interleaved reply needs it.
struct ChainLink {
  LocalReading t1, t4;
  uint64_t t2 = 0;  // its reply's receive field, as it arrived
};

// The four instants a report shows: readings of the exchange it completes,
// and the server's two timestamps as the wire had them.
struct ReportInstants {
  LocalReading t1, t4;
  uint64_t t2 = 0, t3 = 0;
  bool interleaved = false;
};

// An interleaved reply completes `previous`, with its own transmit field as
// T3; any other reply, or one with nothing to complete, reports its own
// exchange (t1, t4).
ReportInstants reportInstants(ReplyMode mode, const std::optional<ChainLink>& previous, LocalReading t1,
                              LocalReading t4, const NtpBytes& reply) noexcept;

// A random receive field for a request: never zero.
uint64_t freshReceiveField();

// The state kept from one measurement to the next: the last valid exchange.
class InterleavedChain {
 public:
  // Error lines in a row after which the chain starts afresh.
  static constexpr int kFailuresToRestart = 4;

  // The origin for the next request to `address`: the last valid reply's
  // receive field; zero (a basic request) when there is none, after the
  // answering address changed, or after kFailuresToRestart failures.
  uint64_t originFor(std::string_view address);

  // The reply to `request` arrived: what the report shows. An unmatched
  // reply ends the chain; a basic or interleaved one becomes its last link.
  ReportInstants replied(LocalReading t1, LocalReading t4, const NtpBytes& request, const NtpBytes& reply);

  // A measurement ended in an error line.
  void failed();

 private:
  std::optional<ChainLink> last_;
  std::string address_;
  int failures_ = 0;
};
