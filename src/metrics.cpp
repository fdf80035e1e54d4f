#include "metrics.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "report_log.h"
#include "unique_fd.h"
#include "utf8.h"

void MetricsState::record(const MeasurementOutcome& outcome) {
  ++measurements[static_cast<size_t>(outcome.result)];
  up = outcome.result == MeasurementResult::Report;
  if (up) lastReport = outcome.figures;
}

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string secondsText(Int128 nanoseconds) {
  const bool negative = nanoseconds < 0;
  const Int128 magnitude = negative ? -nanoseconds : nanoseconds;  // fits: callers pass far less than 2^127
  Int128 whole = magnitude / 1'000'000'000;
  auto fraction = static_cast<uint32_t>(magnitude % 1'000'000'000);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  std::string text = negative ? "-" + digits : digits;
  if (fraction != 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, ".%09u", fraction);
    std::string_view f(buffer);
    while (f.back() == '0') f.remove_suffix(1);
    text += f;
  }
  return text;
}

namespace {

Int128 unixNanoseconds(Instant t) { return static_cast<Int128>(t.unixSeconds) * 1'000'000'000 + t.nanoseconds; }

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, std::string_view name, std::string_view labels, std::string_view value) {
  out.append(name).append("{").append(labels).append("} ").append(value).append("\n");
}

}  // namespace

std::string renderMetrics(const MetricsState& s) {
  const std::string server = "server=\"" + escapeLabelValue(s.server) + "\"";
  std::string out;
  out.reserve(2048);
  if (const auto& r = s.lastReport) {
    family(out, "ntpmeter_offset_seconds", "gauge",
           "Offset of the local clock from the server (server minus local) in the last report.");
    sample(out, "ntpmeter_offset_seconds", server, secondsText(r->offset.count()));
    family(out, "ntpmeter_rtt_seconds", "gauge", "Round-trip delay of the last report.");
    sample(out, "ntpmeter_rtt_seconds", server, secondsText(r->delay.count()));
    family(out, "ntpmeter_stratum", "gauge", "Stratum the server gave in the last report.");
    sample(out, "ntpmeter_stratum", server, std::to_string(r->stratum));
    family(out, "ntpmeter_leap", "gauge", "Leap indicator (LI) the server gave in the last report.");
    sample(out, "ntpmeter_leap", server, std::to_string(r->leap));
    family(out, "ntpmeter_last_report_timestamp_seconds", "gauge",
           "When the reply of the last report arrived (T4), in Unix seconds.");
    sample(out, "ntpmeter_last_report_timestamp_seconds", server, secondsText(unixNanoseconds(r->t4)));
  }
  family(out, "ntpmeter_up", "gauge", "1 when the last measurement gave a report, 0 when it failed or none ended yet.");
  sample(out, "ntpmeter_up", server, s.up ? "1" : "0");
  family(out, "ntpmeter_measurements_total", "counter", "Measurements since start, by result.");
  static constexpr std::array<std::string_view, 4> kResults{"report", "connect_error", "send_error", "read_error"};
  for (size_t i = 0; i < kResults.size(); ++i) {
    sample(out, "ntpmeter_measurements_total", server + ",result=\"" + std::string(kResults[i]) + "\"",
           std::to_string(s.measurements[i]));
  }
  family(out, "ntpmeter_interval_seconds", "gauge", "Configured seconds between measurements.");
  sample(out, "ntpmeter_interval_seconds", server, std::to_string(s.intervalSeconds));
  family(out, "ntpmeter_start_time_seconds", "gauge", "When this run started, in Unix seconds.");
  sample(out, "ntpmeter_start_time_seconds", server, secondsText(unixNanoseconds(s.startTime)));
  return out;
}

namespace {

// The temporary file being written, for the signal handler to remove.
char gTempPath[4096];
volatile sig_atomic_t gTempOpen = 0;

extern "C" void removeTempAndDie(int signal) {
  if (gTempOpen) ::unlink(gTempPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void removeTempOnTermination() {
  struct sigaction action{};
  action.sa_handler = removeTempAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old{};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MetricsFile::MetricsFile(std::string path, int errorFd)
    : path_(std::move(path)),
      temp_(folderOf(path_) + "." + baseOf(path_) + "." + std::to_string(::getpid()) + ".tmp"),
      errorFd_(errorFd) {
  if (temp_.size() < sizeof gTempPath) {
    std::memcpy(gTempPath, temp_.c_str(), temp_.size() + 1);
    removeTempOnTermination();
  }
}

void MetricsFile::replace(std::string_view text) {
  const auto attempt = [&]() -> int {
    gTempOpen = 1;
    UniqueFd fd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid() && errno == EEXIST) {
      // Left by a killed process of the same PID.
      ::unlink(temp_.c_str());
      fd = UniqueFd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
    if (!fd.valid()) return errno;
    int err = 0;
    if (!writeAll(fd.get(), text)) err = errno != 0 ? errno : EIO;
    if (::close(fd.release()) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(temp_.c_str());
    return err;
  };
  const int err = attempt();
  gTempOpen = 0;
  if (err != 0 && !failing_) {
    writeAll(errorFd_, "Metrics file " + escapeInvalidUtf8(path_) + " not written: " + std::strerror(err) + "\n");
  } else if (err == 0 && failing_) {
    writeAll(errorFd_, "Metrics file " + escapeInvalidUtf8(path_) + " written again\n");
  }
  failing_ = err != 0;
}
