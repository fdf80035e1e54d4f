// The built program, run as a user would: in a folder of its own, reading
// config.json there, with standard output captured.
#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "config.h"
#include "fake_ntp_server.h"
#include "program_runner.h"

namespace {

// The outcome of one run: `exitCode` is set only when the program ended by itself within the
// limit, and `out` is its standard output file read after it was stopped.
struct ProgramRun {
  std::optional<int> exitCode;  // when it ended by itself
  std::string out;
};

// Runs the program in `dir` until it exits or `limit` passes (then SIGTERM).
ProgramRun runProgram(const TempDir& dir, std::chrono::milliseconds limit, RunningProgram::Launch launch = {}) {
  // The program is forked and started here, and `runProgram` waits on it with `waitExit`, which
  // polls `running()` every 5 ms until the deadline.
  RunningProgram program(dir, launch);
  ProgramRun run;
  run.exitCode = program.waitExit(limit);
  // If `waitExit` saw the program end, `pid_` is already -1 and this does nothing. Otherwise it
  // sends SIGTERM and reaps the program, so the output read next is complete.
  program.stop();
  run.out = program.output();
  return run;
}

// -1 stands both for a program still running at the limit and for one that `waitExit` found ended
// by a signal, so no expected status in these tests may be -1.
int exitStatus(const ProgramRun& run) { return run.exitCode.value_or(-1); }

// The last line expected from every run whose `interval_seconds` is 0. It is shared by the tests
// near the end that end with status 1 after one measurement.
const char kIntervalError[] = "Error: interval_seconds is 0, but it must be from 1 to 9223372036\n";

// A first start in an empty folder: the program writes the default `config.json`, reports in
// Chinese and keeps running against its default server.
TEST(Program, FirstStartCreatesTheDefaultsAndSpeaksChinese) {
  TempDir dir;
  const std::string created = "未找到配置文件，已生成默认配置: config.json\n";
  const std::string start = "开始持续 NTP 测速，目标: pool.ntp.org:123，频率: 每 10 秒一次\n";
  ProgramRun run;
  {
    // The program gets its own empty network namespace, so the default server name fails to
    // resolve at once. If no namespace can be made, the child exits with 126 and the test is
    // skipped below.
    RunningProgram program(dir, {.isolatedNetwork = true});
    // The result is not checked. The call only holds the test until the first error line appears,
    // or for at most 15 seconds.
    program.waitFor("[", 1, std::chrono::seconds(15));  // the first lookup's error line
    // A short wait that should time out: an exit code here would mean the program quit after the
    // failed lookup instead of going on.
    run.exitCode = program.waitExit(std::chrono::milliseconds(300));
    program.stop();
    run.out = program.output();
  }
  if (run.exitCode == 126) GTEST_SKIP() << "no network namespace for a run with the default server";
  EXPECT_FALSE(run.exitCode.has_value()) << "it should keep running";
  EXPECT_TRUE(run.out.starts_with(created + start)) << run.out;
  EXPECT_EQ(run.out.find("Timezone error"), std::string::npos) << run.out;
  // This is the exact byte size of the default settings file the program generated.
  EXPECT_EQ(readFile(dir.file("config.json")).size(), 189u);
  EXPECT_TRUE(readFile(dir.file("ntp_speedtest.log")).starts_with(start));
  // The creation notice goes to standard output only. The log holds everything after it, starting
  // with the start line.
  EXPECT_EQ(readFile(dir.file("ntp_speedtest.log")), run.out.substr(created.size()));
}

// Each case gets a fresh folder with an empty `work` subfolder as the program's working directory.
// Standard output and standard error land in the outer folder, so they never count against the
// emptiness check.
TEST(Program, AnswersHelpAndVersionAndRefusesOtherArgumentsWithoutTouchingTheFolder) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;  // err exactly; out by its start
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: ntpmeter [-h | --help | -V | --version]\n", ""},
      {{"-h"}, 0, "Usage: ntpmeter [-h | --help | -V | --version]\n", ""},
      {{"--version"}, 0, "ntpmeter " NTPMETER_VERSION "\n", ""},
      {{"-V"}, 0, "ntpmeter " NTPMETER_VERSION "\n", ""},
      {{"pool.ntp.org"}, 2, "", "ntpmeter: unknown argument 'pool.ntp.org' (try --help)\n"},
      {{"--help", "-V"}, 2, "", "ntpmeter: unknown argument '-V' (try --help)\n"},
#ifndef NTPMETER_UNDER_WINE
      // Wine makes a byte that is no UTF-8 a character of its own before the program sees it.
      {{"-x\xFF"}, 2, "", "ntpmeter: unknown argument '-x\\xFF' (try --help)\n"},
#endif
      {{""}, 2, "", "ntpmeter: unknown argument '' (try --help)\n"},
  };
  // `c.args.front()` in the failure messages is safe because every case has at least one argument;
  // the last case's single argument is an empty string.
  for (const Case& c : cases) {
    TempDir dir;
    const std::string work = dir.file("work");
    std::filesystem::create_directory(work);
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15),
                                      {.workDir = work, .stderrName = "stderr.txt", .args = c.args});
    EXPECT_EQ(exitStatus(run), c.status) << c.args.front();
    // An expected `out` is matched by prefix, since help text may go on past its first line. An
    // empty one requires no standard output at all.
    EXPECT_TRUE(c.out.empty() ? run.out.empty() : run.out.starts_with(c.out)) << run.out;
    // Standard error is compared exactly, so the four help and version cases must write nothing
    // there.
    EXPECT_EQ(readFile(dir.file("stderr.txt")), c.err);
    EXPECT_TRUE(std::filesystem::is_empty(work)) << "neither config.json nor a log: " << c.args.front();
  }
}

// Each case is a `config.json` the program must reject at start-up, with status 1 and exactly one
// error line on standard output.
TEST(Program, EndsWithStatusOneWhenStartUpFails) {
  struct Case {
    std::string config;
    std::string out;  // exactly
  };
  const Case cases[] = {
      {R"({"interval_seconds": 30,})",
       "Error: config.json: invalid JSON: parse error at line 1, column 25: syntax error while parsing object key - "
       "unexpected '}'; expected string literal\n"},
      {"{🇨🇭}",
       "Error: config.json: invalid JSON: parse error at line 1, column 2: syntax error while parsing object key - "
       "invalid literal; last read: '{🇨'; expected string literal\n"},
      {"{\"language\": \"\xFF\"}",
       "Error: config.json: invalid JSON: parse error at line 1, column 15: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"\\xFF'\n"},
      {R"({"interval_seconds": "30"})",
       "Error: config.json: \"interval_seconds\": expected an integer, found a string\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir.file("config.json"), c.config);
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
    EXPECT_EQ(exitStatus(run), 1) << c.config;
    EXPECT_EQ(run.out, c.out);
    // The rejected file is left byte for byte as the test wrote it: a bad config is never replaced
    // by the defaults.
    EXPECT_EQ(readFile(dir.file("config.json")), c.config);
    EXPECT_FALSE(std::filesystem::exists(dir.file("no"))) << c.config;
  }
}

// NTS settings are checked before anything starts; the Windows build has no
// NTS at all.
TEST(Program, NtsSettingsThatCannotWorkStopAtStartUp) {
  // The string has no closing brace; each case adds its own last key and the brace. The key
  // spelled `NTS` and the one spelled `Nts_Trusted_Certs` show that a key is matched without
  // regard to case and reported in lower case.
  const std::string base = R"({"ntp_server": "localhost:123", "interval_seconds": 1, "log_file": "x.log", )";
  // The set of cases depends on `NTPMETER_HAS_NTS`. Without NTS, only the type check and the
  // refusal of `nts` itself are expected.
  const std::pair<std::string, std::string> cases[] = {
      {base + R"("NTS": 1})", "Error: config.json: \"NTS\": expected a boolean, found a number\n"},
#if NTPMETER_HAS_NTS
      {base + R"("nts": true, "nts_port": 70000})",
       "Error: \"nts_port\": 70000 is not a port (1 to 65535, or 0 for 4460)\n"},
      {base + R"("nts": true, "nts_port": -1})", "Error: \"nts_port\": -1 is not a port (1 to 65535, or 0 for 4460)\n"},
      {base + R"("nts": true, "Nts_Trusted_Certs": "missing.pem"})",
       "Error: \"nts_trusted_certs\": cannot read missing.pem: No such file or directory\n"},
      {base + R"("nts": true, "nts_trusted_certs": "config.json"})",
       "Error: \"nts_trusted_certs\": config.json holds no PEM certificate\n"},
#else
      {base + R"("nts": true})", "Error: \"nts\": NTS is not available in the Windows build\n"},
#endif
  };
  for (const auto& [config, out] : cases) {
    TempDir dir;
    writeFile(dir.file("config.json"), config);
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
    EXPECT_EQ(exitStatus(run), 1) << config;
    EXPECT_EQ(run.out, out) << config;
    // No log file is created, so these checks run before the log is opened.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.log"))) << config;
  }
}

#if NTPMETER_HAS_NTS
// TLS and the crypto libraries come with NTS only: a plain run maps none of
// them, an NTS run its module and them.
TEST(Program, MapsTheTlsLibrariesOnlyForNts) {
  // Returns those of the four names found anywhere in the process's `/proc` maps, in the list's
  // order. The comparison below therefore depends on that order.
  const auto mapped = [](pid_t pid) {
    const std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (const char* name : {"libssl", "libcrypto", "libnettle", "ntpmeter-nts.so"}) {
      if (maps.find(name) != std::string::npos) found.push_back(name);
    }
    return found;
  };
  FakeNtpServer server(FakeNtpServer::answering());
  TempDir dir;
  writeFile(dir.file("config.json"), settings(server.address(), 1, "x.log", 1));
  RunningProgram plain(dir);
  // A line of 39 dashes ends each report. Waiting for it means the plain run has fully measured
  // once before its mappings are read.
  ASSERT_TRUE(plain.waitFor(std::string(39, '-') + "\n", 1, std::chrono::seconds(5))) << plain.output();
  EXPECT_EQ(mapped(plain.pid()), std::vector<std::string>());
  // This program is stopped before the second one reuses the same folder, `config.json` and log.
  plain.stop();

  // A key-establishment port nobody listens on: an error line.
  std::string config = settings("127.0.0.1:123", 1, "x.log", 1);
  // `settings` always ends with `}`, so inserting at `size() - 1` adds the NTS keys inside the
  // object. Port 9 has no listener, which gives the refused connection expected below.
  config.insert(config.size() - 1, R"(, "nts": true, "nts_port": 9)");
  writeFile(dir.file("config.json"), config);
  RunningProgram nts(dir);
  ASSERT_TRUE(nts.waitFor("[ERROR] Connection failed: nts-ke 127.0.0.1:9: Connection refused\n", 1,
                          std::chrono::seconds(5)))
      << nts.output();
  // The check runs only after the key-establishment attempt has failed, so the libraries are still
  // mapped after an error.
  EXPECT_EQ(mapped(nts.pid()), (std::vector<std::string>{"libssl", "libcrypto", "libnettle", "ntpmeter-nts.so"}));
}
#endif

// The cause is in the system's own words, in UTF-8 on one line.
TEST(Program, NamesTheLogFileItCannotOpen) {
  const std::pair<const char*, std::string> cases[] = {
      {"en-US", "Cannot open log file: open no/such/dir/x.log: " NTPMETER_NO_FOLDER_CAUSE},
      {"zh-CN", "无法打开日志文件: open no/such/dir/x.log: " NTPMETER_NO_FOLDER_CAUSE},
  };
  for (const auto& [language, out] : cases) {
    TempDir dir;
    // The log path runs through folders that do not exist, so opening it fails. The server address
    // is never reached because start-up stops first.
    writeFile(dir.file("config.json"), settings("127.0.0.1:1", 1, "no/such/dir/x.log", 1, language, "UTC"));
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
    EXPECT_EQ(exitStatus(run), 1) << language;
    EXPECT_EQ(run.out, out);
    // The program does not create the missing folders for the log.
    EXPECT_FALSE(std::filesystem::exists(dir.file("no"))) << language;
  }
}

// Two first starts at once in one empty folder: one creates the file, the
// other reads it, and both run with the defaults.
TEST(Program, FirstStartsAtOnceShareOneWholeFile) {
  const std::string start = "开始持续 NTP 测速，目标: pool.ntp.org:123，频率: 每 10 秒一次\n";
  // A hundred rounds give the race between the two first starts many chances to show.
  for (int round = 0; round < 100; ++round) {
    TempDir dir;
    int gate[2];
    // `O_CLOEXEC` keeps the gate out of the executed programs. The children read it before
    // `execv`, while it is still open.
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    // Both children block reading one byte from the same pipe. Writing two bytes at once lets both
    // go, one byte each.
    RunningProgram first(dir, {.stdoutName = "first.txt", .isolatedNetwork = true, .startGate = gate[0]});
    RunningProgram second(dir, {.stdoutName = "second.txt", .isolatedNetwork = true, .startGate = gate[0]});
    ASSERT_EQ(::write(gate[1], "go", 2), 2);
    ::close(gate[0]);
    ::close(gate[1]);
    ASSERT_TRUE(first.waitFor(start, 1, std::chrono::seconds(5))) << first.output();
    ASSERT_TRUE(second.waitFor(start, 1, std::chrono::seconds(5))) << second.output();
    first.stop();
    second.stop();
    const std::string created = "未找到配置文件，已生成默认配置: config.json\n";
    // Exactly one of the two printed the creation notice, which means only one of them created the
    // file.
    EXPECT_EQ(RunningProgram::occurrences(first.output() + second.output(), created), 1u) << round;
    // The file is compared whole with the encoded defaults, so two writers must not have mixed or
    // cut it short.
    EXPECT_EQ(readFile(dir.file("config.json")), encodeConfig(defaultConfig()));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // No file whose name begins with `config.json.` may be left beside it.
      EXPECT_FALSE(entry.path().filename().string().starts_with("config.json.")) << entry.path();
      ++entries;
    }
    // There are four entries because both programs share one log, and each has its own output
    // file.
    EXPECT_EQ(entries, 4u);  // config.json, the log, two outputs
  }
}

// The names are sorted so that comparisons do not depend on the order the directory is listed in.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Program, MetricsFileFollowsEveryMeasurement) {
  // The server's answering is switched off mid-run through this flag. It is atomic because the
  // server reads it on its own thread.
  std::atomic<bool> answering = true;
  FakeNtpServer server(FakeNtpServer::answering(&answering));
  TempDir dir;
  // The folder exists before the program starts, so every metrics write can succeed from the first
  // report.
  std::filesystem::create_directory(dir.file("textfile"));
  writeFile(dir.file("config.json"),
            withMetricsFile(settings(server.address(), 1, "m.log", 1), dir.file("textfile/ntpmeter.prom")));
  RunningProgram program(dir, {.stderrName = "stderr.txt"});
  const std::string finish = std::string(39, '-') + "\n";
  ASSERT_TRUE(program.waitFor(finish, 2, std::chrono::seconds(15))) << program.output();
  // Gives the metrics write that follows the report time to finish before the file is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The brace is left open so that other labels, such as `result`, can follow the server label in
  // a match.
  const std::string label = "{server=\"" + server.address() + "\"";
  std::string metrics = readFile(dir.file("textfile/ntpmeter.prom"));
  EXPECT_NE(metrics.find("ntpmeter_up" + label + "} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("ntpmeter_stratum" + label + "} 2\n"), std::string::npos) << metrics;
  // Two reports were waited for, so the report counter must be exactly 2.
  EXPECT_NE(metrics.find("ntpmeter_measurements_total" + label + ",result=\"report\"} 2\n"), std::string::npos);
  answering = false;
  ASSERT_TRUE(program.waitFor("[ERROR] Read response failed", 1, std::chrono::seconds(5))) << program.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  program.stop();
  metrics = readFile(dir.file("textfile/ntpmeter.prom"));
  EXPECT_NE(metrics.find("ntpmeter_up" + label + "} 0\n"), std::string::npos) << metrics;
  // The stratum from the last good reply stays in the file after the failure, while `up` drops to
  // 0.
  EXPECT_NE(metrics.find("ntpmeter_stratum" + label + "} 2\n"), std::string::npos) << "kept after an error";
  EXPECT_NE(metrics.find("ntpmeter_measurements_total" + label + ",result=\"read_error\"} 1\n"), std::string::npos);
  // Only the metrics file itself is left in its folder.
  EXPECT_EQ(filesIn(dir.file("textfile")), std::vector<std::string>{"ntpmeter.prom"});
  EXPECT_EQ(readFile(dir.file("stderr.txt")), "");
}

// A Kiss-o'-Death is a report like any other; the metrics count it by code
// and show it as the reply's reference ID, in a file Prometheus's own
// checker takes.
TEST(Program, MetricsCountKissCodes) {
  // Every request gets a normal reply with "RATE" copied into bytes 12 to 15, the reference ID
  // field of an NTP packet. `copy_n` writes the four letters without the terminating zero.
  FakeNtpServer server([](FakeNtpServer& s, const FakeNtpServer::Request& r) {
    NtpBytes reply = FakeNtpServer::replyTo(r, 0);
    std::copy_n("RATE", 4, reply.begin() + 12);
    s.send(r, reply.data(), reply.size());
  });
  TempDir dir;
  writeFile(dir.file("config.json"), withMetricsFile(settings(server.address(), 1, "m.log", 1), "ntpmeter.prom"));
  RunningProgram program(dir, {.stderrName = "stderr.txt"});
  ASSERT_TRUE(program.waitFor(std::string(39, '-') + "\n", 2, std::chrono::seconds(15))) << program.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  program.stop();
  const std::string label = "server=\"" + server.address() + "\"";
  const std::string metrics = readFile(dir.file("ntpmeter.prom"));
  // The pattern ends at the space before the value, so only the series is checked, not its count.
  EXPECT_NE(metrics.find("ntpmeter_kiss_codes_total{" + label + ",code=\"RATE\"} "), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("ntpmeter_last_reply_info{" + label + ",address=\"" + server.address() +
                         "\",reference_id=\"RATE\"} 1\n"),
            std::string::npos)
      << metrics;
  // `promtool` is run only when it is installed. It reads the file on standard input, and exit
  // status 0 means the file was accepted.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("promtool check metrics < '" + dir.file("ntpmeter.prom") + "' >/dev/null").c_str()), 0)
        << metrics;
  }
}

TEST(Program, NoMetricsFileWithoutTheKey) {
  FakeNtpServer server(FakeNtpServer::answering());
  const std::string plain = settings(server.address(), 1, "m.log", 1);
  std::string withNull = plain;
  withNull.insert(withNull.rfind('}'), ", \"metrics_file\": null");
  // The three configs are: no key, a JSON null, and an empty string. Each one must produce no
  // metrics file.
  for (const std::string& config : {plain, withNull, withMetricsFile(plain, "")}) {
    TempDir dir;
    writeFile(dir.file("config.json"), config);
    RunningProgram program(dir, {.stderrName = "stderr.txt"});
    // `EXPECT` rather than `ASSERT`, so a hang in one case does not skip the checks of the others.
    EXPECT_TRUE(program.waitFor(std::string(39, '-') + "\n", 1, std::chrono::seconds(15))) << config << program.output();
    program.stop();
    // Exactly the four files the run itself makes, so no metrics file of any name was written.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"config.json", "m.log", "stderr.txt", "stdout.txt"}));
    EXPECT_EQ(readFile(dir.file("stderr.txt")), "");
    EXPECT_EQ(readFile(dir.file("m.log")), program.output());
  }
}

// The metrics file cannot be written: the log and its lines are as without
// it, and standard error says so once, then once more when it works again.
TEST(Program, UnwritableMetricsFileLeavesTheLogAlone) {
  FakeNtpServer server(FakeNtpServer::answering());
  TempDir dir;
  // A relative path into a folder that does not exist yet, so every write fails until the test
  // creates it.
  writeFile(dir.file("config.json"), withMetricsFile(settings(server.address(), 1, "m.log", 1), "later/m.prom"));
  RunningProgram program(dir, {.stderrName = "stderr.txt"});
  const std::string finish = std::string(39, '-') + "\n";
  // Three reports while the folder is missing. Standard error must still hold only one failure
  // line for all of them.
  ASSERT_TRUE(program.waitFor(finish, 3, std::chrono::seconds(15))) << program.output();
  std::filesystem::create_directory(dir.file("later"));
  // Two more reports after the folder exists; the first of them should bring the file back.
  ASSERT_TRUE(program.waitFor(finish, 5, std::chrono::seconds(4))) << program.output();
  // Between measurements, not in the middle of the write that follows the
  // report: under Wine a stop is the process's end, whatever it was doing.
  for (int i = 0; i < 50 && filesIn(dir.file("later")) != std::vector<std::string>{"m.prom"}; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  program.stop();
  EXPECT_EQ(readFile(dir.file("stderr.txt")),
            "Metrics file later/m.prom not written: " NTPMETER_NO_FOLDER_CAUSE "\n"
            "Metrics file later/m.prom written again\n");
  const std::string log = readFile(dir.file("m.log"));
  EXPECT_EQ(log, program.output());
  // One start line plus 11 lines per report, each report ending with the dash line. For example, 5
  // reports give 1 + 55 = 56 line feeds. Metrics messages never reach the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1 + 11 * RunningProgram::occurrences(log, finish));
  EXPECT_EQ(filesIn(dir.file("later")), std::vector<std::string>{"m.prom"});
}

// A timeout longer than the interval: one note on standard error at start,
// none in the log; a timeout within the interval says nothing.
TEST(Program, SaysOnceWhenATimeoutOutlastsTheInterval) {
  FakeNtpServer server(FakeNtpServer::answering());
  // Each tuple is (interval, timeout, whether the note is expected). A timeout equal to the
  // interval, as in 1 and 1, is not longer, so no note is printed.
  for (const auto& [interval, timeout, note] : {std::tuple{1, 3, true}, std::tuple{1, 1, false}, std::tuple{10, 5, false}}) {
    TempDir dir;
    writeFile(dir.file("config.json"), settings(server.address(), interval, "m.log", timeout));
    RunningProgram program(dir, {.stderrName = "stderr.txt"});
    // With a 1-second interval two reports are awaited; with a 10-second one only the first, which
    // keeps the wait well under 15 seconds.
    ASSERT_TRUE(program.waitFor(std::string(39, '-') + "\n", interval == 1 ? 2 : 1, std::chrono::seconds(15)));
    program.stop();
    const std::string said = "Note: timeout_seconds (" + std::to_string(timeout) + ") is longer than interval_seconds (" +
                             std::to_string(interval) + "): each lost reply drops the ticks it overruns\n";
    EXPECT_EQ(readFile(dir.file("stderr.txt")), note ? said : "") << interval << " " << timeout;
    EXPECT_EQ(readFile(dir.file("m.log")).find("Note:"), std::string::npos);
  }
}

TEST(Program, NoScheduleWithoutAPositiveInterval) {
  TempDir dir;
  writeFile(dir.file("config.json"), settings("127.0.0.1:9", 0, "m.log", 0, "en-US", "UTC"));
  // Two runs in the same folder, so the second one appends to the log the first one left.
  for (int round = 1; round <= 2; ++round) {
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
    // With an interval of 0 the program measures once, then ends with status 1 and the interval
    // error.
    EXPECT_EQ(exitStatus(run), 1);
    const std::string lines =
        "Starting NTP speed test, Target: 127.0.0.1:9, Interval: 0s\n"
        "[ERROR] Send request failed: write udp 127.0.0.1:";
    EXPECT_TRUE(run.out.starts_with(lines)) << run.out;
    EXPECT_TRUE(run.out.ends_with("->127.0.0.1:9: i/o timeout\n" + std::string(kIntervalError))) << run.out;
    // Both runs land in the one log, the first kept whole.
    const std::string log = readFile(dir.file("m.log"));
    // The log grows by one run's output each round. For example, round 2 gives twice the size of
    // one run.
    EXPECT_EQ(log.size(), run.out.size() * round);
    EXPECT_TRUE(log.ends_with(run.out));
  }
}

TEST(Program, StartsOnALineOfItsOwnAfterATornLog) {
  TempDir dir;
  writeFile(dir.file("config.json"), settings("127.0.0.1:9", 0, "m.log", 0, "en-US", "UTC"));
  // A log whose last line has no line feed.
  const std::string torn = "  T3 (Transmit):    17:02:49.8612";
  writeFile(dir.file("m.log"), torn);
  const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
  EXPECT_EQ(exitStatus(run), 1);
  // The line feed goes to the log alone: the console was never torn.
  EXPECT_TRUE(run.out.starts_with("Starting NTP speed test")) << run.out;
  // The program puts one line feed in the log before its own lines, so its start line begins a
  // line of its own.
  EXPECT_EQ(readFile(dir.file("m.log")), torn + "\n" + run.out);
}

TEST(Program, ReportsInUtcAfterAZoneError) {
  FakeNtpServer server(FakeNtpServer::answering());
  TempDir dir;
  // An unknown zone, an interval of 0 and a 2-second timeout: the program reports once and ends
  // with status 1.
  writeFile(dir.file("config.json"), settings(server.address(), 0, "m.log", 2, "zh-CN", "Nowhere/City"));
  // The clock is read before the run. Its UTC date and hour are what the report header is expected
  // to show.
  const std::time_t before = std::time(nullptr);
  const ProgramRun run = runProgram(dir, std::chrono::seconds(15));
  EXPECT_EQ(exitStatus(run), 1);
  const std::string zoneLine = "Timezone error, using UTC: unknown time zone \"Nowhere/City\"\n";
  ASSERT_TRUE(run.out.starts_with(zoneLine)) << run.out;
  char utcNow[32];
  // Formatted only down to the hour, so the header's minutes and seconds are not compared.
  std::strftime(utcNow, sizeof utcNow, "%Y-%m-%d %H:", std::gmtime(&before));
  const std::string header = "--- NTP 测速详细报告 [" + std::string(utcNow);
  EXPECT_NE(run.out.find(header), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("服务器:   " + server.address() + " (层级: 2)\n"), std::string::npos) << run.out;
  // The log holds the same lines, without the zone line that came before it.
  EXPECT_EQ(readFile(dir.file("m.log")), run.out.substr(zoneLine.size()));
}

TEST(Program, KeepsTheLogWhenStandardOutputFails) {
  FakeNtpServer server(FakeNtpServer::answering());
  // `/dev/full` makes every write to standard output fail, and `Closed` leaves that descriptor
  // closed.
  for (const auto console : {RunningProgram::Console::Full, RunningProgram::Console::Closed}) {
    TempDir dir;
    writeFile(dir.file("config.json"), settings(server.address(), 0, "m.log", 2, "en-US", "UTC"));
    const ProgramRun run = runProgram(dir, std::chrono::seconds(15), {.console = console});
    EXPECT_EQ(exitStatus(run), 1) << static_cast<int>(console);
    const std::string log = readFile(dir.file("m.log"));
    // Start line, eleven report lines and the interval error, each once.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13) << static_cast<int>(console) << "\n" << log;
    EXPECT_TRUE(log.starts_with("Starting NTP speed test")) << log;
    EXPECT_NE(log.find("Server:   " + server.address() + " (Stratum: 2)\n"), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(kIntervalError)) << log;
  }
}

}  // namespace
