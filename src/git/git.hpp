#pragma once
// Repository facts read through the `git` executable on the search path. Nothing here writes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::git {

/// Output of one git invocation.
struct GitOutput {
  bool ok = false;      ///< git started and exited with status 0
  int exit_code = -1;   ///< git's exit status; -1 when it did not start or died by a signal
  std::string out;      ///< standard output, invalid UTF-8 replaced
  std::string raw_out;  ///< standard output as bytes
  std::string start_error;  ///< the system's text when git could not be started
};

/// Runs `git <args...>` in `cwd`, capturing its output. Never fails: a git that cannot start
/// yields ok == false, empty output and its start error. Paths are printed unquoted (git would
/// print a non-ASCII name as a quoted octal escape that never equals the real path): the setting
/// travels through the environment, so the argument list stays exactly `args`.
GitOutput run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd);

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
