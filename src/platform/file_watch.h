#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "files.h"

// Which file a handle or a name is: a file put in the place of another (a
// rotated log) is a different one.
struct FileIdentity {
  uint64_t device = 0, index = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::expected<FileIdentity, SystemError> identityOf(const File& file);
std::expected<FileIdentity, SystemError> identityAt(const std::string& path);

// From now on a request to stop (Ctrl+C, SIGINT, SIGTERM, SIGHUP) ends the
// waits below instead of the process; stopRequested() then tells it.
void catchStopRequests();
bool stopRequested();

// Wakes up on changes in one folder: writes to its files, files renamed,
// created or removed there. Where the folder cannot be watched (it does not
// exist yet, say), it looks again at every wait and sleeps at most 250 ms.
class FolderWatch {
 public:
  explicit FolderWatch(std::string folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Returns when something may have changed, after `timeoutMs`, or at once
  // when a stop was requested.
  void wait(int timeoutMs);

 private:
  bool watch();
  std::string folder_;
  NativeFile handle_ = kNoFile;
  bool watching_ = false;
};
