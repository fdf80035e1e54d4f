#include "plugin_line.h"

#include <algorithm>

std::string_view stateWord(CheckState state) {
  constexpr std::string_view kWords[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  return kWords[static_cast<int>(state)];
}

std::string pluginText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '|', '/');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

CheckVerdict unknownVerdict(std::string_view reason) {
  return {CheckState::Unknown, "NTPMETER UNKNOWN - " + pluginText(reason) + "\n"};
}
