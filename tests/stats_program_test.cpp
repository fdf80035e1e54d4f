// ntpmeter-stats run as a user would: options, inputs, a log made by the
// real meter, and the plot as rsvg-convert draws it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "duration.h"
#include "fake_ntp_server.h"
#include "gzip.h"
#include "program_runner.h"

namespace {

// The exit status is -1 when the child did not end through exit (for example when a signal killed
// it), so it cannot be mistaken for the statuses 0 to 3 that the tests expect.
struct StatsRun {
  int status = -1;
  std::string out, err;
};

// Runs a reader (ntpmeter-stats unless told) in `dir` with `args`, standard
// input from `input`.
StatsRun runStats(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = {},
                  const char* binary = NTPMETER_STATS_BINARY) {
  // Standard input is given as a real file in `dir`, so the child reads the exact bytes, gzip
  // included; an empty `input` gives an empty file, which the reader sees as end of input at once.
  writeFile(dir.file("stdin.bin"), input);
  // fork and execv rather than a shell, so each argument reaches the program as one word: values
  // such as "--critical=@~:-1" or a path with a space need no quoting.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Any failure in the child before execv ends it with _exit(127), so no test code or gtest
    // teardown runs in the copied process, and the parent sees 127 instead of an expected status.
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    // The three names are relative to `dir` because of the chdir above; both outputs are truncated
    // so a run never shows what an earlier run in the same folder wrote.
    const int in = ::open("stdin.bin", O_RDONLY);
    const int out = ::open("stats-out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stats-err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    // argv[0] is the binary's path; the const_casts only satisfy execv's signature, and the
    // strings stay alive because `args` outlives the call.
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer to end the argument list.
    argv.push_back(nullptr);
    ::execv(binary, argv.data());
    ::_exit(127);
  }
  // Output goes to files rather than pipes, so waiting first and reading afterwards cannot stall
  // on a full pipe, however much the reader writes.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The files are read only after the child has ended, so they hold everything it wrote.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir.file("stats-out.txt")),
          readFile(dir.file("stats-err.txt"))};
}

// Builds one report block from the catalogue's own format strings, so the text matches the meter's
// in either language: fixed server and stratum 2, fixed flag values, all four clock times set to
// `t1`, and the delay and offset written as duration text. Only the header, `t1` and the two
// figures vary.
std::string reportText(const i18nDict& d, const std::string& header, const std::string& t1, int64_t delay,
                       int64_t offset) {
  std::string out;
  for (const std::string& line :
       {fillFormat(d.ReportHeader, {header}), fillFormat(d.ServerInfo, {"127.0.0.1:123", 2}),
        fillFormat(d.Flags, {0, 4, 4}), fillFormat(d.T1, {t1}), fillFormat(d.T2, {t1}), fillFormat(d.T3, {t1}),
        fillFormat(d.T4, {t1}), std::string(d.Result), fillFormat(d.Delay, {durationText(Duration(delay))}),
        fillFormat(d.Offset, {durationText(Duration(offset))}), std::string(d.Finish)}) {
    // Each line ends in a bare "\n"; the CRLF case is tested through readText in the other file.
    out += line + "\n";
  }
  return out;
}

// Each bad command line on its own must give status 2, an empty standard output, and one line on
// standard error that names the offending option or pair.
TEST(StatsProgram, BadOptionsSayWhichAndPrintNothing) {
  TempDir dir;
  // Each case pairs the arguments with a fragment that the error line must contain; several cases
  // only fail after reading the log would start, such as "--compare a", which needs two or more
  // records.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"--json", "--csv"}, "--json and --csv"},
      {{"--csv-bom", "--json"}, "--json and --csv-bom cannot"},
      {{"--language", "fr"}, "--language"},
      {{"--language=zh"}, "--language"},
      {{"--since", "yesterday"}, "--since"},
      {{"--until=2026-13-01"}, "--until"},
      {{"--timezone", "Mars/Base"}, "--timezone"},
      {{"--timezone", "../etc/passwd"}, "--timezone"},
      {{"--plot"}, "--plot"},
      {{"--compare", "a"}, "--compare needs two or more records, not 1"},
      {{"--compare", "--csv", "a", "b"}, "--compare cannot be given with --csv"},
      {{"--compare", "--plot", "p.svg", "a", "b"}, "--compare cannot be given with --plot"},
      {{"--compare", "--follow", "a", "b"}, "--compare cannot be given with --follow"},
      {{"--reports", "3", "a"}, "--reports needs --check or --compare"},
      {{"--compare", "-w", "1", "a", "b"}, "-w needs --check"},
      {{"--tau", "10", "a"}, "--tau needs --stability"},
      {{"--server", "x:123", "a"}, "--server needs --check or --stability"},
      {{"--stability", "--follow", "a"}, "--stability cannot be given with --follow"},
      {{"--stability", "--tau", "10,x", "a"}, "--tau: not a positive duration: 'x'"},
  };
  // One TempDir is reused for every case; runStats truncates the output files, so each case sees
  // only its own output.
  for (const auto& [args, named] : cases) {
    const StatsRun run = runStats(dir, args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    // Counting newlines proves the message is a single line, so a usage text printed after it
    // would fail here.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
  }
  // Neither --help nor --version counts as a mistake.
  EXPECT_EQ(runStats(dir, {"--help"}).status, 0);
  EXPECT_TRUE(runStats(dir, {"--version"}).out.starts_with("ntpmeter-stats "));
}

TEST(StatsProgram, InputsThatCannotBeReadAndEmptyOnes) {
  TempDir dir;
  // No config.json: the meter's defaults (Chinese, its log name).
  const StatsRun none = runStats(dir, {});
  // Status 1 for an input that cannot be read, yet a summary of nothing, in the default language,
  // with a skipped count of 0, is still printed.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("ntp_speedtest.log: " NTPMETER_NOT_FOUND_CAUSE), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "没有测量记录。\n跳过的行: 0\n");
  // "-" reads standard input; an empty one is no error, and the JSON still carries both keys.
  const StatsRun empty = runStats(dir, {"--json", "-"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "{\"servers\": [], \"skipped_lines\": 0}\n");
  // CSV of nothing is just the header row, ended by CRLF.
  EXPECT_EQ(runStats(dir, {"--csv", "-"}).out,
            "time_utc,server,result,stratum,delay_ns,offset_ns,t2_utc,t3_utc,t4_utc,li,vn,mode,interleaved\r\n");
  // Damaged gzip on standard input: what came before the damage counts.
  std::string log = fillFormat(kEnUS.StartMsg, {"127.0.0.1:123", 10});
  // The header's seconds come from i % 60, padded with a zero below 10: i = 65 gives "2026-12-16
  // 07:00:05".
  for (int i = 0; i < 200; ++i) {
    log += reportText(kEnUS, "2026-12-16 07:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60),
                      "06:59:59.000000000", 40'000 + i, 1);
  }
  // One gzip stream of the whole log; the full stream must yield all 200 reports.
  const std::string gz = gzipped(log);
  const StatsRun whole = runStats(dir, {"--json", "--timezone", "UTC", "-"}, gz);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(nlohmann::json::parse(whole.out)["servers"][0]["reports"], 200);
  // Halving the compressed bytes damages the stream: status 1 and a message naming "-", yet JSON
  // is still printed, counting only the reports decoded before the damage, strictly between 0 and
  // 200.
  const StatsRun cut = runStats(dir, {"--json", "--timezone", "UTC", "-"}, gz.substr(0, gz.size() / 2));
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("-: damaged gzip stream"), std::string::npos) << cut.err;
  const int reports = nlohmann::json::parse(cut.out)["servers"][0]["reports"];
  EXPECT_GT(reports, 0);
  EXPECT_LT(reports, 200);
}

// A log of `count` reports at interval 10 from 07:00:00 (in the log's zone).
std::string reportLog(const i18nDict& d, int count, const std::string& server = "127.0.0.1:123") {
  // The start line gives interval 10, which matches the 10 s between the reports' times below.
  std::string log = fillFormat(d.StartMsg, {server, 10});
  for (int i = 0; i < count; ++i) {
    // Seconds since midnight: i = 7 gives 25270, that is 07:01:10.
    const int seconds = 7 * 3600 + 10 * i;
    char clock[32], header[32];
    // The clock time carries a fixed .25 s fraction; the header is the same second without it.
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.250000000", seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::snprintf(header, sizeof header, "2026-12-16 %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    // Delay grows by 37 ns per report; the offset runs -3000, -2000, …, 3000 ns and repeats every
    // 7 reports, so i = 3 gives 0.
    log += reportText(d, header, clock, 40'000 + 37 * i, (i % 7) * 1'000 - 3'000);
    // A read error follows reports 4, 13, 22 and so on, every ninth one.
    if (i % 9 == 4) log += fillFormat(d.ErrRead, {"i/o timeout"}) + "\n";
  }
  return log;
}

// The check as a monitoring system runs it: exit status and one line, its
// settings from the config.json beside the log, its errors UNKNOWN.
TEST(StatsProgram, CheckGivesAStateAndOneLine) {
  // The check is run as a monitoring system would run it, status and one line on standard output.
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "var");
  // The config sends the log to var/log.txt, relative to `dir`, so a bare --check run in `dir`
  // finds it; its zone, UTC, matches the times written below.
  writeFile(dir.file("config.json"), "{\"language\": \"en-US\", \"timezone\": \"UTC\", \"log_file\": \"var/log.txt\"}");
  // Reports of the last seconds, so that the record is fresh.
  const std::time_t now = std::time(nullptr);
  // Formats in UTC to match the config's zone, so the report times are the real current times and
  // the record counts as fresh.
  auto at = [](std::time_t t, const char* format) {
    char text[32];
    std::strftime(text, sizeof text, format, std::gmtime(&t));
    return std::string(text);
  };
  std::string log = fillFormat(kEnUS.StartMsg, {"127.0.0.1:123", 10});
  // Three reports, one second apart, ending a second ago; the first two have offset +3 ms and the
  // last (i == 1) -2 ms, which is the offset the check reports below.
  for (int i = 3; i > 0; --i) {
    log += reportText(kEnUS, at(now - i, "%Y-%m-%d %H:%M:%S"), at(now - i, "%H:%M:%S") + ".250000000", 40'000,
                      i == 1 ? -2'000'000 : 3'000'000);
  }
  writeFile(dir.file("var/log.txt"), log);

  // -w 1ms: |-2 ms| lies outside it, so WARNING, status 1. The critical range "@~:-1" alerts only
  // at or below -1 s, so -0.002 s does not reach it. The text after "|" is performance data:
  // value, warning and critical, then further figures.
  StatsRun run = runStats(dir, {"--check", "-w", "1ms", "--critical=@~:-1"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  // Only the first 62 bytes are compared; the rest of the sentence goes on to give the range.
  EXPECT_EQ(run.out.substr(0, 62), "NTPMETER WARNING - 127.0.0.1:123: offset -2ms outside warning ");
  EXPECT_NE(run.out.find("|offset=-0.002s;0.001;@~:-1 delay=0.00004s stratum=2 answered=100%;;;0;100 age="),
            std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  // --reports 1 judges only the latest report: -2 ms is outside a 1 ms critical range, so
  // CRITICAL, status 2.
  run = runStats(dir, {"--check", "--reports", "1", "--critical", "1ms"});
  EXPECT_EQ(run.status, 2) << run.out;
  // With no thresholds the state is OK; the figures are those of the latest report, and all three
  // answered.
  run = runStats(dir, {"--check"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.substr(0, 89),
            "NTPMETER OK - 127.0.0.1:123: offset -2ms, delay 40µs, stratum 2, 3 of 3 answered|offset=");
  // Exactly one newline: the whole result is a single line.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);

  // A monitoring system runs it elsewhere: the settings beside the log count.
  writeFile(dir.file("var/config.json"), "{\"language\": \"zh-CN\", \"timezone\": \"UTC\"}");
  run = runStats(dir, {"--check", "var/log.txt"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("3 次中 3 次有应答|"), std::string::npos) << run.out;
  // Stale: the same log read as if written an hour further east.
  run = runStats(dir, {"--check", "--timezone", "Etc/GMT-1", "var/log.txt"});
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("记录已过期"), std::string::npos) << run.out;

  // In check mode every mistake, whether in the options, the file or the server asked for, gives
  // status 3 and one UNKNOWN line on standard output. The --server case reads var/log.txt through
  // the config in `dir`.
  const std::vector<std::pair<std::vector<std::string>, std::string>> unknown = {
      {{"--check", "missing.txt"}, "NTPMETER UNKNOWN - missing.txt: " NTPMETER_NOT_FOUND_CAUSE "\n"},
      {{"--check", "--json"}, "NTPMETER UNKNOWN - --check cannot be given with --json\n"},
      {{"--check", "--since", "2026-12-01"}, "NTPMETER UNKNOWN - --check cannot be given with --since\n"},
      {{"--check", "-"}, "NTPMETER UNKNOWN - --check reads log files, not standard input\n"},
      {{"--check", "-w", "abc"}, "NTPMETER UNKNOWN - --warning: not a range: 'abc' (a number of seconds or a duration)\n"},
      {{"--check", "--warning-stratum", "1ms"}, "NTPMETER UNKNOWN - --warning-stratum: not a range: '1ms' (a number)\n"},
      {{"--check", "--reports", "0"}, "NTPMETER UNKNOWN - --reports: not a count from 1 to 100000: '0'\n"},
      {{"--check", "--max-age", "-5"}, "NTPMETER UNKNOWN - --max-age: not a positive number of seconds or duration: '-5'\n"},
      {{"--check", "--bogus"}, "NTPMETER UNKNOWN - unknown option '--bogus'\n"},
      {{"--check", "--server", "nobody:1"}, "NTPMETER UNKNOWN - no measurement of nobody:1 in var/log.txt\n"},
      // In Chinese the reader's own sentence stands around the system's words.
      {{"--check", "--language", "zh-CN", "missing.txt"},
       "NTPMETER UNKNOWN - 无法读取日志 missing.txt: " NTPMETER_NOT_FOUND_CAUSE "\n"},
      {{"--check", "--language", "zh-CN", "--server", "nobody:1"},
       "NTPMETER UNKNOWN - 日志 var/log.txt 中没有 nobody:1 的测量记录\n"},
      {{"--check", "-c"}, "NTPMETER UNKNOWN - -c needs a value\n"},
      {{"--check", "--compare", "--warning-delay", "1", "a", "b"},
       "NTPMETER UNKNOWN - --warning-delay cannot be given with --compare\n"},
  };
  // args[1] labels a failure, since args[0] is "--check" in every case.
  for (const auto& [args, line] : unknown) {
    run = runStats(dir, args);
    EXPECT_EQ(run.status, 3) << args[1];
    EXPECT_EQ(run.out, line);
  }
  // Its options without it are an ordinary mistake.
  run = runStats(dir, {"-w", "1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "ntpmeter-stats: -w needs --check\n");
}

// Names as users give them: a folder with non-ASCII letters and a space,
// relative and absolute, and on Windows with backslashes and as a drive
// path in its long form.
TEST(StatsProgram, OpensPathsAsUsersWriteThem) {
  TempDir dir;
  const std::string folder = "日志 Überblick";
  // u8path reads the name as UTF-8 on every platform, so the folder is created under the same name
  // the reader is given.
  std::filesystem::create_directory(std::filesystem::u8path(dir.file(folder)));
  writeFile((std::filesystem::u8path(dir.file(folder)) / "ntp.log").string(), reportLog(kEnUS, 12));
  // A relative path (resolved against `dir`, where runStats changes directory) and an absolute
  // one.
  std::vector<std::string> paths = {folder + "/ntp.log", dir.file(folder) + "/ntp.log"};
#ifdef NTPMETER_WINDOWS_PATHS
  // On Windows the cases use a drive path with backslashes, the same in the "\\?\" long form, and
  // a relative path that leaves the folder through "..", then comes back into it.
  std::string windows = "Z:" + dir.file(folder) + "/ntp.log";
  std::replace(windows.begin(), windows.end(), '/', '\\');
  paths = {folder + "\\ntp.log", windows, "\\\\?\\" + windows, ".\\" + folder + "\\..\\" + folder + "\\ntp.log"};
#endif
  for (const std::string& path : paths) {
    const StatsRun run = runStats(dir, {"--json", "--timezone", "UTC", path});
    ASSERT_EQ(run.status, 0) << path << ": " << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["servers"][0]["reports"], 12) << path;
  }
  // Drops the 7 characters of "ntp.log" and keeps the folder and separator: "日志
  // Überblick/missing.log".
  const std::string missing = paths[0].substr(0, paths[0].size() - 7) + "missing.log";
  // The reader's own words in the language of the defaults (or the one asked for), the system's as it gives them.
  const StatsRun run = runStats(dir, {"--json", missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ntpmeter-stats: 无法读取日志 " + missing + ": " NTPMETER_NOT_FOUND_CAUSE "\n");
  // In English the reader adds no phrase of its own: just the path, then the cause.
  const StatsRun english = runStats(dir, {"--json", "--language", "en-US", missing});
  EXPECT_EQ(english.err, "ntpmeter-stats: " + missing + ": " NTPMETER_NOT_FOUND_CAUSE "\n");
  // Named once in every mode that reads it, nothing after it about the same file.
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--csv"}, {"--stability"}, {"--stability", "--tau", "1"},
                                               {"--stability", "--json"}}) {
    std::vector<std::string> args = mode;
    // The language and path are added after the mode's own options, the path last.
    args.insert(args.end(), {"--language", "en-US", missing});
    const StatsRun once = runStats(dir, args);
    EXPECT_EQ(once.status, 1) << mode[0];
    EXPECT_EQ(once.err, "ntpmeter-stats: " + missing + ": " NTPMETER_NOT_FOUND_CAUSE "\n") << mode.back();
  }
}

#ifdef NTPMETER_LINUX_STATS_BINARY
// The same log gives the same bytes here as from the Linux reader: every
// output, both languages, a zone with its own offset.
TEST(StatsProgram, WritesWhatTheLinuxReaderWrites) {
  TempDir dir;
  writeFile(dir.file("zh.log"), reportLog(kZhCN, 40));
  writeFile(dir.file("en.log"), reportLog(kEnUS, 30, "ntp.example:123"));
  // Every output form the two readers share, in both languages, with and without --since, --plot,
  // --stability and --tau.
  const std::vector<std::vector<std::string>> cases = {
      {"--json", "zh.log", "en.log"},
      {"--csv", "zh.log", "en.log"},
      {"--language", "zh-CN", "zh.log", "en.log"},
      {"--language", "en-US", "--since", "2026-12-16 07:01", "zh.log", "en.log"},
      {"--language", "zh-CN", "--plot", "plot.svg", "zh.log"},
      {"--language", "en-US", "--plot", "plot.svg", "en.log"},
      {"--stability", "zh.log"},
      {"--stability", "--json", "--server", "127.0.0.1:123", "zh.log", "en.log"},
      {"--stability", "--csv", "--tau", "10,1m", "zh.log"},
      {"--stability", "--language", "en-US", "--plot", "plot.svg", "en.log"},
  };
  for (std::vector<std::string> args : cases) {
    // Each case runs in Shanghai's zone; after these two arguments, args[2] is the case's first
    // own argument, which labels failures.
    args.insert(args.begin(), {"--timezone", "Asia/Shanghai"});
    // The plot is removed before each binary runs, so each comparison sees only what that binary
    // wrote.
    std::filesystem::remove(dir.file("plot.svg"));
    const StatsRun linux = runStats(dir, args, {}, NTPMETER_LINUX_STATS_BINARY);
    const std::string linuxPlot = readFile(dir.file("plot.svg"));
    std::filesystem::remove(dir.file("plot.svg"));
    const StatsRun windows = runStats(dir, args);
    // The reader under test must succeed; its standard output and plot must then match the Linux
    // reader's byte for byte.
    ASSERT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(linux.status, 0);
    EXPECT_EQ(windows.out, linux.out) << args[2];
    EXPECT_EQ(readFile(dir.file("plot.svg")), linuxPlot) << args[2];
  }
  // --csv-bom must give the Linux reader's plain CSV with only the UTF-8 byte order mark in front.
  const StatsRun bom = runStats(dir, {"--timezone", "Asia/Shanghai", "--csv-bom", "zh.log"});
  const StatsRun plain = runStats(dir, {"--timezone", "Asia/Shanghai", "--csv", "zh.log"}, {}, NTPMETER_LINUX_STATS_BINARY);
  EXPECT_EQ(bom.out, "\xEF\xBB\xBF" + plain.out);
}
#endif

// The real meter writes a log against the fake server; the reader, started
// where the meter ran, takes its settings and gives the log's own figures.
TEST(StatsProgram, SummarisesALogTheMeterWrote) {
  // Setting this to false makes the fake server stop answering, which gives the meter's receive
  // error in the log.
  std::atomic<bool> answering = true;
  FakeNtpServer server(FakeNtpServer::answering(&answering));
  TempDir dir;
  // The meter's settings: this server, log file meter.log, Chinese, Shanghai time; the reader,
  // started later in the same folder, takes the same settings.
  writeFile(dir.file("config.json"), settings(server.address(), 1, "meter.log", 1, "zh-CN", "Asia/Shanghai"));
  {
    // The meter lives in this block so it has stopped and written its log before the log is read
    // below.
    RunningProgram meter(dir);
    // Waits up to 8 s for a line of 39 dashes to appear four times, then silences the server and
    // waits for the receive error.
    ASSERT_TRUE(meter.waitFor(std::string(39, '-') + "\n", 4, std::chrono::seconds(8)));
    answering = false;
    ASSERT_TRUE(meter.waitFor("[错误] 接收响应失败", 1, std::chrono::seconds(5)));
    meter.stop();
  }
  const std::string log = readFile(dir.file("meter.log"));
  std::vector<int64_t> delays;
  // Collects every delay the meter wrote: the figure starts 9 characters after "(Delay): " and
  // ends at the line feed, and is parsed back into nanoseconds.
  for (size_t at = log.find("(Delay): "); at != std::string::npos; at = log.find("(Delay): ", at + 1)) {
    const size_t end = log.find('\n', at);
    delays.push_back(parseDurationText(log.substr(at + 9, end - at - 9))->count());
  }
  const StatsRun run = runStats(dir, {"--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  ASSERT_EQ(j["servers"].size(), 1u) << run.out;
  const auto& s = j["servers"][0];
  EXPECT_EQ(s["server"], server.address());
  // The reader's report count must equal the number of delay lines, and the smallest and largest
  // delays must match those found in the text.
  EXPECT_EQ(s["reports"], delays.size());
  // At least one read error comes from the server that stopped answering.
  EXPECT_GE(s["errors"]["read"], 1);
  EXPECT_EQ(s["delay_ns"]["min"], *std::min_element(delays.begin(), delays.end()));
  EXPECT_EQ(s["delay_ns"]["max"], *std::max_element(delays.begin(), delays.end()));
  EXPECT_EQ(j["skipped_lines"], 0);
  // Its report times are T1 read back in the meter's zone: 8 hours from the
  // log's clock times, and within a second of now.
  const std::string first = s["first"];
  // Finds the first T1 label and reads the two-digit local hour that follows it.
  const size_t t1 = log.find("T1 (客户端发送): ");
  const int localHour = std::stoi(log.substr(t1 + std::strlen("T1 (客户端发送): "), 2));
  // "first" is ISO UTC with the hour at positions 11 and 12; Shanghai is UTC+8, so the UTC hour is
  // (local + 16) % 24: local 07 gives 23 on the day before.
  EXPECT_EQ(std::stoi(first.substr(11, 2)), (localHour + 16) % 24) << first;
  // With no options the table's first line names the server, in the config's language.
  const StatsRun table = runStats(dir, {});
  EXPECT_TRUE(table.out.starts_with("服务器: " + server.address() + "\n")) << table.out;
}

// A minimal PNG reader for what rsvg-convert writes: 8-bit RGB or RGBA.
struct Image {
  // Channels is 3 for RGB or 4 for RGBA; pixels holds the rows top to bottom, unfiltered, without
  // the per-row filter byte.
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
  // Returns the first byte of pixel (x, y) in row-major order; x must be below width and y below
  // height.
  const uint8_t* at(uint32_t x, uint32_t y) const { return &pixels[(y * width + x) * channels]; }
};

std::optional<Image> readPng(const std::string& bytes) {
  // The 8-byte PNG signature must come first.
  if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  // PNG stores its integers big-endian.
  const auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 24 | static_cast<uint8_t>(bytes[at + 1]) << 16 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
  };
  Image image;
  std::string compressed;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the step of 12
  // plus the length; CRCs are not checked, and chunk types other than IHDR and IDAT are passed
  // over.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = be32(at);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      image.width = be32(at + 8);
      image.height = be32(at + 12);
      const auto colour = static_cast<uint8_t>(bytes[at + 17]);
      // IHDR data starts at chunk offset 8: byte 16 is the bit depth, 17 the colour type, 20 the
      // interlace method. Only 8-bit, non-interlaced colour type 2 (RGB) or 6 (RGBA) is read;
      // anything else gives nullopt.
      if (bytes[at + 16] != 8 || bytes[at + 20] != 0 || (colour != 2 && colour != 6)) return std::nullopt;
      image.channels = colour == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The IDAT chunks together make one zlib stream, so their data is joined before inflating.
      compressed += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  const size_t stride = image.width * image.channels;
  // Every row is preceded by one filter byte: a 1000 × 600 RGBA image has stride 4000 and needs
  // 4001 × 600 bytes.
  std::vector<uint8_t> raw((stride + 1) * image.height);
  uLongf size = static_cast<uLongf>(raw.size());
  // uncompress inflates a zlib stream in one call; any failure, including output that would not
  // fit in `raw`, gives nullopt.
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK) {
    return std::nullopt;
  }
  image.pixels.resize(stride * image.height);
  const size_t bpp = image.channels;
  // Undoes the per-row filters in place. a is the byte one pixel to the left, b the one above, c
  // the one above-left, each taken as 0 outside the image.
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &image.pixels[y * stride];
    const uint8_t* up = y > 0 ? &image.pixels[(y - 1) * stride] : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? out[i - bpp] : 0, b = up ? up[i] : 0, c = (up && i >= bpp) ? up[i - bpp] : 0;
      int predicted = 0;
      // Filter 0 and unknown types add nothing; 1 (Sub) adds a, 2 (Up) adds b, 3 (Average) the
      // floor of their mean, 4 (Paeth) the predictor below.
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Paeth chooses whichever of a, b and c is nearest to a + b - c, preferring a, then b,
          // then c on ties, as PNG requires.
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      // The cast makes the sum wrap modulo 256, as the filters are defined.
      out[i] = static_cast<uint8_t>(in[i] + predicted);
    }
  }
  return image;
}

TEST(StatsProgram, StabilityOfALogInEachForm) {
  TempDir dir;
  // 40 reports at interval 10 s fill 40 slots, the figures the table and JSON report.
  writeFile(dir.file("log"), reportLog(kEnUS, 40));
  const std::vector<std::string> base = {"--stability", "--timezone", "UTC", "--language", "en-US"};
  // Puts the fixed options in front of the case's own options and adds the log name at the end.
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    more.push_back("log");
    return runStats(dir, more);
  };
  const StatsRun table = with({});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("Server: 127.0.0.1:123\n  Interval:         10s\n  Slots:            40\n"))
      << table.out;
  const StatsRun json = with({"--json", "--plot", "stability.svg"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["interval_s"], 10);
  EXPECT_EQ(j["slots"], 40);
  ASSERT_EQ(j["rows"].size(), 4u);  // m = 1, 2, 4, 8
  // The fourth row is m = 8: τ = 8 × 10 s = 80 s.
  EXPECT_EQ(j["rows"][3]["tau_s"], 80);
  const StatsRun csv = with({"--csv", "--tau", "20,10s"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // --tau "20,10s" asks for 20 s first, yet the first row is τ = 10: rows come in order of τ. Two
  // rows plus the header give three newlines.
  EXPECT_TRUE(csv.out.starts_with("tau_s,m,adev,adev_n,oadev,oadev_n,mdev,mdev_n,tdev,tdev_n,mtie,mtie_n\r\n10,1,"))
      << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 3);
  // A τ off the grid, after the log is read: one line, nothing written.
  const StatsRun off = with({"--tau", "15s"});
  // The τ is checked only after the log is read, but it still gives status 2 and prints nothing on
  // standard output.
  EXPECT_EQ(off.status, 2);
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(off.err, "ntpmeter-stats: --tau: 15s is not a whole multiple of the interval, 10s\n");
  // No record of the server asked for.
  const StatsRun nobody = with({"--server", "nobody:1"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err, "ntpmeter-stats: no measurement of nobody:1 in log\n");
  // The checks below need rsvg-convert; without it the test ends here as skipped, the earlier
  // checks already made.
  if (std::system("command -v rsvg-convert >/dev/null") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  // Renders the plot written by the JSON run above; the PNG's size shows the SVG's size as a
  // renderer reads it.
  ASSERT_EQ(std::system(("rsvg-convert " + dir.file("stability.svg") + " -o " + dir.file("stability.png")).c_str()), 0);
  const auto image = readPng(readFile(dir.file("stability.png")));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 1000u);
  EXPECT_EQ(image->height, 600u);
}

TEST(StatsProgram, PlotDrawsTheOffsetWhereTheDataPutIt) {
  if (std::system("command -v rsvg-convert >/dev/null") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  TempDir dir;
  // 400 reports at interval 1: an outlier at 0 and one at 100 µs set the
  // axis to 0..100 µs; then 30 µs for the first half, 70 µs for the second.
  std::string log = fillFormat(kEnUS.StartMsg, {"127.0.0.1:123", 1});
  for (int i = 0; i < 400; ++i) {
    // One report per second from 07:00:00, each with a clock time at half past the second.
    const int seconds = 7 * 3600 + i;
    char clock[32], header[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.500000000", seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::snprintf(header, sizeof header, "2026-12-16 %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    // i = 0 gives 0, i = 1 gives 100 000 ns, i = 2 to 199 give 30 000 ns, and i = 200 to 399 give
    // 70 000 ns.
    const int64_t offset = i == 0 ? 0 : i == 1 ? 100'000 : i < 200 ? 30'000 : 70'000;
    log += reportText(kEnUS, header, clock, 50'000, offset);
    // A single read error after report 300, so the plot also has a failure to show.
    if (i == 300) log += fillFormat(kEnUS.ErrRead, {"i/o timeout"}) + "\n";
  }
  writeFile(dir.file("log"), log);
  const StatsRun run = runStats(dir, {"--timezone", "UTC", "--plot", "plot.svg", "log"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string svg = readFile(dir.file("plot.svg"));
  // The SVG must start as XML and contain no script and no links.
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 100);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  ASSERT_EQ(std::system(("rsvg-convert " + dir.file("plot.svg") + " -o " + dir.file("plot.png")).c_str()), 0);
  const auto image = readPng(readFile(dir.file("plot.png")));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 1000u);
  // The offset plot is 540 high, whereas the stability plot above is 600.
  EXPECT_EQ(image->height, 540u);
  // The offset panel spans y 40 (100 µs) to 240 (0) and x 90 to 970.
  const auto blueNear = [&](uint32_t x, uint32_t y) {
    for (uint32_t dy = y - 2; dy <= y + 2; ++dy) {
      const uint8_t* p = image->at(x, dy);
      // Smoothing mixes the blue with the background, so blue must merely exceed red by more than
      // 60 rather than be pure.
      if (p[2] > p[0] + 60) return true;  // the offset's blue, however smoothed
    }
    return false;
  };
  // 200 px cover 100 µs, so 2 px per µs: 30 µs is 60 px above y 240. x = 90 + 220 = 310 is a
  // quarter of the way across, in the first half.
  EXPECT_TRUE(blueNear(90 + 880 / 4, 240 - 60));      // 30 µs
  // 70 µs is 140 px up, at y 100; x = 90 + 660 = 750 is three quarters of the way across, in the
  // second half.
  EXPECT_TRUE(blueNear(90 + 880 * 3 / 4, 240 - 140)); // 70 µs
  // Nothing blue at the other half's level, so the line must change from 30 µs to 70 µs in the
  // middle rather than run through both levels.
  EXPECT_FALSE(blueNear(90 + 880 / 4, 240 - 140));
  EXPECT_FALSE(blueNear(90 + 880 * 3 / 4, 240 - 60));
}

}  // namespace
