#include "command_line.h"

// The bytes as given: a name in another encoding still opens its file.
std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}
