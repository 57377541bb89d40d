#pragma once
// The commit hook's decision over the git steps of one shell command: each repository's index is
// followed on a scratch copy through the command's index changes, every commit is gated on what it
// will record, every command that brings commits in on what they change, and whatever the reader
// could not follow on the union of the index and the working tree.
#include <ostream>
#include <vector>

#include "agent/shell_command.hpp"
#include "util/environment.hpp"

namespace murkwall::agent {

/// 2 with the report (and the reason) on `err` when a step must not run; 0 otherwise.
int gate_git_steps(const std::vector<GitStep>& steps, const util::Environment& env, std::ostream& err);

}  // namespace murkwall::agent
