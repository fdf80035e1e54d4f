// The built program under faults of the disk, the log file, the network and
// the settings, run as a user would against the tests' fake server.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <vector>

#include "clock.h"
#include "fake_ntp_server.h"
#include "program_runner.h"

namespace {

using Request = FakeNtpServer::Request;
using namespace std::chrono_literals;

const std::string kFinish = std::string(39, '-') + "\n";

void answer(FakeNtpServer& s, const Request& r, uint8_t stratum = 2) {
  const NtpBytes reply = FakeNtpServer::replyTo(r, stratum);
  s.send(r, reply.data(), reply.size());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line ends with a line feed and is one the program writes.
void expectWholeLines(const std::string& log) {
  EXPECT_TRUE(log.empty() || log.back() == '\n') << "torn last line: " << log.substr(log.size() - 40);
  EXPECT_EQ(log.find('\0'), std::string::npos) << "NUL bytes in the log";
  static const std::regex known(
      R"(Starting NTP speed test, Target: .*|--- NTP Detailed Report \[.*\] ---|Server:   .* \(Stratum: \d+\)|)"
      R"(Flags:    LI=\d, VN=\d, Mode=\d|  T[1-4] \(\w+\): +\d\d:\d\d:\d\d\.\d{9}|\[Results\]|)"
      R"(  Round Trip Delay: .*|  Clock Offset:     .*|-{39}|\[ERROR\] .*)");
  for (const std::string& line : linesOf(log)) EXPECT_TRUE(std::regex_match(line, known)) << "odd line: " << line;
}

// A tmpfs of `size` mounted at `path` for one test, gone with it; `error`
// says why there is none (it needs root).
struct SmallDisk {
  SmallDisk(std::string at, const std::string& size) : path(std::move(at)) {
    if (::geteuid() != 0) {
      error = "mounting a small tmpfs needs root";
      return;
    }
    std::filesystem::create_directory(path);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (error.empty()) ::umount2(path.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::string path;
  std::string error;
};

// The log's disk fills up and empties again.
TEST(Faults, FullDiskLosesNoStandardOutputAndKeepsTheLogWhole) {
  TempDir dir;
  const SmallDisk small(dir.file("disk"), "64k");
  if (!small.error.empty()) GTEST_SKIP() << small.error;
  const std::string& disk = small.path;

  FakeNtpServer server([](FakeNtpServer& s, const Request& r) { answer(s, r); });
  writeFile(dir.file("config.json"), settings(server.address(), 1, disk + "/ntp.log", 1));
  RunningProgram program(dir);
  ASSERT_TRUE(program.waitFor(kFinish, 1, 5s));

  // Bring the log to just short of a page boundary, so that the next report
  // needs a fresh page while the disk is full, then fill what is left.
  {
    UniqueFd log(::open((disk + "/ntp.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const auto size = static_cast<size_t>(::lseek(log.get(), 0, SEEK_END));
    const size_t pad = (2 * 4096 - 70 - size % 4096) % 4096;
    std::string lines;
    while (lines.size() + 40 < pad) lines += "[ERROR] padding to a page boundary....\n";
    lines += "[ERROR] " + std::string(pad - lines.size() - 9, '.') + "\n";
    ASSERT_EQ(::write(log.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  const std::string filler = disk + "/filler";
  {
    UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string chunk(512, 'x');
    while (::write(fd.get(), chunk.data(), chunk.size()) > 0) {
    }
    while (::write(fd.get(), "x", 1) > 0) {
    }
  }
  const size_t reportsBefore = RunningProgram::occurrences(program.output(), kFinish);
  ASSERT_TRUE(program.waitFor(kFinish, reportsBefore + 3, 6s));
  const std::string fullLog = readFile(disk + "/ntp.log");
  expectWholeLines(fullLog);

  std::filesystem::remove(filler);
  const size_t reportsFreed = RunningProgram::occurrences(program.output(), kFinish);
  ASSERT_TRUE(program.waitFor(kFinish, reportsFreed + 2, 5s));
  program.stop();

  const std::string log = readFile(disk + "/ntp.log");
  expectWholeLines(log);
  EXPECT_GT(RunningProgram::occurrences(log, kFinish), RunningProgram::occurrences(fullLog, kFinish))
      << "new reports should land once space returns";
  // Standard output has every line: eleven per report, plus the start line.
  const std::string out = program.output();
  EXPECT_EQ(linesOf(out).size(), 1 + 11 * RunningProgram::occurrences(out, kFinish));
  expectWholeLines(out);
}

// The defaults cannot be written whole: nothing is left, and the next start
// with space creates the file as usual.
TEST(Faults, SettingsThatCannotBeCreatedWholeLeaveNoFile) {
  TempDir dir;
  const SmallDisk small(dir.file("disk"), "4k");
  if (!small.error.empty()) GTEST_SKIP() << small.error;
  const std::string& disk = small.path;
  const std::string filler = disk + "/filler";
  {
    UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    while (::write(fd.get(), "x", 1) > 0) {
    }
  }
  {
    RunningProgram program(dir, {.workDir = disk, .isolatedNetwork = true});
    const auto status = program.waitExit(5s);
    if (status == 126) GTEST_SKIP() << "no network namespace for a run with the default server";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(program.output(), "Error: write config.json: No space left on device\n");
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"filler"});

  std::filesystem::remove(filler);
  RunningProgram program(dir, {.workDir = disk, .isolatedNetwork = true});
  EXPECT_TRUE(program.waitFor("开始持续 NTP 测速", 1, 5s)) << program.output();
  program.stop();
  EXPECT_EQ(readFile(disk + "/config.json").size(), 189u);
}

TEST(Faults, TruncatedLogTakesNewLinesAtItsNewEnd) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) { answer(s, r); });
  TempDir dir;
  writeFile(dir.file("config.json"), settings(server.address(), 1, "ntp.log", 1));
  RunningProgram program(dir);
  ASSERT_TRUE(program.waitFor(kFinish, 2, 5s));
  const auto before = std::filesystem::file_size(dir.file("ntp.log"));
  std::filesystem::resize_file(dir.file("ntp.log"), 0);  // as copytruncate does
  ASSERT_TRUE(program.waitFor(kFinish, 4, 5s));
  const std::string log = readFile(dir.file("ntp.log"));
  EXPECT_GT(log.size(), 0u);
  EXPECT_LT(log.size(), before + 2 * 11 * 60) << "the log should restart near zero";
  expectWholeLines(log);  // no hole of NUL bytes where the old end was

  // Deleted: the program goes on, its console too.
  std::filesystem::remove(dir.file("ntp.log"));
  ASSERT_TRUE(program.waitFor(kFinish, 6, 5s));
  EXPECT_TRUE(program.running());
}

TEST(Faults, FloodGivesOneReportPerTickAndNothingCarriesOver) {
  // Each request k gets decoys from another port first, then its reply with
  // stratum k, then stale copies from the server's own port.
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) {
    const auto k = static_cast<uint8_t>(s.requests());
    const NtpBytes decoy = FakeNtpServer::replyTo(r, 255);
    for (int i = 0; i < 200; ++i) s.sendFromOtherPort(r, decoy.data(), decoy.size());
    const NtpBytes reply = FakeNtpServer::replyTo(r, k);
    s.send(r, reply.data(), reply.size());
    for (int i = 0; i < 150; ++i) s.send(r, reply.data(), reply.size());
  });
  TempDir dir;
  writeFile(dir.file("config.json"), settings(server.address(), 1, "ntp.log", 1));
  RunningProgram program(dir);
  ASSERT_TRUE(program.waitFor(kFinish, 3, 5s));
  const long rssStart = procStatusKb(program.pid(), "VmRSS");
  const size_t fdsStart = openDescriptors(program.pid());
  std::this_thread::sleep_for(12s);
  const long rssEnd = procStatusKb(program.pid(), "VmRSS");
  const size_t fdsEnd = openDescriptors(program.pid());
  program.stop();

  const std::vector<std::string> lines = linesOf(readFile(dir.file("ntp.log")));
  std::vector<int> strata;
  static const std::regex server_line(R"(Server:   .* \(Stratum: (\d+)\))");
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, server_line)) strata.push_back(std::stoi(m[1]));
    EXPECT_FALSE(line.starts_with("[ERROR]")) << line;
  }
  ASSERT_GE(strata.size(), 14u);
  EXPECT_LE(strata.size(), 17u);
  EXPECT_EQ(static_cast<int>(strata.size()), server.requests()) << "one report per request";
  for (size_t i = 0; i < strata.size(); ++i) EXPECT_EQ(strata[i], static_cast<int>(i + 1)) << "report " << i;
  EXPECT_EQ(fdsEnd, fdsStart);
#ifndef NTPMETER_SANITIZED  // the sanitizer's quarantine grows by design
  EXPECT_LE(rssEnd - rssStart, 64) << rssStart << " kB -> " << rssEnd << " kB";
#else
  (void)rssStart;
  (void)rssEnd;
#endif
}

TEST(Faults, UnreliableServerAccountsForEveryTickOnTheGrid) {
  std::mutex mutex;
  std::vector<int64_t> arrivals;
  // In turn: an answer, silence, an answer after the deadline, 48 bytes of
  // garbage, 68 bytes.
  FakeNtpServer server([&](FakeNtpServer& s, const Request& r) {
    {
      std::lock_guard lock(mutex);
      arrivals.push_back(monotonicNow());
    }
    switch ((s.requests() - 1) % 5) {
      case 0: answer(s, r); break;
      case 1: break;
      case 2: {
        std::this_thread::sleep_for(1300ms);
        answer(s, r);
        break;
      }
      case 3: {
        uint8_t garbage[48];
        std::mt19937 random(static_cast<unsigned>(s.requests()));
        for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
        s.send(r, garbage, sizeof garbage);
        break;
      }
      case 4: {
        const uint8_t tooLong[68] = {0x24, 2};
        s.send(r, tooLong, sizeof tooLong);
        break;
      }
    }
  });
  TempDir dir;
  writeFile(dir.file("config.json"), settings(server.address(), 2, "ntp.log", 1));
  RunningProgram program(dir);
  std::this_thread::sleep_for(15500ms);
  program.stop();

  const std::string log = readFile(dir.file("ntp.log"));
  expectWholeLines(log);
  const size_t reports = RunningProgram::occurrences(log, kFinish);
  const size_t errors = RunningProgram::occurrences(log, "[ERROR] ");
  std::lock_guard lock(mutex);
  ASSERT_GE(arrivals.size(), 8u);
  // The measurement of the last request may have been cut short by the stop.
  EXPECT_GE(reports + errors + 1, arrivals.size());
  EXPECT_LE(reports + errors, arrivals.size());
  EXPECT_EQ(RunningProgram::occurrences(log, "Read response failed: read udp "), errors);
  // The grid starts right after the first measurement, which got its answer at once.
  for (size_t k = 1; k < arrivals.size(); ++k) {
    const int64_t offGrid = arrivals[k] - arrivals[0] - static_cast<int64_t>(k) * 2'000'000'000;
    EXPECT_GE(offGrid, 0) << "tick " << k;
    EXPECT_LT(offGrid, kSlowdown * 50'000'000) << "tick " << k;  // a loaded machine may wake late
  }
}

TEST(Faults, TerminationNeverTearsALine) {
  FakeNtpServer server([](FakeNtpServer& s, const Request& r) { answer(s, r); });
  TempDir dir;
  std::filesystem::create_directory(dir.file("textfile"));
  writeFile(dir.file("config.json"),
            withMetricsFile(settings(server.address(), 1, "ntp.log", 1), "textfile/ntpmeter.prom"));
  std::mt19937 random(20261216);
  for (int run = 0; run < 20; ++run) {
    RunningProgram program(dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1200));
    program.stop();
  }
  const std::string log = readFile(dir.file("ntp.log"));
  // A stop can come before the start line; most runs get further.
  EXPECT_GE(RunningProgram::occurrences(log, "Starting NTP speed test"), 10u);
  EXPECT_GE(RunningProgram::occurrences(log, kFinish), 5u);
  expectWholeLines(log);
  // The metrics file is replaced through a temporary one, never left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("textfile"))) {
    EXPECT_EQ(entry.path().filename(), "ntpmeter.prom");
  }
}

TEST(Faults, HostileSettingsStopWithOneClearLine) {
  struct Case {
    const char* what;
    std::string text;  // empty: make a folder
    const char* errorPart;
  };
  std::string huge = "[";
  for (int i = 0; i < 4'000'000; ++i) huge += "1e9,";
  huge += "1]";
  const Case cases[] = {
      {"huge", huge, "must be a JSON object, found an array"},
      {"deep", std::string(200000, '['), "nesting deeper than 10000 levels"},
      {"invalid UTF-8", "{\"language\": \"\xC3\x28\"}", "invalid JSON"},
      {"NUL bytes", std::string("{\"language\":\0\0\"en-US\"}", 22), "NUL byte"},
      {"folder", "", "read config.json: Is a directory"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("config.json");
    if (c.text.empty()) {
      std::filesystem::create_directory(path);
    } else {
      writeFile(path, c.text);
    }
    const auto modified = std::filesystem::last_write_time(path);
    RunningProgram program(dir);
    // A guard against a hang, not a figure: a machine busy with other tests may take its time.
    EXPECT_EQ(program.waitExit(kSlowdown * 30s), 1) << c.what;
    const std::string out = program.output();
    EXPECT_TRUE(out.starts_with("Error: ")) << c.what << ": " << out.substr(0, 200);
    EXPECT_NE(out.find(c.errorPart), std::string::npos) << c.what << ": " << out.substr(0, 200);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what;
    EXPECT_EQ(std::filesystem::last_write_time(path), modified) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(readFile(path), c.text) << c.what;
    }
  }
}

TEST(Faults, UnreadableSettingsStopWithOneClearLine) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; run as another user to check this";
  TempDir dir;
  const std::string path = dir.file("config.json");
  writeFile(path, "{}");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  RunningProgram program(dir);
  EXPECT_EQ(program.waitExit(5s), 1);
  EXPECT_EQ(program.output(), "Error: open config.json: Permission denied\n");
}

}  // namespace
