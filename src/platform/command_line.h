#pragma once

#include <string>
#include <vector>

// The program's arguments after its name, in UTF-8 whatever the system's
// code page: where the system keeps them as UTF-16, from there.
std::vector<std::string> commandLineArguments(int argc, char** argv);
