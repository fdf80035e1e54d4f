#pragma once

#include <mutex>

// Runs `undo` when the process is told to end (SIGTERM, SIGINT or SIGHUP;
// on a console, Ctrl+C or its closing), then ends it as the system would
// have. `undo` must be safe in a signal handler. A second call replaces the
// first `undo`.
void onTermination(void (*undo)() noexcept);

// Held while one line goes out. Where the request to end comes on a thread
// of its own, the process ends only while holding it, so never mid-line.
std::mutex& lineLock();
