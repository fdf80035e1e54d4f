#include "file_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

volatile sig_atomic_t gStop = 0;
sigset_t gWaitMask;  // the mask while waiting: the stop signals let through

extern "C" void noteStop(int) { gStop = 1; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kBlindPollMs = 250;

FileIdentity identityOfStat(const struct stat& st) {
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

std::expected<FileIdentity, SystemError> identityOf(const File& file) {
  struct stat st;
  if (::fstat(file.native(), &st) != 0) return std::unexpected(SystemError{errno});
  return identityOfStat(st);
}

std::expected<FileIdentity, SystemError> identityAt(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SystemError{errno});
  return identityOfStat(st);
}

// Blocked but while waiting, so that a stop never cuts a line being written
// and a signal between looking at the flag and waiting is not missed.
void catchStopRequests() {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : kStopSignals) sigaddset(&stops, s);
  ::sigprocmask(SIG_BLOCK, &stops, &gWaitMask);
  for (const int s : kStopSignals) sigdelset(&gWaitMask, s);
  struct sigaction action{};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) ::sigaction(s, &action, nullptr);
}

bool stopRequested() {
  if (gStop) return true;
  // A stop that came while the signals were blocked is pending: take it now.
  sigset_t pending;
  if (::sigpending(&pending) == 0) {
    for (const int s : kStopSignals) {
      if (sigismember(&pending, s)) return true;
    }
  }
  return false;
}

FolderWatch::FolderWatch(std::string folder) : folder_(std::move(folder)) {
  handle_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  watch();
}

FolderWatch::~FolderWatch() {
  if (handle_ != kNoFile) ::close(handle_);
}

bool FolderWatch::watch() {
  if (watching_ || handle_ == kNoFile) return watching_;
  constexpr uint32_t kEvents =
      IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
      IN_MOVE_SELF;
  watching_ = ::inotify_add_watch(handle_, folder_.c_str(), kEvents) >= 0;
  return watching_;
}

void FolderWatch::wait(int timeoutMs) {
  if (stopRequested()) return;
  const bool watching = watch();
  if (!watching) timeoutMs = std::min(timeoutMs, kBlindPollMs);
  pollfd p{handle_, POLLIN, 0};
  const timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
  const int n = ::ppoll(&p, watching ? 1 : 0, &timeout, &gWaitMask);
  if (n > 0) {
    // What changed is looked at by the caller; the events only wake it.
    alignas(inotify_event) char events[4096];
    bool selfGone = false;
    for (ssize_t got; (got = ::read(handle_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) selfGone = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    if (selfGone) {
      // The folder itself went: watch again by its name when it is back.
      ::close(handle_);
      handle_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      watching_ = false;
    }
  }
}
