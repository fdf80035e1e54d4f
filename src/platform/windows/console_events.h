#pragma once

#include "native_types.h"

// The console's events that ask a program to end: Ctrl+C, Ctrl+Break, the
// window closing, logoff, shutdown.
inline bool asksToEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return true;
    default:
      return false;
  }
}
