#include "metrics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"
#include "unique_fd.h"

namespace {

const char kCounters[] =
    "# HELP ntpmeter_measurements_total Measurements since start, by result.\n"
    "# TYPE ntpmeter_measurements_total counter\n";

std::string tail(const std::string& server, int up, const std::array<int, 4>& counts) {
  const std::string label = "{server=\"" + server + "\"";
  return "# HELP ntpmeter_up 1 when the last measurement gave a report, 0 when it failed or none ended yet.\n"
         "# TYPE ntpmeter_up gauge\n"
         "ntpmeter_up" + label + "} " + std::to_string(up) + "\n" + kCounters +
         "ntpmeter_measurements_total" + label + ",result=\"report\"} " + std::to_string(counts[0]) + "\n" +
         "ntpmeter_measurements_total" + label + ",result=\"connect_error\"} " + std::to_string(counts[1]) + "\n" +
         "ntpmeter_measurements_total" + label + ",result=\"send_error\"} " + std::to_string(counts[2]) + "\n" +
         "ntpmeter_measurements_total" + label + ",result=\"read_error\"} " + std::to_string(counts[3]) + "\n" +
         "# HELP ntpmeter_interval_seconds Configured seconds between measurements.\n"
         "# TYPE ntpmeter_interval_seconds gauge\n"
         "ntpmeter_interval_seconds" + label + "} 10\n"
         "# HELP ntpmeter_start_time_seconds When this run started, in Unix seconds.\n"
         "# TYPE ntpmeter_start_time_seconds gauge\n"
         "ntpmeter_start_time_seconds" + label + "} 1765868634.5\n";
}

const char kLastReport[] =
    "# HELP ntpmeter_offset_seconds Offset of the local clock from the server (server minus local) in the last "
    "report.\n"
    "# TYPE ntpmeter_offset_seconds gauge\n"
    "ntpmeter_offset_seconds{server=\"127.0.0.1:123\"} -0.000072842\n"
    "# HELP ntpmeter_rtt_seconds Round-trip delay of the last report.\n"
    "# TYPE ntpmeter_rtt_seconds gauge\n"
    "ntpmeter_rtt_seconds{server=\"127.0.0.1:123\"} 0.000183708\n"
    "# HELP ntpmeter_stratum Stratum the server gave in the last report.\n"
    "# TYPE ntpmeter_stratum gauge\n"
    "ntpmeter_stratum{server=\"127.0.0.1:123\"} 3\n"
    "# HELP ntpmeter_leap Leap indicator (LI) the server gave in the last report.\n"
    "# TYPE ntpmeter_leap gauge\n"
    "ntpmeter_leap{server=\"127.0.0.1:123\"} 0\n"
    "# HELP ntpmeter_last_report_timestamp_seconds When the reply of the last report arrived (T4), in Unix "
    "seconds.\n"
    "# TYPE ntpmeter_last_report_timestamp_seconds gauge\n"
    "ntpmeter_last_report_timestamp_seconds{server=\"127.0.0.1:123\"} 1765868634.935162016\n";

MeasurementOutcome report() {
  return {MeasurementResult::Report,
          {Duration(183'708), Duration(-72'842), 3, 0, Instant{1765868634, 935'162'016}}};
}

TEST(Metrics, TextAfterStartReportAndError) {
  MetricsState state{.server = "127.0.0.1:123", .intervalSeconds = 10, .startTime = {1765868634, 500'000'000}};
  // Before any measurement ends: no last-report gauges, down, all counters at 0.
  EXPECT_EQ(renderMetrics(state), tail("127.0.0.1:123", 0, {0, 0, 0, 0}));
  state.record(report());
  EXPECT_EQ(renderMetrics(state), kLastReport + tail("127.0.0.1:123", 1, {1, 0, 0, 0}));
  // An error: down, counted, and the last report's values kept.
  state.record({MeasurementResult::ReadError, {}});
  EXPECT_EQ(renderMetrics(state), kLastReport + tail("127.0.0.1:123", 0, {1, 0, 0, 1}));
  state.record({MeasurementResult::ConnectError, {}});
  state.record({MeasurementResult::SendError, {}});
  EXPECT_EQ(renderMetrics(state), kLastReport + tail("127.0.0.1:123", 0, {1, 1, 1, 1}));
}

TEST(Metrics, EscapesLabelValues) {
  EXPECT_EQ(escapeLabelValue("plain:123"), "plain:123");
  EXPECT_EQ(escapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(escapeLabelValue("服务器"), "服务器");
  MetricsState state{.server = "x\"\n\\", .intervalSeconds = 10, .startTime = {1765868634, 500'000'000}};
  EXPECT_EQ(renderMetrics(state), tail("x\\\"\\n\\\\", 0, {0, 0, 0, 0}));
}

TEST(Metrics, SecondsAreExactDecimals) {
  struct Case {
    Int128 ns;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "0.000000001"},
      {-1, "-0.000000001"},
      {1'000'000'000, "1"},
      {-2'500'000'000, "-2.5"},
      {std::numeric_limits<int64_t>::max(), "9223372036.854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036.854775808"},
      {static_cast<Int128>(-2208988800) * 1'000'000'000, "-2208988800"},
  };
  for (const Case& c : cases) EXPECT_EQ(secondsText(c.ns), c.text);
}

TEST(MetricsFile, ReplacesWholeAndSaysOnceWhenItFailsAndRecovers) {
  const mode_t oldMask = ::umask(027);
  TempDir dir;
  const std::string errorsPath = dir.file("errors");
  UniqueFd errors(::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const std::string folder = dir.file("textfile");
  const std::string path = folder + "/ntpmeter.prom";
  MetricsFile file(path, Console(errors.get()));
  file.replace("first\n");  // the folder is missing
  file.replace("second\n");
  std::filesystem::create_directory(folder);
  file.replace("third\n");
  file.replace("fourth\n");
  EXPECT_EQ(readFile(path), "fourth\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::filesystem::remove_all(folder);
  file.replace("fifth\n");
  ::umask(oldMask);
  EXPECT_EQ(readFile(errorsPath),
            "Metrics file " + path + " not written: No such file or directory\n"
            "Metrics file " + path + " written again\n"
            "Metrics file " + path + " not written: No such file or directory\n");
}

}  // namespace
