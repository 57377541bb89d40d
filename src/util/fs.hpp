#pragma once
// File-system helpers: whole-file reads and atomic whole-file writes.
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;

/// Reads a whole file as bytes. The error is the system's text ("No such file or directory").
Result<std::string> read_file(const fs::path& path);

/// Writes `content` to `path` through a temporary file in the same directory and a rename, so that
/// readers see the old file or the new one, never a partial one. Keeps the old file's permission
/// bits when it exists, else uses `mode` (subject to the umask).
Status write_file_atomic(const fs::path& path, std::string_view content, fs::perms mode = fs::perms(0644));

/// Appends `content` with one write(2) call on an O_APPEND descriptor, so that concurrent appenders
/// never interleave their lines. Creates the file when missing.
Status append_file(const fs::path& path, std::string_view content);

/// The system's error text for errno value `err`.
std::string errno_text(int err);

/// Path text with invalid UTF-8 replaced, as shown in messages.
std::string path_text(const fs::path& path);

/// `base` joined with `rel` when `rel` is relative; `rel` itself when absolute.
fs::path join_path(const fs::path& base, const fs::path& rel);

/// True when `path` names a regular file (symbolic links followed); never throws.
bool is_file(const fs::path& path);
/// True when `path` names a directory (symbolic links followed); never throws.
bool is_dir(const fs::path& path);
/// True when anything exists at `path` (symbolic links followed); never throws.
bool path_exists(const fs::path& path);

/// The current directory, or the system's error text.
Result<fs::path> current_dir();

/// The value of environment variable `name`, if set.
std::optional<std::string> env_var(const char* name);

}  // namespace murkwall::util
