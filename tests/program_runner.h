#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

// How much longer a wait may be where a sanitizer slows the programs down:
// a wait for work to be done, not for time to pass.
#ifdef NTPMETER_SANITIZED
inline constexpr int kSlowdown = 4;
#else
inline constexpr int kSlowdown = 1;
#endif

enum class ProgramConsole { File, Full, Closed };

// How a test starts the program.
struct ProgramLaunch {
  ProgramConsole console = ProgramConsole::File;
  std::string workDir;                    // default: the folder itself
  std::string stdoutName = "stdout.txt";  // in the folder
  std::string stderrName;                 // in the folder; empty: the test's own
  // A network namespace of its own with nothing in it, for runs with the
  // default settings: their server name then fails to resolve at once and
  // nothing leaves the machine. Exit status 126 when it cannot be made.
  bool isolatedNetwork = false;
  // When set, the program starts once it reads one byte from this
  // descriptor, so that several can be let go at the same moment.
  int startGate = -1;
  std::vector<std::string> args;  // after the program's name
};

// The built program running in `dir`, standard output to dir/stdout.txt
// (or to /dev/full, or closed). Stopped by its PID when the object goes,
// whatever the test did.
class RunningProgram {
 public:
  using Console = ProgramConsole;
  using Launch = ProgramLaunch;
  explicit RunningProgram(const TempDir& dir, Console console) : RunningProgram(dir, Launch{.console = console}) {}
  explicit RunningProgram(const TempDir& dir, Launch launch = {}) : stdoutPath_(dir.file(launch.stdoutName)) {
    const std::string workDir = launch.workDir.empty() ? dir.path().string() : launch.workDir;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The program ends with the test that started it, even one that crashed.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (launch.isolatedNetwork && ::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        ::_exit(126);
      }
      if (::chdir(workDir.c_str()) != 0) ::_exit(127);
      if (launch.startGate >= 0) {
        char byte;
        if (::read(launch.startGate, &byte, 1) != 1) ::_exit(127);
      }
      if (launch.console == Console::Closed) {
        ::close(STDOUT_FILENO);
      } else {
        const int out = launch.console == Console::Full
                            ? ::open("/dev/full", O_WRONLY | O_CLOEXEC)
                            : ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(127);
      }
      if (!launch.stderrName.empty()) {
        const int err = ::open(dir.file(launch.stderrName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
      }
      std::vector<char*> argv{const_cast<char*>(NTPMETER_BINARY)};
      for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(NTPMETER_BINARY, argv.data());
      ::_exit(127);
    }
  }
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Looks without reaping, so stop() still gets the exit status.
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  std::string output() const { return readFile(stdoutPath_); }

  // Waits until standard output holds `count` copies of `text`, or `limit` passes.
  bool waitFor(const std::string& text, size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (occurrences(output(), text) < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The exit code, when the program ends by itself within `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGTERM, then the exit status as waitpid gives it.
  int stop() {
    int status = 0;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return status;
  }

  static size_t occurrences(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size()))
      ++n;
    return n;
  }

 private:
  std::string stdoutPath_;
  pid_t pid_ = -1;
};

// "VmRSS" or another field of /proc/PID/status, in kB.
inline long procStatusKb(pid_t pid, const std::string& field) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find(field + ":");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + field.size() + 1));
}

inline size_t openDescriptors(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// `json` (an object) with "metrics_file" added.
inline std::string withMetricsFile(std::string json, const std::string& path) {
  json.insert(json.rfind('}'), ", \"metrics_file\": \"" + path + "\"");
  return json;
}

inline std::string settings(const std::string& server, int64_t interval, const std::string& logFile, int64_t timeout,
                            const std::string& language = "en-US", const std::string& zone = "UTC") {
  return "{\"ntp_server\": \"" + server + "\", \"interval_seconds\": " + std::to_string(interval) +
         ", \"log_file\": \"" + logFile + "\", \"timeout_seconds\": " + std::to_string(timeout) + ", \"language\": \"" +
         language + "\", \"timezone\": \"" + zone + "\"}";
}
