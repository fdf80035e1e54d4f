#pragma once

#include <string_view>

#include "native_types.h"

// Standard output or standard error as the user sees it. On a console the
// text shows as its characters whatever the console's code page; anywhere
// else (a file, a pipe) the UTF-8 bytes go out as they are.
class Console {
 public:
  explicit Console(NativeFile target);
  static Console standardOutput();
  static Console standardError();

  // One attempt, for reports: a console that fails must not hold up the log.
  bool writeOnce(std::string_view text) const;
  // Retries short writes.
  bool writeAll(std::string_view text) const;

 private:
  NativeFile target_;
  [[maybe_unused]] bool isConsole_ = false;  // where the platform tells consoles apart
};

// Before any file is opened: a closed standard stream would otherwise be
// handed to the next file, which would then be written twice.
void prepareStandardStreams();
