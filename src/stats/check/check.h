#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "check_verdict.h"
#include "options.h"

// The check for monitoring systems: reads the end of the log and gives its
// state and plugin line. Option errors are its own (an UNKNOWN line).
CheckVerdict runCheck(const Options& options);
