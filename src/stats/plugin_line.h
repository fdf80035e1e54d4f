#pragma once

// The plugin line that the check and the comparison's check print: a state,
// its word, and a line of text that monitoring systems read.

#include <string>
#include <string_view>

enum class CheckState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct CheckVerdict {
  CheckState state = CheckState::Unknown;
  std::string line;  // one plugin line, its line feed included
};

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
std::string_view stateWord(CheckState state);

// Text as a plugin line may hold it: a '|' would start the performance data,
// a line feed would end the output.
std::string pluginText(std::string_view text);

// The line for a check that could not be made.
CheckVerdict unknownVerdict(std::string_view reason);
