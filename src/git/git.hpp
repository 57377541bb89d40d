#pragma once
// Repository facts read through the `git` executable on the search path. Nothing here writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.hpp"
#include "util/result.hpp"

namespace murkwall::git {

/// Runs `git <args...>` in `cwd` (as every tool is run, util/process.hpp), capturing its output as
/// bytes; the error is the system's text when git cannot be started. Paths are printed unquoted
/// (git would print a non-ASCII name as a quoted octal escape that never equals the real path):
/// the setting travels through the environment, so the argument list stays exactly `args`.
/// `index_file`, when given, is the index git reads and writes (GIT_INDEX_FILE for that process).
util::Result<util::ProcessOutput> run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                          const std::optional<std::filesystem::path>& index_file = std::nullopt);

/// What `git <args...>` printed on standard output (invalid UTF-8 replaced) when it started and
/// exited with status 0; nothing otherwise.
std::optional<std::string> git_stdout(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                      const std::optional<std::filesystem::path>& index_file = std::nullopt);

/// A path as git prints it in a listing. Even with quoting of non-ASCII names off, git puts a name
/// that holds a double quote, a backslash or a control character (tab, line feed, ...) between
/// double quotes with C-style escapes ("src/a\"b.ts"). Such a line is decoded to the real name;
/// any other text, including a quoted one that is not well-formed, is returned unchanged.
std::string unquote_path(std::string_view text);

/// `git rev-parse --show-toplevel` in `dir`: the trimmed root when git succeeds with valid UTF-8.
std::optional<std::string> show_toplevel(const std::filesystem::path& dir);

/// The full object id of the commit `rev` names (`git rev-parse --verify`); nothing when it names
/// no commit.
std::optional<std::string> resolve_commit(const std::filesystem::path& repo_root, const std::string& rev);

/// The best common ancestor of two commits (`git merge-base`); nothing when there is none.
std::optional<std::string> merge_base(const std::filesystem::path& repo_root, const std::string& a,
                                      const std::string& b);

}  // namespace murkwall::git
