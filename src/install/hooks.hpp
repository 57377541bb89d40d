#pragma once
// The git pre-commit hook: a marked block of shell text that runs the staged gate before every
// commit, placed into the repository's hook file beside whatever else the hook already does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murkwall::install {

/// The eleven lines of the current hook block joined with "\n", without a final newline.
extern const std::string_view kHookBlock;

/// What an installation did to the hook file. The numeric values are the outcome codes.
enum class HookOutcome { Created = 0, Updated = 1, Appended = 2, Unchanged = 3 };

/// "created", "updated", "appended" or "unchanged".
const char* hook_outcome_word(HookOutcome outcome);

struct HookInstall {
  std::filesystem::path path;  ///< the pre-commit hook file
  HookOutcome outcome = HookOutcome::Created;
  std::filesystem::path work_tree;  ///< the repository's work-tree root (empty when git cannot say)
};

/// The hook text after installing the current block. `existing` is the hook's current text, or
/// nothing when there is no hook file. Every complete block of any version is removed, then a
/// dangling BEGIN marker with everything after it; the block goes before the first `exec` line,
/// else at the end. A hook left with nothing but white space is started afresh.
std::string compute_hook_text(const std::optional<std::string>& existing);

/// Installs the block into the pre-commit hook of the repository at `repo_dir` (the hooks
/// directory comes from core.hooksPath, else from the git directory, and is created when
/// missing). The hook file is replaced atomically and ends up executable. Errors: a "tool: " error
/// when `repo_dir` is not in a git repository, an "io: " error for file-system failures; an existing
/// hook is then left as it was.
util::Result<HookInstall> install_hooks(const std::filesystem::path& repo_dir);

/// Whether the installed block will find an engine to run, judged from this process's environment
/// the way the block judges it at commit time: `MURKWALL_BIN` when set and not empty (it must name
/// an executable file), else the project's `<work_tree>/node_modules/.bin/murkwall` (an npm
/// install), else `murkwall` on the search path. Nothing when it will; otherwise the
/// one-line warning `init` prints (starting "murkwall: ", with its line feed), which says how to
/// fix it. Without a fix, the block blocks every commit.
std::optional<std::string> hook_engine_warning(const std::filesystem::path& work_tree);

/// "murkwall: pre-commit hook {outcome} ({path})", the line `install-hooks` prints (no newline).
std::string hook_install_message(const HookInstall& install);

}  // namespace murkwall::install
