#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "clock.h"

// The fixed 48-byte NTP header (version 4, no extensions or authenticator).
struct NTPPacket {
  uint8_t Settings = 0;  // LI in bits 7-6, VN in bits 5-3, Mode in bits 2-0
  uint8_t Stratum = 0;
  int8_t Poll = 0;
  int8_t Precision = 0;
  uint32_t RootDelay = 0;
  uint32_t RootDispersion = 0;
  uint32_t ReferenceID = 0;
  uint32_t RefTimeSec = 0;
  uint32_t RefTimeFrac = 0;
  uint32_t OrigTimeSec = 0;
  uint32_t OrigTimeFrac = 0;
  uint32_t RxTimeSec = 0;
  uint32_t RxTimeFrac = 0;
  uint32_t TxTimeSec = 0;
  uint32_t TxTimeFrac = 0;

  int leap() const { return Settings >> 6; }
  int version() const { return (Settings >> 3) & 7; }
  int mode() const { return Settings & 7; }
};

inline constexpr size_t kNtpHeaderSize = 48;
using NtpBytes = std::array<uint8_t, kNtpHeaderSize>;

// The struct mirrors the wire layout; decoding still goes field by field.
static_assert(sizeof(NTPPacket) == kNtpHeaderSize);
static_assert(offsetof(NTPPacket, RootDelay) == 4);
static_assert(offsetof(NTPPacket, ReferenceID) == 12);
static_assert(offsetof(NTPPacket, OrigTimeSec) == 24);
static_assert(offsetof(NTPPacket, RxTimeSec) == 32);
static_assert(offsetof(NTPPacket, TxTimeFrac) == 44);

// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr int64_t kNtpUnixEpochOffset = 2208988800;

// The client request for send instant t1: LI 0, VN 4, Mode 3 and t1 as the
// transmit timestamp; everything else zero. Pure and allocation-free.
NtpBytes encodeRequest(Instant t1) noexcept;

// Where the three timestamps of a header stand.
inline constexpr size_t kOriginField = 24;
inline constexpr size_t kReceiveField = 32;
inline constexpr size_t kTransmitField = 40;

// The request for interleaved mode: as encodeRequest, with `origin` and
// `receive` in their fields. A `receive` equal to the transmit field has its
// lowest bit flipped, so that a reply tells the two apart.
NtpBytes encodeRequest(Instant t1, uint64_t origin, uint64_t receive) noexcept;

// The 64-bit timestamp at `offset`, as on the wire.
uint64_t timestampField(const NtpBytes& bytes, size_t offset) noexcept;

// Reads all 48 bytes in network byte order.
NTPPacket decodePacket(const NtpBytes& bytes) noexcept;

// An NTP timestamp of the first era as an instant. The zone only shapes how
// an instant is shown, so it is applied when formatting, not here.
Instant ntpToTime(uint32_t seconds, uint32_t fraction) noexcept;
inline Instant ntpToTime(uint64_t timestamp) noexcept {
  return ntpToTime(static_cast<uint32_t>(timestamp >> 32), static_cast<uint32_t>(timestamp));
}
