#include "ntp_packet.h"

namespace {

void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

NtpBytes encodeRequest(Instant t1) noexcept {
  NtpBytes bytes{};
  bytes[0] = 0x23;
  const auto seconds = static_cast<uint32_t>(static_cast<uint64_t>(t1.unixSeconds) + kNtpUnixEpochOffset);
  const auto fraction = static_cast<uint32_t>(static_cast<double>(t1.nanoseconds) * 4294967296.0 / 1000000000.0);
  putU32(&bytes[40], seconds);
  putU32(&bytes[44], fraction);
  return bytes;
}

NtpBytes encodeRequest(Instant t1, uint64_t origin, uint64_t receive) noexcept {
  NtpBytes bytes = encodeRequest(t1);
  if (receive == timestampField(bytes, kTransmitField)) receive ^= 1;
  putU32(&bytes[kOriginField], static_cast<uint32_t>(origin >> 32));
  putU32(&bytes[kOriginField + 4], static_cast<uint32_t>(origin));
  putU32(&bytes[kReceiveField], static_cast<uint32_t>(receive >> 32));
  putU32(&bytes[kReceiveField + 4], static_cast<uint32_t>(receive));
  return bytes;
}

uint64_t timestampField(const NtpBytes& bytes, size_t offset) noexcept {
  return static_cast<uint64_t>(getU32(&bytes[offset])) << 32 | getU32(&bytes[offset + 4]);
}

NTPPacket decodePacket(const NtpBytes& b) noexcept {
  NTPPacket p;
  p.Settings = b[0];
  p.Stratum = b[1];
  p.Poll = static_cast<int8_t>(b[2]);
  p.Precision = static_cast<int8_t>(b[3]);
  p.RootDelay = getU32(&b[4]);
  p.RootDispersion = getU32(&b[8]);
  p.ReferenceID = getU32(&b[12]);
  p.RefTimeSec = getU32(&b[16]);
  p.RefTimeFrac = getU32(&b[20]);
  p.OrigTimeSec = getU32(&b[24]);
  p.OrigTimeFrac = getU32(&b[28]);
  p.RxTimeSec = getU32(&b[32]);
  p.RxTimeFrac = getU32(&b[36]);
  p.TxTimeSec = getU32(&b[40]);
  p.TxTimeFrac = getU32(&b[44]);
  return p;
}

Instant ntpToTime(uint32_t seconds, uint32_t fraction) noexcept {
  const int64_t unixSeconds = static_cast<int64_t>(seconds) - kNtpUnixEpochOffset;
  const auto nanos = static_cast<uint32_t>((static_cast<uint64_t>(fraction) * 1000000000u) >> 32);
  return Instant{unixSeconds, nanos};
}
