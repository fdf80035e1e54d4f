#include "console.h"

#include <algorithm>

#include "wide_text.h"

Console::Console(NativeFile target) : target_(target) {
  DWORD mode = 0;
  isConsole_ = target != kNoFile && target != nullptr && ::GetConsoleMode(target, &mode) != 0;
}

Console Console::standardOutput() { return Console(::GetStdHandle(STD_OUTPUT_HANDLE)); }
Console Console::standardError() { return Console(::GetStdHandle(STD_ERROR_HANDLE)); }

bool Console::writeOnce(std::string_view text) const {
  if (target_ == kNoFile || target_ == nullptr) return false;
  if (isConsole_) {
    // As characters, so the console's code page does not matter.
    const std::wstring wide = widen(text);
    DWORD n = 0;
    return ::WriteConsoleW(target_, wide.data(), static_cast<DWORD>(wide.size()), &n, nullptr) != 0 &&
           n == wide.size();
  }
  DWORD n = 0;
  return ::WriteFile(target_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) != 0 && n == text.size();
}

bool Console::writeAll(std::string_view text) const {
  if (isConsole_) return writeOnce(text);
  while (!text.empty()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (target_ == kNoFile || target_ == nullptr || !::WriteFile(target_, text.data(), want, &n, nullptr) || n == 0) {
      return false;
    }
    text.remove_prefix(n);
  }
  return true;
}

// A missing standard handle is null here, never a number the next file
// could take: nothing to do.
void prepareStandardStreams() {}
