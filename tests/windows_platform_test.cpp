// The Windows units, run under Wine by the test command, and on Windows as is.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "clock.h"
#include "console.h"
#include "files.h"
#include "measurement.h"
#include "udp_connection.h"
#include "wide_text.h"
#include "zone.h"

namespace {

TEST(WindowsClock, ConvertsFileTimesAndCounterTicks) {
  struct FileTimeCase {
    int64_t fileTime;
    Instant instant;
  };
  const FileTimeCase fileTimes[] = {
      {kFileTimeAtUnixEpoch, {0, 0}},
      {kFileTimeAtUnixEpoch + 1, {0, 100}},
      {kFileTimeAtUnixEpoch - 1, {-1, 999'999'900}},
      {kFileTimeAtUnixEpoch + 17'408'091'091'234'567, {1740809109, 123'456'700}},
      {0, {-11644473600, 0}},  // 1601-01-01
      {std::numeric_limits<int64_t>::max(), {910692730085, 477'580'700}},
  };
  for (const auto& c : fileTimes) EXPECT_EQ(instantOfFileTime(c.fileTime), c.instant) << c.fileTime;

  struct TickCase {
    int64_t ticks, frequency, nanoseconds;
  };
  const TickCase ticks[] = {
      {1, 10'000'000, 100},
      {3, 3'000'000, 1000},
      {2'999'999, 3'000'000, 999'999'666},
      // A year of uptime at 3 GHz: ticks × 10^9 would overflow, the split form does not.
      {94'608'000'000'000'000, 3'000'000'000, 31'536'000'000'000'000},
  };
  for (const auto& c : ticks) EXPECT_EQ(nanosecondsOfTicks(c.ticks, c.frequency), c.nanoseconds) << c.ticks;
}

TEST(WindowsClock, ReadsTheWallClockWithTheCounter) {
  FILETIME coarse;
  ::GetSystemTimeAsFileTime(&coarse);
  const LocalReading a = readClock();
  const LocalReading b = readClock();
  const int64_t coarseTime =
      static_cast<int64_t>((static_cast<uint64_t>(coarse.dwHighDateTime) << 32) | coarse.dwLowDateTime);
  EXPECT_LE(std::llabs(a.wall.unixSeconds - instantOfFileTime(coarseTime).unixSeconds), 1);
  EXPECT_LE(a.monotonicNs, b.monotonicNs);
}

std::string tempFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
  // Wine reuses process numbers soon: the counter keeps the names apart.
  const std::string folder = narrow(std::wstring_view(path, n)) + "ntpmeter-test-" + std::to_string(monotonicNow());
  ::CreateDirectoryW(widen(folder).c_str(), nullptr);
  return folder + "\\";
}

std::string contents(const std::string& path) {
  auto file = File::openForReading(path);
  if (!file) return file.error().text();
  std::string text;
  std::array<char, 4096> chunk;
  while (const auto n = file->read(chunk)) {
    if (*n == 0) break;
    text.append(chunk.data(), *n);
  }
  return text;
}

// Rotation as other programs do it, while the meter keeps its log open:
// reading, renaming it away, cutting it to nothing.
TEST(WindowsFiles, TheOpenLogCanBeReadRenamedAndTruncated) {
  const std::string dir = tempFolder();
  auto log = File::openForAppending(dir + "ntp.log");
  ASSERT_TRUE(log.has_value()) << log.error().text();
  ASSERT_TRUE(log->writeAll("一\n").has_value());
  EXPECT_EQ(contents(dir + "ntp.log"), "一\n");

  ASSERT_TRUE(::MoveFileExW(widen(dir + "ntp.log").c_str(), widen(dir + "ntp.log.1").c_str(), 0))
      << SystemError{static_cast<int>(::GetLastError())}.text();
  ASSERT_TRUE(log->writeAll("two\n").has_value());
  EXPECT_EQ(contents(dir + "ntp.log.1"), "一\ntwo\n");

  {
    const HANDLE other = ::CreateFileW(widen(dir + "ntp.log.1").c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << SystemError{static_cast<int>(::GetLastError())}.text();
    ::CloseHandle(other);
  }
  ASSERT_TRUE(log->writeAll("three\n").has_value());
  // At the new end, with no hole where the old lines were.
  EXPECT_EQ(contents(dir + "ntp.log.1"), "three\n");
  EXPECT_EQ(*log->size(), 6);
  EXPECT_EQ(*log->position(), 6);
  ASSERT_TRUE(log->truncate(2).has_value());
  EXPECT_EQ(contents(dir + "ntp.log.1"), "th");
}

TEST(WindowsFiles, NewFilesArePlacedWithoutReplacing) {
  const std::string dir = tempFolder();
  EXPECT_TRUE(nothingAt(dir + "config.json"));
  EXPECT_TRUE(nothingAt(dir + "no\\such\\folder"));
  {
    auto temp = File::createNew(dir + "a.tmp");
    ASSERT_TRUE(temp.has_value());
    ASSERT_TRUE(temp->writeAll("{\n}").has_value());
    ASSERT_TRUE(temp->close().has_value());
    const auto again = File::createNew(dir + "a.tmp");
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(again.error().alreadyExists());
  }
  EXPECT_EQ(placeNew(dir + "a.tmp", dir + "config.json"), true);
  EXPECT_FALSE(nothingAt(dir + "config.json"));
  {
    auto other = File::createNew(dir + "b.tmp");
    ASSERT_TRUE(other.has_value() && other->writeAll("other").has_value());
  }
  EXPECT_EQ(placeNew(dir + "b.tmp", dir + "config.json"), false);
  EXPECT_EQ(contents(dir + "config.json"), "{\n}");
  ASSERT_TRUE(replaceWith(dir + "b.tmp", dir + "config.json").has_value());
  EXPECT_EQ(contents(dir + "config.json"), "other");
  removeFile((dir + "config.json").c_str());
  EXPECT_TRUE(nothingAt(dir + "config.json"));

  const auto missing = File::openForReading(dir + "missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().notFound());
  const std::string words = missing.error().text();
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;
}

// Redirected, the bytes are the UTF-8 bytes: no code page, no CR, no BOM.
TEST(WindowsConsole, WritesUtf8BytesWhenRedirected) {
  const std::string dir = tempFolder();
  {
    auto file = File::openForAppending(dir + "stdout.txt");
    ASSERT_TRUE(file.has_value());
    const Console console(file->native());
    EXPECT_TRUE(console.writeOnce("开始持续 NTP 测速\n"));
    EXPECT_TRUE(console.writeAll("µs\n"));
  }
  EXPECT_EQ(contents(dir + "stdout.txt"), "开始持续 NTP 测速\nµs\n");
}

// A loopback server on a thread of the test: one reply of `size` bytes per
// request, or none when `size` is 0.
class LoopbackServer {
 public:
  explicit LoopbackServer(size_t size) : size_(size) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    int length = sizeof at;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      std::array<char, 2048> buffer;
      sockaddr_in from{};
      int fromLength = sizeof from;
      if (::recvfrom(socket_, buffer.data(), static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     &fromLength) < 0) {
        return;
      }
      buffer.fill(0);
      buffer[0] = 0x24;  // LI 0, VN 4, mode 4
      buffer[1] = 2;
      if (size_ > 0) {
        ::sendto(socket_, buffer.data(), static_cast<int>(size_), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    });
  }
  // A blocked receive does not end when its socket is closed: wake it first.
  ~LoopbackServer() {
    const SOCKET waker = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port_);
    ::sendto(waker, "", 0, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    thread_.join();
    ::closesocket(waker);
    ::closesocket(socket_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  size_t size_;
  SOCKET socket_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(WindowsSocket, ExchangesAndTellsTheWholeLengthOfALongReply) {
  struct Case {
    size_t replySize;
    std::string error;  // empty: a reply
  };
  const Case cases[] = {{48, ""}, {200, "message too long: 200 bytes"}};
  for (const Case& c : cases) {
    LoopbackServer server(c.replySize);
    auto connection = UdpConnection::dial(server.address());
    ASSERT_TRUE(connection.has_value()) << connection.error();
    const auto exchange = exchangeOnce(*connection, 2);
    if (c.error.empty()) {
      ASSERT_TRUE(exchange.has_value()) << exchange.error().message;
      EXPECT_EQ(exchange->reply[1], 2);
      EXPECT_GT(exchange->t4.monotonicNs, exchange->t1.monotonicNs);
      // Winsock gives no stamps here: both ends are the process's readings.
      EXPECT_EQ(exchange->t1Source, StampSource::User);
      EXPECT_EQ(exchange->t4Source, StampSource::User);
    } else {
      ASSERT_FALSE(exchange.has_value());
      EXPECT_TRUE(exchange.error().message.ends_with("->" + server.address() + ": " + c.error))
          << exchange.error().message;
    }
  }
}

// Nothing listens: the port-unreachable report is switched off, so the wait
// runs to the deadline as on Linux.
TEST(WindowsSocket, AClosedPortIsWaitedOutToTheDeadline) {
  std::string address;
  {
    LoopbackServer server(0);
    address = server.address();
  }
  auto connection = UdpConnection::dial(address);
  ASSERT_TRUE(connection.has_value()) << connection.error();
  const auto start = std::chrono::steady_clock::now();
  const auto exchange = exchangeOnce(*connection, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(exchange.has_value());
  EXPECT_FALSE(exchange.error().duringSend);
  EXPECT_TRUE(exchange.error().message.starts_with("read udp 127.0.0.1:")) << exchange.error().message;
  EXPECT_TRUE(exchange.error().message.ends_with("->" + address + ": i/o timeout")) << exchange.error().message;
  EXPECT_GE(took, std::chrono::milliseconds(950));
}

TEST(WindowsSocket, NamesLookupFailuresAsOnLinux) {
  struct Case {
    const char* server;
    const char* error;
  };
  const Case cases[] = {
      {"127.0.0.1", "dial udp: address 127.0.0.1: missing port in address"},
      {"127.0.0.1:70000", "dial udp: address 127.0.0.1:70000: invalid port"},
      {"127.0.0.1:no-such-service", "dial udp: lookup udp/no-such-service: unknown port"},
  };
  for (const Case& c : cases) {
    const auto connection = UdpConnection::dial(c.server);
    ASSERT_FALSE(connection.has_value()) << c.server;
    EXPECT_EQ(connection.error(), c.error);
  }
}

TEST(WindowsZones, ComeFromTheBuiltInZoneFiles) {
  struct Case {
    const char* zone;
    int64_t unixSeconds;
    const char* text;
  };
  const Case cases[] = {
      {"Asia/Shanghai", 1740809109, "2025-03-01 14:05:09"},
      {"Asia/Shanghai", -2208988800, "1900-01-01 08:05:43"},
      {"Europe/Zurich", 1711846799, "2024-03-31 01:59:59"},
      {"Europe/Zurich", 1711846800, "2024-03-31 03:00:00"},
      {"America/New_York", 4102444800, "2099-12-31 19:00:00"},  // past the table, by the footer's rule
      {"UTC", 0, "1970-01-01 00:00:00"},
      {"", 0, "1970-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    const auto zone = loadDisplayZone(c.zone);
    ASSERT_TRUE(zone.has_value()) << zone.error();
    EXPECT_EQ(formatDateTime(Instant{c.unixSeconds, 0}, *zone), c.text) << c.zone;
  }
  EXPECT_EQ(loadDisplayZone("Nowhere/City").error(), "unknown time zone \"Nowhere/City\"");
  EXPECT_EQ(loadDisplayZone("..\\Asia\\Shanghai").error(), "invalid time zone name \"..\\Asia\\Shanghai\"");
}

// "Local" goes through the Windows zone's name and CLDR's table; the
// system's own offset, from another call, must agree. The test command runs
// this with the machine in China, where UTC would be 8 hours off.
TEST(WindowsZones, LocalIsTheMachinesZone) {
  TIME_ZONE_INFORMATION info{};
  const DWORD kind = ::GetTimeZoneInformation(&info);
  const int64_t bias = info.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? info.DaylightBias : info.StandardBias);
  const auto local = loadDisplayZone("Local");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(utcOffsetAt(*local, readClock().wall.unixSeconds), -bias * 60);
}

}  // namespace
