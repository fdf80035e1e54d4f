#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "native_types.h"

// A failure as the operating system reports it: its own code, and its own
// words for it in UTF-8.
struct SystemError {
  int code = 0;
  bool alreadyExists() const;
  bool notFound() const;
  std::string text() const;
};

// Sole owner of one open file.
class File {
 public:
  File() = default;
  explicit File(NativeFile native) noexcept : native_(native) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  static std::expected<File, SystemError> openForReading(const std::string& path);
  // Write-only at the end, created 0644 (less the umask) when missing, never
  // truncated. Other programs may read, rename or truncate it meanwhile.
  static std::expected<File, SystemError> openForAppending(const std::string& path);
  // A new file, 0644 less the umask; fails when anything, a link included,
  // is already at `path`.
  static std::expected<File, SystemError> createNew(const std::string& path);
  // Write-only, created 0644 (less the umask) or emptied.
  static std::expected<File, SystemError> openForWriting(const std::string& path);

  bool valid() const noexcept { return native_ != kNoFile; }
  NativeFile native() const noexcept { return native_; }

  // Bytes read; 0 at the end.
  std::expected<size_t, SystemError> read(std::span<char> into);
  // One write, which may take only part of `text`.
  std::expected<size_t, SystemError> writeOnce(std::string_view text);
  // Retries short writes until all of `text` is written.
  std::expected<void, SystemError> writeAll(std::string_view text);
  // The offset where the last write ended, and the file's size now.
  std::expected<int64_t, SystemError> position();
  std::expected<int64_t, SystemError> size();
  // Bytes read at `offset`, leaving the file position alone; 0 at the end.
  std::expected<size_t, SystemError> readAt(int64_t offset, std::span<char> into);
  // When it was last written, as nanoseconds since the Unix epoch.
  std::expected<int64_t, SystemError> modifiedNanos();
  std::expected<void, SystemError> truncate(int64_t length);
  // Closes now, reporting what closing found (a late write error).
  std::expected<void, SystemError> close();

 private:
  void reset() noexcept;
  NativeFile native_ = kNoFile;
};

// Standard input, never closed here; read as bytes.
NativeFile standardInput();
// Bytes read from `from`; 0 at the end (a pipe's writer gone included).
std::expected<size_t, SystemError> readSome(NativeFile from, std::span<char> into);

// Moves the file `from` to `to` only if nothing is at `to`: false, with
// `from` left where it is, when something is.
std::expected<bool, SystemError> placeNew(const std::string& from, const std::string& to);

// Moves the file `from` over `to` in one step: readers of `to` see the old
// file or the new one, never neither.
std::expected<void, SystemError> replaceWith(const std::string& from, const std::string& to);

// Removes a file; safe to call from a termination handler.
void removeFile(const char* path) noexcept;

// True when nothing is at `path`, its folder included.
bool nothingAt(const std::string& path);

int currentProcessId();
