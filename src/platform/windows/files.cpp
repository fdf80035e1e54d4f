#include "files.h"

#include <utility>

#include "wide_text.h"

bool SystemError::alreadyExists() const { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

bool SystemError::notFound() const { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The system's own words, which end in a line break we do not want.
std::string SystemError::text() const {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring words(buffer != nullptr ? buffer : L"", n);
  ::LocalFree(buffer);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ')) words.pop_back();
  if (words.empty()) return "error " + std::to_string(code);
  return narrow(words);
}

namespace {

std::unexpected<SystemError> lastError() { return std::unexpected(SystemError{static_cast<int>(::GetLastError())}); }

// Others may read, write (truncate) and rename or delete the file while it
// is open here: rotation must not wait for the meter.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::expected<File, SystemError> openWith(const std::string& path, DWORD access, DWORD disposition) {
  const HANDLE h =
      ::CreateFileW(widen(path).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  return File(h);
}

}  // namespace

std::expected<File, SystemError> File::openForReading(const std::string& path) {
  return openWith(path, GENERIC_READ, OPEN_EXISTING);
}

std::expected<File, SystemError> File::openForAppending(const std::string& path) {
  return openWith(path, GENERIC_WRITE, OPEN_ALWAYS);
}

std::expected<File, SystemError> File::createNew(const std::string& path) {
  return openWith(path, GENERIC_WRITE, CREATE_NEW);
}

std::expected<File, SystemError> File::openForWriting(const std::string& path) {
  return openWith(path, GENERIC_WRITE, CREATE_ALWAYS);
}

NativeFile standardInput() { return ::GetStdHandle(STD_INPUT_HANDLE); }

std::expected<size_t, SystemError> readSome(NativeFile from, std::span<char> into) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!::ReadFile(from, into.data(), want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return lastError();
  }
  return n;
}

std::expected<size_t, SystemError> File::read(std::span<char> into) { return readSome(native_, into); }

// Every write goes to the end of the file as it is at that moment, as with
// O_APPEND: the files written here are new ones and the log.
std::expected<size_t, SystemError> File::writeOnce(std::string_view text) {
  OVERLAPPED atEnd{};
  atEnd.Offset = 0xFFFFFFFF;
  atEnd.OffsetHigh = 0xFFFFFFFF;
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
  if (!::WriteFile(native_, text.data(), want, &n, &atEnd)) return lastError();
  return n;
}

std::expected<void, SystemError> File::writeAll(std::string_view text) {
  while (!text.empty()) {
    const auto n = writeOnce(text);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(SystemError{ERROR_DISK_FULL});
    text.remove_prefix(*n);
  }
  return {};
}

std::expected<int64_t, SystemError> File::position() {
  LARGE_INTEGER at;
  if (!::SetFilePointerEx(native_, LARGE_INTEGER{}, &at, FILE_CURRENT)) return lastError();
  return at.QuadPart;
}

std::expected<int64_t, SystemError> File::size() {
  LARGE_INTEGER n;
  if (!::GetFileSizeEx(native_, &n)) return lastError();
  return n.QuadPart;
}

std::expected<size_t, SystemError> File::readAt(int64_t offset, std::span<char> into) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(into.size(), 1u << 30));
  if (!::ReadFile(native_, into.data(), want, &n, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return lastError();
  }
  return n;
}

std::expected<int64_t, SystemError> File::modifiedNanos() {
  FILETIME written;
  if (!::GetFileTime(native_, nullptr, nullptr, &written)) return lastError();
  // 100 ns steps since 1601.
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  return (ticks - 116'444'736'000'000'000) * 100;
}

std::expected<void, SystemError> File::truncate(int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (!::SetFileInformationByHandle(native_, FileEndOfFileInfo, &end, sizeof end)) return lastError();
  return {};
}

std::expected<void, SystemError> File::close() {
  if (!::CloseHandle(std::exchange(native_, kNoFile))) return lastError();
  return {};
}

std::expected<bool, SystemError> placeNew(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    return std::unexpected(SystemError{static_cast<int>(err)});
  }
  return true;
}

std::expected<void, SystemError> replaceWith(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return lastError();
  return {};
}

// No allocation: it may run while the process is being ended.
void removeFile(const char* path) noexcept {
  wchar_t wide[4096];
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) ::DeleteFileW(wide);
}

bool nothingAt(const std::string& path) {
  if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

int currentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }
