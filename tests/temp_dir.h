/*
 * Creates a directory under the system temporary directory with a random name, retrying until a
 * new one is made, limits its permissions to the owner, and deletes it and everything in it on
 * destruction. The free readFile and writeFile functions move a whole file's bytes unchanged, with
 * no newline translation.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

// A fresh folder in the temporary folder, private to its owner, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("ntpmeter-test-" + std::to_string(random()));
      std::error_code error;
      // When the name already exists, creation fails without an error code, so the loop tries a
      // fresh random name; any other error aborts.
      if (std::filesystem::create_directory(path_, error)) break;
      if (error) std::abort();
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is forbidden so that only one destructor removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
