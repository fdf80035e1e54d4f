#include "termination.h"

#include "console_events.h"

namespace {

void (*volatile gUndo)() noexcept = nullptr;

// What a console program ended by Ctrl+C exits with.
constexpr UINT kEndedFromConsole = 0xC000013A;

// Runs on a thread of its own: wait for the line being written, then end
// while holding the lock, so no other line starts.
BOOL WINAPI endBetweenLines(DWORD event) {
  if (!asksToEnd(event)) return FALSE;
  lineLock().lock();
  if (gUndo != nullptr) gUndo();
  ::ExitProcess(kEndedFromConsole);
}

}  // namespace

void onTermination(void (*undo)() noexcept) {
  gUndo = undo;
  static const bool installed = ::SetConsoleCtrlHandler(endBetweenLines, TRUE) != 0;
  (void)installed;
}

std::mutex& lineLock() {
  static std::mutex lock;
  return lock;
}
