#pragma once
// The agent hooks' work, run by the hook scripts as `murkwall hook <kind>` with the agent's JSON
// event on standard input. A hook never fails the agent by accident: anything unexpected (malformed
// input, no repository, no configuration) lets the action through with exit status 0; only a
// failing gate answers 2, with the reason on standard error, and so does a commit in a repository
// that runs murkwall's hooks but has lost its configuration.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.hpp"
#include "util/result.hpp"

namespace murkwall::agent {

/// After an edit: gates the edited file (file mode, fast tier) in the repository holding it when
/// that repository has ".murkwall/config.toml". 2 with the report and
/// "murkwall: {path} violates the gate — fix it now; the commit will be blocked otherwise" on
/// `err` when the file violates the gate; 0 otherwise. `env` gives the engine root the configuration
/// is loaded against and the home directory.
int run_edit_hook(std::string_view input, const util::Environment& env, std::ostream& err);

/// Before a shell command: for every git step the command runs (see `find_git_steps`) in a
/// repository with ".murkwall/config.toml", gates what it would bring into a commit (see
/// `gate_git_steps`): the index as the command's earlier `git add`/`rm`/… leave it (replayed on a
/// scratch index), what `-a`, paths and `-i` add, what merge/cherry-pick/revert/rebase/am bring
/// in. 2 with the report and the blocked line on `err` when a gate fails; 0 otherwise.
/// `--no-verify` changes nothing. A blocked commit is recorded as an incident under `env.home`.
int run_commit_hook(std::string_view input, const util::Environment& env, std::ostream& err);

/// At session start: records the model and session id for the repository (see stats/session)
/// under `env.home`. Always 0.
int run_session_start_hook(std::string_view input, const util::Environment& env);

/// `murkwall hook <kind>` (`args[1]` is "hook"): reads standard input and runs the hook named by
/// `args[2]`; an unknown or missing kind is an error message. The result is the command's exit
/// status or its error message, as the dispatcher's commands give them.
util::Result<int> run_hook_command(const std::vector<std::string>& args, const util::Environment& env,
                                   std::ostream& err);

}  // namespace murkwall::agent
