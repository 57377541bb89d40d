#pragma once
// Uniquely named temporary directories that are removed with their content.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace murkwall::util {

/// A fresh "<prefix>XXXXXX" directory in the system's temporary directory, removed with its
/// content when the guard goes, on every path out of the step that made it.
class TempDir {
 public:
  /// Creates the directory; the error is the system's text.
  static Result<TempDir> create(std::string_view prefix);

  /// A fresh "<prefix>XXXXXX" directory in memory (/dev/shm), for scratch data read only while
  /// this process runs: on a disk file system each directory and file removed may cost a device
  /// round trip (online discard), in memory nothing does. An error when $TMPDIR is set (the user
  /// chose where temporary files go) or /dev/shm is not a memory file system this process may
  /// create in; the caller then uses `create`.
  static Result<TempDir> create_in_memory(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace murkwall::util
