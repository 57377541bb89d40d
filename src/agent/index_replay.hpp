#pragma once
// Index changes a shell command makes before it commits (`git add`, `rm`, `mv`, `stash`, `reset`,
// `restore --staged`, …), replayed on a scratch index file so that the gate sees what the commit
// will hold. The repository's own index, its working tree and its refs are never touched: every
// replay runs git with GIT_INDEX_FILE naming the scratch file, and only in forms that change
// nothing else (`rm --cached`, `restore --staged` without `--worktree`, `mv` rewritten as index
// entries, `reset` of paths).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/shell_command.hpp"

namespace murkwall::agent {

/// What `git <args>` printed when it ran in `dir` on the index file `index` and succeeded; nothing
/// otherwise. `input` is its standard input.
std::optional<std::string> git_on_index(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                        const std::filesystem::path& index,
                                        const std::optional<std::string>& input = std::nullopt);

/// Applies the index change `step` to the scratch index `index` of the work tree at `root`. True
/// when the change was followed (or changes nothing); false when it cannot be followed: the
/// caller then gates the union of the index and the working tree for `named_paths(step)`.
bool replay_index_change(const GitStep& step, const std::filesystem::path& root,
                         const std::filesystem::path& index);

/// The paths a git step names (its operands after the options), relative to the step's
/// directory; empty when it names none or they cannot be known (then every path counts).
std::vector<std::string> named_paths(const GitStep& step);

}  // namespace murkwall::agent
