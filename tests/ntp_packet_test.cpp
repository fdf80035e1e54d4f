#include "ntp_packet.h"

#include <gtest/gtest.h>

namespace {

TEST(NtpRequest, CarriesVersionModeAndSendTime) {
  // 1970-01-01 00:00:00.5 UTC
  const NtpBytes bytes = encodeRequest(Instant{0, 500'000'000});
  EXPECT_EQ(bytes[0], 0x23);
  for (size_t i = 1; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;
  const NTPPacket p = decodePacket(bytes);
  EXPECT_EQ(p.TxTimeSec, 2208988800u);
  EXPECT_EQ(p.TxTimeFrac, 2147483648u);
  EXPECT_EQ(p.OrigTimeSec, 0u);
}

TEST(NtpRequest, FractionIsTruncatedAndSecondsWrap) {
  struct Case {
    Instant t1;
    uint32_t seconds;
    uint32_t fraction;
  };
  const Case cases[] = {
      {{1740809109, 120'000'000}, 3949797909u, 515396075u},
      {{0, 999'999'999}, 2208988800u, 4294967291u},
      {{0, 1}, 2208988800u, 4u},
      // 2036-02-07 06:28:16 UTC starts the next era: seconds wrap to zero.
      {{2085978496, 0}, 0u, 0u},
      {{-2208988800, 0}, 0u, 0u},
  };
  for (const Case& c : cases) {
    const NTPPacket p = decodePacket(encodeRequest(c.t1));
    EXPECT_EQ(p.TxTimeSec, c.seconds) << c.t1.unixSeconds;
    EXPECT_EQ(p.TxTimeFrac, c.fraction) << c.t1.nanoseconds;
  }
}

TEST(NtpToTime, CoversTheFirstEra) {
  struct Case {
    uint32_t seconds;
    uint32_t fraction;
    Instant expected;
  };
  const Case cases[] = {
      {2208988800u, 0, {0, 0}},
      {0, 0, {-2208988800, 0}},
      {4294967295u, 0, {2085978495, 0}},  // 2036-02-07 06:28:15 UTC
      {2208988800u, 2147483648u, {0, 500'000'000}},
      {2208988800u, 4294967295u, {0, 999'999'999}},
      {2208988800u, 1, {0, 0}},
      {3949797909u, 589699009u, {1740809109, 137'299'999}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntpToTime(c.seconds, c.fraction), c.expected) << c.seconds << " " << c.fraction;
  }
}

TEST(NtpDecode, ReadsEveryFieldInNetworkOrder) {
  NtpBytes b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i + 1);
  b[2] = 0xFA;  // poll −6
  b[3] = 0xE9;  // precision −23
  const NTPPacket p = decodePacket(b);
  EXPECT_EQ(p.Settings, 1);
  EXPECT_EQ(p.Stratum, 2);
  EXPECT_EQ(p.Poll, -6);
  EXPECT_EQ(p.Precision, -23);
  EXPECT_EQ(p.RootDelay, 0x05060708u);
  EXPECT_EQ(p.RootDispersion, 0x090A0B0Cu);
  EXPECT_EQ(p.ReferenceID, 0x0D0E0F10u);
  EXPECT_EQ(p.RefTimeSec, 0x11121314u);
  EXPECT_EQ(p.RefTimeFrac, 0x15161718u);
  EXPECT_EQ(p.OrigTimeSec, 0x191A1B1Cu);
  EXPECT_EQ(p.OrigTimeFrac, 0x1D1E1F20u);
  EXPECT_EQ(p.RxTimeSec, 0x21222324u);
  EXPECT_EQ(p.RxTimeFrac, 0x25262728u);
  EXPECT_EQ(p.TxTimeSec, 0x292A2B2Cu);
  EXPECT_EQ(p.TxTimeFrac, 0x2D2E2F30u);
}

TEST(NtpDecode, SplitsTheFirstByte) {
  struct Case {
    uint8_t settings;
    int li, vn, mode;
  };
  const Case cases[] = {{0x24, 0, 4, 4}, {0xE4, 3, 4, 4}, {0x1C, 0, 3, 4}, {0x23, 0, 4, 3}};
  for (const Case& c : cases) {
    NtpBytes b{};
    b[0] = c.settings;
    const NTPPacket p = decodePacket(b);
    EXPECT_EQ(p.leap(), c.li) << int(c.settings);
    EXPECT_EQ(p.version(), c.vn) << int(c.settings);
    EXPECT_EQ(p.mode(), c.mode) << int(c.settings);
  }
}

TEST(NtpDecode, ShortReplyLeavesZeroTimestamps) {
  NtpBytes b{};
  const uint8_t first8[] = {0x24, 2, 6, 0xEC, 0, 0, 1, 0};
  std::copy(std::begin(first8), std::end(first8), b.begin());
  const NTPPacket p = decodePacket(b);
  EXPECT_EQ(p.Stratum, 2);
  EXPECT_EQ(p.RxTimeSec, 0u);
  EXPECT_EQ(p.TxTimeFrac, 0u);
  EXPECT_EQ(ntpToTime(p.RxTimeSec, p.RxTimeFrac), (Instant{-2208988800, 0}));
}

}  // namespace
