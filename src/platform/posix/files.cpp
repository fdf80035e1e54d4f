#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

bool SystemError::alreadyExists() const { return code == EEXIST; }
bool SystemError::notFound() const { return code == ENOENT || code == ENOTDIR; }
std::string SystemError::text() const { return std::strerror(code); }

namespace {

std::unexpected<SystemError> lastError() { return std::unexpected(SystemError{errno}); }

std::expected<File, SystemError> openWith(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return lastError();
  return File(fd);
}

}  // namespace

std::expected<File, SystemError> File::openForReading(const std::string& path) { return openWith(path, O_RDONLY); }

std::expected<File, SystemError> File::openForAppending(const std::string& path) {
  return openWith(path, O_WRONLY | O_APPEND | O_CREAT);
}

std::expected<File, SystemError> File::createNew(const std::string& path) {
  return openWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
}

std::expected<File, SystemError> File::openForWriting(const std::string& path) {
  return openWith(path, O_WRONLY | O_CREAT | O_TRUNC);
}

NativeFile standardInput() { return STDIN_FILENO; }

std::expected<size_t, SystemError> readSome(NativeFile from, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(from, into.data(), into.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

std::expected<size_t, SystemError> File::read(std::span<char> into) { return readSome(native_, into); }

std::expected<size_t, SystemError> File::writeOnce(std::string_view text) {
  const ssize_t n = ::write(native_, text.data(), text.size());
  if (n < 0) return lastError();
  return static_cast<size_t>(n);
}

std::expected<void, SystemError> File::writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(native_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    // A full disk may take nothing without saying why.
    if (n == 0) return std::unexpected(SystemError{ENOSPC});
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<int64_t, SystemError> File::position() {
  const off_t at = ::lseek(native_, 0, SEEK_CUR);
  if (at < 0) return lastError();
  return at;
}

std::expected<int64_t, SystemError> File::size() {
  struct stat st;
  if (::fstat(native_, &st) != 0) return lastError();
  return st.st_size;
}

std::expected<size_t, SystemError> File::readAt(int64_t offset, std::span<char> into) {
  for (;;) {
    const ssize_t n = ::pread(native_, into.data(), into.size(), offset);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return lastError();
  }
}

std::expected<int64_t, SystemError> File::modifiedNanos() {
  struct stat st;
  if (::fstat(native_, &st) != 0) return lastError();
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::expected<void, SystemError> File::truncate(int64_t length) {
  if (::ftruncate(native_, length) != 0) return lastError();
  return {};
}

std::expected<void, SystemError> File::close() {
  const int rc = ::close(std::exchange(native_, kNoFile));
  if (rc != 0) return lastError();
  return {};
}

std::expected<bool, SystemError> placeNew(const std::string& from, const std::string& to) {
  // link() never replaces what is there, where rename() would.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return lastError();
  }
  ::unlink(from.c_str());
  return true;
}

std::expected<void, SystemError> replaceWith(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
  return {};
}

void removeFile(const char* path) noexcept { ::unlink(path); }

bool nothingAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

int currentProcessId() { return static_cast<int>(::getpid()); }
