#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "language.h"
#include "log_tail.h"
#include "window.h"

// The reader's own sentences in the output language, around the system's
// words (which stay as the system gave them). Invalid UTF-8 in a path is
// escaped.

// A log that cannot be opened or read: "PATH: cause" in English.
std::string unreadableLog(Language l, const LogProblem& problem);
// A settings file that cannot be read; `problem` names the file.
std::string unreadableSettings(Language l, std::string_view problem);
// A log that holds no measurement (of `server`, when given).
std::string noMeasurement(Language l, std::string_view log, const std::optional<std::string>& server);
// --follow given a compressed log.
std::string compressedLog(Language l, std::string_view log);
// Why no window could be read: the log unreadable, or no measurement in it.
std::string windowProblemText(Language l, const WindowProblem& problem, const std::optional<std::string>& server);
