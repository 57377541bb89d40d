#pragma once
// The files a gate run examines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "util/result.hpp"

namespace murkwall::enumerate {

/// How a gate run chose its files. A range run gates the files changed between two commits (CI);
/// it reads them as committed and otherwise behaves as a staged run.
enum class GateModeKind { File, Staged, Full, Range };

struct GateMode {
  GateModeKind kind = GateModeKind::Staged;
  std::vector<std::string> file_paths;  ///< the `--file` arguments, file mode only
  std::string range_base = {};          ///< range mode only: the revisions compared
  std::string range_head = {};
  /// "file", "staged", "full" or "range".
  std::string_view name() const;
  /// True for the modes that gate a commit (staged and range): their severity list, report title
  /// and ratchet.
  bool gates_commit() const { return kind == GateModeKind::Staged || kind == GateModeKind::Range; }
};

/// Ordered repository-relative, "/"-separated paths.
using FileSet = std::vector<std::string>;

/// Content of one file as committed; nothing for a path that is not read as a file (a deletion,
/// a symbolic link, a submodule) and for one no stage reads: a binary file (a NUL byte among its
/// first 8000 bytes) or one over `maxFileBytes`, neither of which is ever held.
using Blob = std::optional<std::string>;

/// The files of a run and, for staged and range runs, what is committed for each of them.
struct FileSelection {
  FileSet files;
  /// Parallel to `files` when the contents come from git's objects (the index, or the head of a
  /// range) rather than the working tree; absent when the files are read from disk.
  std::optional<std::vector<Blob>> contents;
  /// True when git could not list the changes of a staged or range run (the set is then empty).
  bool listing_failed = false;
  /// One line per committed text file left unchecked for its size (over `maxFileBytes`), e.g.
  /// "src/big.ts: larger than the 268435456-byte limit (maxFileBytes) — not checked".
  std::vector<std::string> notices = {};
};

/// Builds the file set of a run. Never fails: every problem yields fewer files.
FileSet build_file_set(const GateMode& mode, const config::ProjectConfig& config);

/// The file set of a run with the committed contents of a staged or range run, read with one git
/// process for the listing and one for the objects (streamed: binary and oversized files pass by
/// unkept). Never fails: when the objects cannot be read the files are read from the working tree
/// instead.
FileSelection select_files(const GateMode& mode, const config::ProjectConfig& config);

/// A `--file` argument as a repository-relative, "/"-separated path: an absolute path inside the
/// repository loses the repository root, a relative one is taken relative to the root. Fails with
/// a message naming the argument when it does not name a file in the repository.
util::Result<std::string> resolve_file_argument(const std::string& arg, const config::ProjectConfig& config);

/// True when `path` equals a root as written or starts with it followed by "/".
bool is_under_root(std::string_view path, const std::vector<std::string>& roots);

/// True when the final component's extension (with its dot) is in `exts`.
bool has_gated_extension(std::string_view path, const std::set<std::string>& exts);

/// True when `path` matches "\.test\.(ts|tsx)$".
bool is_test_file(std::string_view path);

}  // namespace murkwall::enumerate
