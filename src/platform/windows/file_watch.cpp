#include "file_watch.h"

#include <algorithm>
#include <atomic>

#include "console_events.h"
#include "wide_text.h"

namespace {

std::atomic<bool> gStop{false};
HANDLE gStopEvent = nullptr;  // set with gStop, to end a wait at once

// The console runs this on a thread of its own; the main thread ends itself.
BOOL WINAPI noteStop(DWORD event) {
  if (!asksToEnd(event)) return FALSE;
  gStop = true;
  if (gStopEvent != nullptr) ::SetEvent(gStopEvent);
  return TRUE;
}

// Never more than this between looks, as a change notice can lag a write to a file held open.
constexpr DWORD kLookMs = 250;

std::expected<FileIdentity, SystemError> identityOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::unexpected(SystemError{static_cast<int>(::GetLastError())});
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

std::expected<FileIdentity, SystemError> identityOf(const File& file) { return identityOfHandle(file.native()); }

std::expected<FileIdentity, SystemError> identityAt(const std::string& path) {
  auto opened = File::openForReading(path);
  if (!opened) return std::unexpected(opened.error());
  return identityOf(*opened);
}

void catchStopRequests() {
  if (gStopEvent == nullptr) gStopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(noteStop, TRUE);
}

bool stopRequested() { return gStop; }

FolderWatch::FolderWatch(std::string folder) : folder_(std::move(folder)) { watch(); }

FolderWatch::~FolderWatch() {
  if (handle_ != kNoFile) ::FindCloseChangeNotification(handle_);
}

bool FolderWatch::watch() {
  if (watching_) return true;
  handle_ = ::FindFirstChangeNotificationW(
      widen(folder_).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  watching_ = handle_ != kNoFile;
  return watching_;
}

void FolderWatch::wait(int timeoutMs) {
  if (stopRequested()) return;
  const DWORD timeout = std::min<DWORD>(static_cast<DWORD>(std::max(timeoutMs, 0)), kLookMs);
  HANDLE handles[2];
  DWORD count = 0;
  if (watch()) handles[count++] = handle_;
  if (gStopEvent != nullptr) handles[count++] = gStopEvent;
  if (count == 0) {
    ::Sleep(timeout);
    return;
  }
  const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (watching_ && woke == WAIT_OBJECT_0 && !::FindNextChangeNotification(handle_)) {
    ::FindCloseChangeNotification(handle_);
    handle_ = kNoFile;
    watching_ = false;
  }
}
