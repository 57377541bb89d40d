#pragma once
// Reading an agent's shell command the way a POSIX shell (bash) would, far enough to find every
// git command that shapes a commit: the commits it runs (where, what they record, whether they skip
// git's hooks), the commands before them that change the index, and the commands that bring other
// commits in. Nothing is executed; what cannot be followed is reported as in doubt.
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

/// What a git command found in a shell command does to the next commit.
enum class StepKind {
  Commit,       ///< `git commit` (or an unknown subcommand that may be an alias of it)
  IndexChange,  ///< changes the index: add, rm, mv, stash, reset, restore and the like
  Incoming,     ///< brings other commits in: merge, cherry-pick, revert, pull, am, rebase
  Doubt,        ///< may commit in a way the reader cannot follow
};

struct GitStep {
  StepKind kind = StepKind::Doubt;
  /// Where git runs (see CommitCommand::directory) and whether that is known.
  std::string directory;
  bool directory_known = true;
  /// The git directory named by `GIT_DIR=` or `--git-dir`, resolved against `directory`; empty
  /// when none was named.
  std::string git_dir;
  /// IndexChange and Incoming: the subcommand ("add", "merge", …) and the words after it.
  std::string subcommand;
  std::vector<std::string> args;
  /// Some of the words are unknown: built from a variable, or supplied by `xargs` / `find -exec`.
  bool args_unknown = false;
  CommitCommand commit;  ///< Commit only
  /// Doubt only: what could not be followed, for the message that explains the block.
  std::string reason;
  /// Doubt only: a `make` run, in doubt only when its makefile mentions commit; `args` then holds
  /// the makefiles named with `-f` (none: the default names in `directory`).
  bool make = false;
};

/// What the reader starts from.
struct ShellContext {
  std::string cwd;   ///< the directory the command starts in (absolute)
  std::string home;  ///< for `cd` without an operand and `~`
};

/// Every git step that `command` runs, in the order a shell would meet them, including those in
/// `sh -c` / `bash -c` strings, `eval`, command substitutions, here-documents fed to a shell,
/// subshells, compound commands and behind wrappers (`env`, `command`, `exec`, `time`, `nohup`,
/// `nice`, `timeout`, `sudo`, `xargs`, …). Words such as `echo git commit`, `git log --grep commit`
/// or `git commit-tree` are not steps. In doubt: `xargs git` and `find -exec git` without a known
/// subcommand, aliases defined with `-c alias.*`, interpreters given code that mentions commit,
/// `update-ref`, `make` (see GitStep::make), commands built from variables when "commit" is in
/// sight, and scripts nested or malformed past what the reader follows.
std::vector<GitStep> find_git_steps(std::string_view command, const ShellContext& context);

/// The commits among `find_git_steps`, each step in doubt as a commit that is not certain.
std::vector<CommitCommand> find_commits(std::string_view command, const ShellContext& context);

}  // namespace murkwall::agent
