#include "measurement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "fake_ntp_server.h"
#include "nts_session.h"
#include "temp_dir.h"
#include "udp_connection.h"
#include "unique_fd.h"

namespace {

using Request = FakeNtpServer::Request;

struct Outcome {
  std::vector<std::string> lines;
  std::string console;
  std::string log;
  std::chrono::milliseconds took;
};

// One measurement against `server`, plain or with NTS, with the report log
// over two temp files.
Outcome measure(const std::string& server, int64_t timeoutSeconds, bool nts = false) {
  TempDir dir;
  const std::string consolePath = dir.file("console");
  const std::string logPath = dir.file("log");
  Outcome out;
  {
    UniqueFd console(::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ReportLog log(Console(console.get()), std::move(*openLogFile(logPath)));
    Config config;
    config.NTPServer = server;
    config.TimeoutSeconds = timeoutSeconds;
    config.Nts = nts;
    const auto start = std::chrono::steady_clock::now();
    if (nts) {
      NtsSession::start(config)->measure(config, cctz::utc_time_zone(), log, kEnUS);
    } else {
      runNTPTest(config, cctz::utc_time_zone(), log, kEnUS);
    }
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
  out.console = readFile(consolePath);
  out.log = readFile(logPath);
  std::istringstream in(out.console);
  for (std::string line; std::getline(in, line);) out.lines.push_back(line);
  return out;
}

std::string connected(const FakeNtpServer& server) {
  return "udp 127\\.0\\.0\\.1:\\d+->127\\.0\\.0\\.1:" + std::to_string(server.port()) + ": ";
}

void expectOneLine(const Outcome& out, const std::string& pattern) {
  ASSERT_EQ(out.lines.size(), 1u) << out.console;
  EXPECT_TRUE(std::regex_match(out.lines[0], std::regex(pattern))) << out.lines[0] << "\n  vs " << pattern;
  EXPECT_EQ(out.log, out.console);
}

TEST(Measurement, ReportsANormalReply) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) {
    const NtpBytes reply = FakeNtpServer::replyTo(r, 3);
    s.send(r, reply.data(), reply.size());
  });
  const Outcome out = measure(server.address(), 5);
  ASSERT_EQ(out.lines.size(), 11u) << out.console;
  EXPECT_EQ(out.log, out.console);
  EXPECT_TRUE(
      std::regex_match(out.lines[0], std::regex(R"(--- NTP Detailed Report \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ---)")));
  EXPECT_EQ(out.lines[1], "Server:   " + server.address() + " (Stratum: 3)");
  EXPECT_EQ(out.lines[2], "Flags:    LI=0, VN=4, Mode=4");
  for (int i = 3; i < 7; ++i) {
    EXPECT_TRUE(std::regex_match(out.lines[i], std::regex(R"(  T\d \([A-Za-z]+\): +\d\d:\d\d:\d\d\.\d{9})")))
        << out.lines[i];
  }
  EXPECT_EQ(out.lines[7], "[Results]");
  // Loopback: positive and under a second, even on a busy machine.
  EXPECT_TRUE(std::regex_match(out.lines[8], std::regex(R"(  Round Trip Delay: \d+(\.\d+)?(ns|µs|ms))"))) << out.lines[8];
  EXPECT_TRUE(std::regex_match(out.lines[9], std::regex(R"(  Clock Offset:     -?(\d+(\.\d+)?(ns|µs|ms)|0s))")))
      << out.lines[9];
  EXPECT_EQ(out.lines[10], std::string(39, '-'));
}

TEST(Measurement, ReportsShortRepliesWithZeroFields) {
  for (size_t size : {size_t{0}, size_t{8}}) {
    FakeNtpServer server([size](FakeNtpServer& s, const Request& r) {
      const uint8_t header[8] = {0x1C, 1, 6, 0xEC, 0, 0, 0, 0};
      s.send(r, header, size);
    });
    const Outcome out = measure(server.address(), 5);
    ASSERT_EQ(out.lines.size(), 11u) << size << "\n" << out.console;
    EXPECT_EQ(out.lines[1], "Server:   " + server.address() + (size ? " (Stratum: 1)" : " (Stratum: 0)"));
    EXPECT_EQ(out.lines[2], size ? "Flags:    LI=0, VN=3, Mode=4" : "Flags:    LI=0, VN=0, Mode=0");
    EXPECT_EQ(out.lines[4], "  T2 (Receive):     00:00:00.000000000");
    EXPECT_EQ(out.lines[5], "  T3 (Transmit):    00:00:00.000000000");
    EXPECT_TRUE(out.lines[9].starts_with("  Clock Offset:     -")) << out.lines[9];
  }
}

TEST(Measurement, IgnoresDatagramsFromOtherPorts) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) {
    const NtpBytes decoy = FakeNtpServer::replyTo(r, 9);
    s.sendFromOtherPort(r, decoy.data(), decoy.size());
    const uint8_t longDecoy[68] = {0x24, 9};
    s.sendFromOtherPort(r, longDecoy, sizeof longDecoy);
    const timespec pause{0, 20'000'000};
    ::nanosleep(&pause, nullptr);
    const NtpBytes reply = FakeNtpServer::replyTo(r, 4);
    s.send(r, reply.data(), reply.size());
  });
  const Outcome out = measure(server.address(), 5);
  ASSERT_EQ(out.lines.size(), 11u) << out.console;
  EXPECT_EQ(out.lines[1], "Server:   " + server.address() + " (Stratum: 4)");
}

TEST(Measurement, FailsALongDatagram) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) {
    uint8_t withAuthenticator[68] = {0x24, 2};
    s.send(r, withAuthenticator, sizeof withAuthenticator);
  });
  expectOneLine(measure(server.address(), 5),
                R"(\[ERROR\] Read response failed: read )" + connected(server) + "message too long: 68 bytes");
}

TEST(Measurement, TimesOutWithoutAReply) {
  FakeNtpServer silent([](FakeNtpServer&, const Request&) {});
  FakeNtpServer late([](FakeNtpServer& s, const Request& r) {
    const timespec pause{1, 300'000'000};
    ::nanosleep(&pause, nullptr);
    const NtpBytes reply = FakeNtpServer::replyTo(r);
    s.send(r, reply.data(), reply.size());
  });
  for (FakeNtpServer* server : {&silent, &late}) {
    const Outcome out = measure(server->address(), 1);
    expectOneLine(out, R"(\[ERROR\] Read response failed: read )" + connected(*server) + "i/o timeout");
    EXPECT_GE(out.took.count(), 990);
    EXPECT_LT(out.took.count(), 1900);
    EXPECT_EQ(server->requests(), 1);
  }
}

TEST(Measurement, WaitsOutAClosedPortUntilTheDeadline) {
  // Take a free port and let it go again: nothing listens there now.
  uint16_t port = 0;
  FakeNtpServer::bindLoopback(port);
  const Outcome out = measure("127.0.0.1:" + std::to_string(port), 1);
  ASSERT_EQ(out.lines.size(), 1u) << out.console;
  EXPECT_TRUE(out.lines[0].starts_with("[ERROR] Read response failed: read udp 127.0.0.1:")) << out.lines[0];
  EXPECT_TRUE(out.lines[0].ends_with("->127.0.0.1:" + std::to_string(port) + ": i/o timeout")) << out.lines[0];
  EXPECT_GE(out.took.count(), 990);
}

TEST(Measurement, SendsNothingWhenTheTimeoutIsNotPositive) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) {
    const NtpBytes reply = FakeNtpServer::replyTo(r);
    s.send(r, reply.data(), reply.size());
  });
  for (int64_t timeout : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    const Outcome out = measure(server.address(), timeout);
    expectOneLine(out, R"(\[ERROR\] Send request failed: write )" + connected(server) + "i/o timeout");
    EXPECT_LT(out.took.count(), 500);
  }
  const timespec settle{0, 100'000'000};
  ::nanosleep(&settle, nullptr);
  EXPECT_EQ(server.requests(), 0);
  // A timeout too large for nanoseconds means no deadline, not one in the past.
  const Outcome out = measure(server.address(), INT64_MAX);
  EXPECT_EQ(out.lines.size(), 11u) << out.console;
}

TEST(Measurement, FailsToConnectToABadAddress) {
  struct Case {
    const char* server;
    const char* pattern;
  };
  const Case cases[] = {
      {"", R"(\[ERROR\] Connection failed: dial udp: address : missing port in address)"},
      {"127.0.0.1", R"(\[ERROR\] Connection failed: dial udp: address 127\.0\.0\.1: missing port in address)"},
      {"127.0.0.1:70000", R"(\[ERROR\] Connection failed: dial udp: address 127\.0\.0\.1:70000: invalid port)"},
      {"[::1:123", R"(\[ERROR\] Connection failed: dial udp: address \[::1:123: missing '\]' in address)"},
      {"nosuch.invalid:123", R"(\[ERROR\] Connection failed: dial udp: lookup nosuch\.invalid: .+)"},
  };
  for (const Case& c : cases) expectOneLine(measure(c.server, 1), c.pattern);
  // With NTS the same address faults are the same lines, before any key
  // establishment.
  for (const Case& c : cases) {
    if (std::string_view(c.pattern).find("lookup") == std::string_view::npos) {
      expectOneLine(measure(c.server, 1, true), c.pattern);
    }
  }
}

// Readings of the process's clock bracket the kernel's stamps of one exchange.
void expectWithin(const LocalReading& before, const LocalReading& stamp, const LocalReading& after) {
  EXPECT_LE(before.monotonicNs, stamp.monotonicNs);
  EXPECT_LE(stamp.monotonicNs, after.monotonicNs);
  EXPECT_GE(wallDifference(stamp.wall, before.wall).count(), 0);
  EXPECT_GE(wallDifference(after.wall, stamp.wall).count(), 0);
}

// A socket option that fails leaves both ends to the process's own readings.
int refuseTimestamps(int fd, int level, int name, const void* value, socklen_t length) {
  if (level == SOL_SOCKET && name == SO_TIMESTAMPING) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return ::setsockopt(fd, level, name, value, length);
}

// Both ends from the kernel's stamps, or, where the system refuses them, from
// the process's readings; either way within the readings around the exchange.
TEST(Measurement, TakesEachEndFromTheKernelOrDoesWithout) {
  const std::pair<SetSocketOption, StampSource> cases[] = {{kSystemSetSocketOption, StampSource::Kernel},
                                                           {refuseTimestamps, StampSource::User}};
  for (const auto& [setOption, source] : cases) {
    FakeNtpServer server(FakeNtpServer::answering());
    auto connection = UdpConnection::dial(server.address(), setOption);
    ASSERT_TRUE(connection) << connection.error();
    const LocalReading before = readClock();
    const auto exchange = exchangeOnce(*connection, 5);
    const LocalReading after = readClock();
    ASSERT_TRUE(exchange) << exchange.error().message;
    EXPECT_EQ(exchange->t1Source, source);
    EXPECT_EQ(exchange->t4Source, source);
    expectWithin(before, exchange->t1, after);
    expectWithin(exchange->t1, exchange->t4, after);
    const Report report = makeReport(kEnUS, cctz::utc_time_zone(), server.address(), exchange->reply, exchange->t1,
                                     exchange->t4, after.wall);
    // The fake server answers with T2 = T3: the delay is the whole span.
    EXPECT_GT(report.figures.delay.count(), 0);
    EXPECT_EQ(report.figures.delay, monotonicDifference(exchange->t4, exchange->t1));
  }
}

// Two datagrams leave one socket: the stamp handed on is the second's.
TEST(Measurement, SendStampIsTheLastDatagramsOwn) {
  for (const char* loopback : {"127.0.0.1", "::1"}) {
    const bool v6 = loopback[1] == ':';
    UniqueFd sink(::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage bound{};
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    bound.ss_family = static_cast<sa_family_t>(v6 ? AF_INET6 : AF_INET);
    if (v6) {
      reinterpret_cast<sockaddr_in6&>(bound).sin6_addr = in6addr_loopback;
    } else {
      reinterpret_cast<sockaddr_in&>(bound).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (::bind(sink.get(), reinterpret_cast<sockaddr*>(&bound), length) != 0) {
      ADD_FAILURE() << "no loopback for " << loopback;
      continue;
    }
    ::getsockname(sink.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                   : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    const auto addresses = resolveServer(v6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(addresses && addresses->size() == 1) << loopback;
    auto socket = UdpSocket::connectTo(addresses->front());
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ(socket->sentStamp(), std::nullopt) << "nothing sent yet";
    const NtpBytes request = encodeRequest(readClock().wall);
    ASSERT_TRUE(socket->send(request));
    const LocalReading between = readClock();
    ASSERT_TRUE(socket->send(request));
    const auto stamp = socket->sentStamp();
    ASSERT_TRUE(stamp) << loopback;
    EXPECT_GE(wallDifference(*stamp, between.wall).count(), 0) << loopback;
  }
}

}  // namespace
