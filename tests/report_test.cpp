#include <gtest/gtest.h>

#include "measurement.h"
#include "zone.h"

namespace {

void putU32(NtpBytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

NtpBytes reply(uint8_t settings, uint8_t stratum, uint32_t rxSec, uint32_t rxFrac, uint32_t txSec, uint32_t txFrac) {
  NtpBytes b{};
  b[0] = settings;
  b[1] = stratum;
  putU32(b, 32, rxSec);
  putU32(b, 36, rxFrac);
  putU32(b, 40, txSec);
  putU32(b, 44, txFrac);
  return b;
}

// 2025-03-01 14:05:09.120 in Shanghai; the reply comes 30.5 ms later on both clocks.
const LocalReading kT1{{1740809109, 120'000'000}, 5'000'000'000};
const LocalReading kT4{{1740809109, 150'500'000}, 5'030'500'000};
const Instant kReportTime{1740809109, 151'000'000};
const NtpBytes kReply = reply(0x24, 2, 3949797909u, 589699009u, 3949797909u, 590128506u);

TEST(Report, ReproducesTheWorkedExample) {
  const auto zone = loadDisplayZone("Asia/Shanghai");
  ASSERT_TRUE(zone.has_value());
  const Report report = makeReport(kEnUS, *zone, "192.0.2.1:123", kReply, kT1, kT4, kReportTime);
  const auto& lines = report.lines;
  const std::array<std::string, 11> expected{
      "--- NTP Detailed Report [2025-03-01 14:05:09] ---",
      "Server:   192.0.2.1:123 (Stratum: 2)",
      "Flags:    LI=0, VN=4, Mode=4",
      "  T1 (Originate):   14:05:09.120000000",
      "  T2 (Receive):     14:05:09.137299999",
      "  T3 (Transmit):    14:05:09.137399999",
      "  T4 (Destination): 14:05:09.150500000",
      "[Results]",
      "  Round Trip Delay: 30.4ms",
      "  Clock Offset:     2.099999ms",
      "---------------------------------------",
  };
  EXPECT_EQ(lines, expected);
  // The figures the metrics file shows are the ones the lines print.
  EXPECT_EQ(report.figures.delay, Duration(30'400'000));
  EXPECT_EQ(report.figures.offset, Duration(2'099'999));
  EXPECT_EQ(report.figures.stratum, 2);
  EXPECT_EQ(report.figures.leap, 0);
  EXPECT_EQ(report.figures.t4, kT4.wall);
}

TEST(Report, SpeaksChineseInUtc) {
  const auto lines = reportLines(kZhCN, utcZone(), "ntp.example:ntp", kReply, kT1, kT4, kReportTime);
  const std::array<std::string, 11> expected{
      "--- NTP 测速详细报告 [2025-03-01 06:05:09] ---",
      "服务器:   ntp.example:ntp (层级: 2)",
      "标志位:   LI(闰秒)=0, VN(版本)=4, Mode(模式)=4",
      "  T1 (客户端发送): 06:05:09.120000000",
      "  T2 (服务器接收): 06:05:09.137299999",
      "  T3 (服务器发出): 06:05:09.137399999",
      "  T4 (客户端到达): 06:05:09.150500000",
      "[测量结果]",
      "  网络往返延迟 (Delay): 30.4ms",
      "  本地时钟偏移 (Offset): 2.099999ms",
      "---------------------------------------",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Report, ShowsOddRepliesAsTheyCame) {
  const DisplayZone utc = utcZone();
  // Nothing but zeros, as from an empty datagram: 1900 timestamps, stratum 0.
  auto lines = reportLines(kEnUS, utc, "s:1", NtpBytes{}, kT1, kT4, kReportTime);
  EXPECT_EQ(lines[1], "Server:   s:1 (Stratum: 0)");
  EXPECT_EQ(lines[2], "Flags:    LI=0, VN=0, Mode=0");
  EXPECT_EQ(lines[4], "  T2 (Receive):     00:00:00.000000000");
  EXPECT_EQ(lines[8], "  Round Trip Delay: 30.5ms");
  // Minus the time since 1900: (−(T1 − 1900) − (T4 − 1900)) / 2.
  const Duration sinceT1 = wallDifference(kT1.wall, Instant{-2208988800, 0});
  const Duration sinceT4 = wallDifference(kT4.wall, Instant{-2208988800, 0});
  EXPECT_EQ(lines[9], "  Clock Offset:     " + durationText(-(sinceT1 + sinceT4) / 2));
  EXPECT_EQ(lines[9], "  Clock Offset:     -1097166h5m9.13525s");

  // Transmit 1 s before receive: delay grows by that second; LI 3, mode 5 are shown.
  lines = reportLines(kEnUS, utc, "s:1", reply(0xED, 16, 3949797910u, 0, 3949797909u, 0), kT1, kT4, kReportTime);
  EXPECT_EQ(lines[1], "Server:   s:1 (Stratum: 16)");
  EXPECT_EQ(lines[2], "Flags:    LI=3, VN=5, Mode=5");
  EXPECT_EQ(lines[8], "  Round Trip Delay: 1.0305s");
  EXPECT_EQ(lines[9], "  Clock Offset:     364.75ms");
}

TEST(DelayAndOffset, UsesTheMonotonicClockForTheRoundTrip) {
  // The wall clock jumps back an hour between T1 and T4; the monotonic one says 2 ms.
  const LocalReading t1{{1'000'003'600, 0}, 100};
  const LocalReading t4{{1'000'000'000, 0}, 2'000'100};
  const Instant t2{1'000'000'000, 0};
  const Instant t3{1'000'000'000, 500'000};
  const DelayOffset r = delayAndOffset(t1, t2, t3, t4);
  EXPECT_EQ(r.delay, Duration(1'500'000));
  EXPECT_EQ(r.offset, Duration(-1'800'000'000'000 + 250'000));
}

TEST(DelayAndOffset, ClampsInsteadOfWrapping) {
  // A wall clock near the far end of the 64-bit range against 1900 timestamps.
  const LocalReading t1{{INT64_MAX / 2, 0}, 0};
  const LocalReading t4{{INT64_MAX / 2, 0}, 1000};
  const DelayOffset r = delayAndOffset(t1, Instant{-2208988800, 0}, Instant{-2208988800, 0}, t4);
  EXPECT_EQ(r.offset, kMinDuration);
  EXPECT_EQ(r.delay, Duration(1000));
  const DelayOffset distant = delayAndOffset(t1, Instant{-2208988800, 0}, Instant{INT64_MAX / 2, 0}, t4);
  EXPECT_EQ(distant.delay, Duration(1000 - INT64_MAX));  // T3 − T2 clamped to the largest
}

}  // namespace
