#include "interleaved.h"

#include <random>

ReplyMode replyMode(const NtpBytes& request, const NtpBytes& reply) noexcept {
  const uint64_t origin = timestampField(reply, kOriginField);
  if (timestampField(request, kOriginField) != 0 && origin == timestampField(request, kReceiveField)) {
    return ReplyMode::Interleaved;
  }
  if (origin == timestampField(request, kTransmitField)) return ReplyMode::Basic;
  return ReplyMode::Unmatched;
}

ReportInstants reportInstants(ReplyMode mode, const std::optional<ChainLink>& previous, LocalReading t1,
                              LocalReading t4, const NtpBytes& reply) noexcept {
  if (mode == ReplyMode::Interleaved && previous) {
    return {previous->t1, previous->t4, previous->t2, timestampField(reply, kTransmitField), true};
  }
  return {t1, t4, timestampField(reply, kReceiveField), timestampField(reply, kTransmitField), false};
}

uint64_t freshReceiveField() {
  std::random_device source;
  std::uniform_int_distribution<uint64_t> any;
  for (;;) {
    if (const uint64_t value = any(source); value != 0) return value;
  }
}

uint64_t InterleavedChain::originFor(std::string_view address) {
  if (address != address_) {
    last_.reset();
    address_ = address;
  }
  return last_ ? last_->t2 : 0;
}

ReportInstants InterleavedChain::replied(LocalReading t1, LocalReading t4, const NtpBytes& request,
                                         const NtpBytes& reply) {
  failures_ = 0;
  const ReplyMode mode = replyMode(request, reply);
  const ReportInstants shown = reportInstants(mode, last_, t1, t4, reply);
  if (mode == ReplyMode::Unmatched) {
    last_.reset();
  } else {
    last_ = ChainLink{t1, t4, timestampField(reply, kReceiveField)};
  }
  return shown;
}

void InterleavedChain::failed() {
  if (++failures_ < kFailuresToRestart) return;
  failures_ = 0;
  last_.reset();
}
