#include "command_line.h"

// shellapi.h needs windows.h before it.
#include "native_types.h"
#include "wide_text.h"
#include <shellapi.h>

// argv holds the arguments in the ANSI code page, which loses what it
// cannot show; the UTF-16 command line has them all.
std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}
