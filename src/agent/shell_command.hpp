#pragma once
// Reading an agent's shell command the way a POSIX shell (bash) would, far enough to find every
// `git commit` it runs: where it runs, what it will commit and whether it skips git's hooks.
// Nothing is executed; expansions whose value cannot be known make the answer conservative.
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::agent {

/// One `git commit` (or what may be one) found in a shell command.
struct CommitCommand {
  /// Where git runs: the starting directory after every `cd`, `pushd`, `env -C`, `git -C` and
  /// `--work-tree` in effect, absolute and lexically normalised.
  std::string directory;
  /// False when a directory change could not be followed (`cd "$X"`, `cd -` with no earlier
  /// directory, `popd` past the start); `directory` is then the last one known.
  bool directory_known = true;
  bool all = false;       ///< `-a` / `--all`, alone or in a cluster such as `-am`
  bool include = false;   ///< `-i` / `--include`: the paths are added to what is staged
  bool only = false;      ///< `-o` / `--only` given explicitly
  /// Paths given to the commit (after `--` or as operands), relative to `directory`. Without
  /// `include`, git commits exactly these paths as they are in the working tree.
  std::vector<std::string> pathspecs;
  /// Paths come from somewhere the reader cannot see (`xargs`, `--pathspec-from-file`, a word
  /// built from a variable).
  bool pathspecs_unknown = false;
  bool no_verify = false;  ///< `--no-verify` / `-n`: git will not run its own pre-commit hook
  /// False when the command may or may not commit (`git "$X" …`, `$GIT commit`, quoting that does
  /// not close, a shell reading a script from a pipe): such commands are gated all the same.
  bool certain = true;
  /// Not empty for `git <name>` where `<name>` is no git command this reader knows: it commits
  /// only when the repository defines an alias of that name that runs `commit`.
  std::string alias;

  bool has_pathspecs() const { return !pathspecs.empty() || pathspecs_unknown; }
  bool operator==(const CommitCommand&) const = default;
};

/// What the reader starts from.
struct ShellContext {
  std::string cwd;   ///< the directory the command starts in (absolute)
  std::string home;  ///< for `cd` without an operand and `~`
};

/// Every commit that `command` runs, in the order a shell would meet them, including those in
/// `sh -c` / `bash -c` strings, `eval`, command substitutions, here-documents fed to a shell,
/// subshells, compound commands and behind wrappers (`env`, `command`, `exec`, `time`, `nohup`,
/// `nice`, `timeout`, `sudo`, `xargs`). Words such as `echo git commit`, `git log --grep commit`
/// or `git commit-tree` are not commits.
std::vector<CommitCommand> find_commits(std::string_view command, const ShellContext& context);

}  // namespace murkwall::agent
