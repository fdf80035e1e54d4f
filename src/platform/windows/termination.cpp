#include "termination.h"

#include "native_types.h"

namespace {

void (*volatile gUndo)() noexcept = nullptr;

// What a console program ended by Ctrl+C exits with.
constexpr UINT kEndedFromConsole = 0xC000013A;

// Runs on a thread of its own: wait for the line being written, then end
// while holding the lock, so no other line starts.
BOOL WINAPI endBetweenLines(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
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
