#pragma once
// File contents read from git's object store: the index of a commit being made, or a commit of a
// range, so that a gate run checks exactly what is committed rather than the working tree.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::git {

/// One path of a raw diff listing, with the new side's mode and object id.
struct ChangedPath {
  std::string path;    ///< repository-relative, "/"-separated, exactly as stored (never quoted)
  std::string mode;    ///< the new side's mode, e.g. "100644"; "000000" for a deletion
  std::string oid;     ///< the new side's object id (all zeros for a deletion)
  char status = 'M';   ///< the first letter of git's status: A, C, D, M, R, T, U or X

  /// True when the new side is a file whose bytes can be read: a regular or executable blob. A
  /// deletion, a symbolic link (120000) and a submodule (160000) are not.
  bool is_readable_blob() const;
};

/// Parses the output of `git diff --raw -z` (records ":<mode> <mode> <oid> <oid> <status>\0path\0",
/// with a second path for renames and copies, which is the new one). Malformed input ends the
/// listing at the last whole record.
std::vector<ChangedPath> parse_raw_diff(std::string_view output);

/// The paths staged for commit (`git diff --cached`: the index against HEAD, or against the empty
/// tree before the first commit), one raw record each, in git's order; a renamed file is listed
/// once, under its new name. Nothing when git fails. `index_file`, when given, is the index read.
std::optional<std::vector<ChangedPath>> staged_changes(const std::filesystem::path& repo_root,
                                                       const std::optional<std::filesystem::path>& index_file = std::nullopt);

/// The paths changed from `base` to `head` (`git diff <base> <head>`), as for staged changes.
/// Nothing when git fails (for example on a revision that does not exist).
std::optional<std::vector<ChangedPath>> range_changes(const std::filesystem::path& repo_root,
                                                      const std::string& base, const std::string& head);

/// Reads the objects `oids` with one `git cat-file --batch` process. The result is parallel to
/// `oids`: the object's bytes, or nothing for an object that is missing or is not a blob. Nothing
/// at all when git fails or its output cannot be read.
std::optional<std::vector<std::optional<std::string>>> read_blobs(const std::filesystem::path& repo_root,
                                                                  const std::vector<std::string>& oids);

}  // namespace murkwall::git
