#pragma once
// File-system helpers: whole-file reads, atomic whole-file writes and scratch-file writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;

/// The default of `maxFileBytes`: how large a file the program reads whole (256 MiB).
inline constexpr uint64_t kDefaultMaxFileBytes = 256ull * 1024 * 1024;

/// The process's cap on whole-file reads (`maxFileBytes` of the loaded configuration; the default
/// until one is loaded). A command loads one configuration, which sets it before reading anything
/// the configuration names.
uint64_t max_file_bytes();
void set_max_file_bytes(uint64_t limit);

/// A regular file opened for reading, and its size when opened. The caller closes `fd`.
struct OpenedFile {
  int fd = -1;
  uint64_t size = 0;
};

/// Opens `path` for reading when it is a regular file of at most `limit` bytes. Errors: the
/// system's text, "not a regular file" (a device or FIFO would be read without end) or
/// `over_limit_text(limit)`. A FIFO is never waited on.
Result<OpenedFile> open_regular_file(const fs::path& path, uint64_t limit);

/// Reads a whole regular file as bytes, at most `max_file_bytes()` of them. The error is the
/// system's text ("No such file or directory"), "not a regular file" for a device, FIFO, socket or
/// directory (a FIFO is never waited on), or "larger than the N-byte limit (maxFileBytes)".
Result<std::string> read_file(const fs::path& path);
/// The same with an explicit cap.
Result<std::string> read_file(const fs::path& path, uint64_t limit);

/// The refusal text of a file over `limit` bytes.
std::string over_limit_text(uint64_t limit);

/// Writes `content` to `path` through a temporary file in the same directory and a rename, so that
/// readers see the old file or the new one, never a partial one. Keeps the old file's permission
/// bits when it exists, else uses `mode` (subject to the umask).
Status write_file_atomic(const fs::path& path, std::string_view content, fs::perms mode = fs::perms(0644));

/// Creates `path`, which must not exist yet, readable and writable by the owner only, and writes
/// `content` into it: no temporary file, no rename, no flush to disk. For scratch files in a
/// private temporary directory that are deleted after the run, which need no durability and which
/// no other process reads until this call returns. The error is the system's text; a file left
/// part-written by a failed write is removed.
Status write_scratch_file(const fs::path& path, std::string_view content);

/// Appends `content` with one write(2) call on an O_APPEND descriptor, so that concurrent appenders
/// never interleave their lines. Creates the file when missing. A final path component that is a
/// symbolic link, or anything but a regular file, is refused ("not a regular file (a symbolic
/// link?)") rather than followed. A write that fails part-way is taken back (the file is cut back
/// to its old end, or removed when this call created it), so no partial line is left behind.
Status append_file(const fs::path& path, std::string_view content);

/// Refuses `path` when it exists as anything but a regular file, or when it or a directory between
/// `base` and it is a symbolic link: state the program keeps inside a project must not lead
/// elsewhere. `path` must lie below `base`. The error says what is wrong.
Status check_state_path(const fs::path& base, const fs::path& path);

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

/// The value of environment variable `name`, if set. Defined beside the environment record
/// (environment.cpp), the one place that reads the environment: the entry point reads it once there
/// and passes the values down.
std::optional<std::string> env_var(const char* name);

}  // namespace murkwall::util
