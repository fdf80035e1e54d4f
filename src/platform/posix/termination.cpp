#include "termination.h"

#include <signal.h>

namespace {

void (*volatile gUndo)() noexcept = nullptr;

extern "C" void undoAndDie(int signal) {
  if (gUndo != nullptr) gUndo();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void onTermination(void (*undo)() noexcept) {
  gUndo = undo;
  struct sigaction action{};
  action.sa_handler = undoAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old{};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

// A signal runs on the thread it interrupts, between system calls, and one
// line is one write: the handler never needs the lock, and must not take it.
std::mutex& lineLock() {
  static std::mutex lock;
  return lock;
}
