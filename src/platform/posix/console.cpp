#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

Console::Console(NativeFile target) : target_(target) {}

Console Console::standardOutput() { return Console(STDOUT_FILENO); }
Console Console::standardError() { return Console(STDERR_FILENO); }

bool Console::writeOnce(std::string_view text) const {
  return ::write(target_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool Console::writeAll(std::string_view text) const { return ::writeAll(target_, text); }

void prepareStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", O_RDWR);
  }
}
