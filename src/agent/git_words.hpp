#pragma once
// What the words of a git command line mean to the next commit: which subcommands commit, change
// the index or bring other commits in, and the options of `git commit`.
#include <string_view>
#include <vector>

#include "agent/shell_command.hpp"
#include "agent/shell_lexer.hpp"

namespace murkwall::agent {

/// What a git subcommand does to the next commit.
enum class GitRole {
  Commit,       ///< `commit`
  IndexChange,  ///< add, rm, mv, stash, reset, restore, update-index, read-tree, checkout, switch, apply
  Incoming,     ///< merge, cherry-pick, revert, pull, am, rebase
  MovesRef,     ///< update-ref: plumbing that can make any object the branch's new commit
  Other,        ///< any other git command this reader knows: it never commits
  Unknown,      ///< no git command: only an alias can make it commit
};

GitRole git_role(std::string_view subcommand);

/// Reads the options and paths of `git commit` from `words[j…]` into `commit`; false for a run
/// that commits nothing (`--dry-run`, `-h`).
bool read_commit_options(const std::vector<Word>& words, size_t j, CommitCommand& commit);

}  // namespace murkwall::agent
