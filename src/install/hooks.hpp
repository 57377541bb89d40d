#pragma once
// The git hooks that gate commits: a marked block of shell text that runs the staged gate, placed
// into the repository's pre-commit and pre-merge-commit hooks beside whatever else they already
// do, or, where a hook manager owns the hooks (husky, lefthook, pre-commit, simple-git-hooks),
// where that manager keeps its commands.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/hook_managers.hpp"
#include "util/environment.hpp"
#include "util/result.hpp"

namespace murkwall::install {

/// The current hook block, its lines joined with "\n", without a final newline. POSIX sh, safe
/// under `set -e` and `set -u`, and transparent to the status of what ran before it: a hook whose
/// earlier commands failed still fails after the block. It finds the project from the git
/// directory when GIT_DIR is set without a work tree (git then takes the current directory for
/// one), and blocks when the index holds `.murkwall/config.toml` that the work tree does not.
extern const std::string_view kHookBlock;

/// What an installation did to a file. The numeric values are the outcome codes.
enum class HookOutcome { Created = 0, Updated = 1, Appended = 2, Unchanged = 3 };

/// "created", "updated", "appended" or "unchanged".
const char* hook_outcome_word(HookOutcome outcome);

/// One file the installer wrote or found up to date.
struct HookFile {
  std::string hook;  ///< the git hook it serves ("pre-commit", "pre-merge-commit")
  std::filesystem::path path;
  HookOutcome outcome = HookOutcome::Created;
  std::string note;  ///< what runs it when not git itself (", run by husky"), or empty
};

struct HookInstall {
  std::filesystem::path path;  ///< the file that gates a commit (hook file or manager configuration)
  HookOutcome outcome = HookOutcome::Created;
  std::filesystem::path work_tree;  ///< the repository's work-tree root (empty when git cannot say)
  HookManager manager = HookManager::Git;
  std::vector<HookFile> files;                 ///< every file installed, the commit's first
  std::vector<std::filesystem::path> cleaned;  ///< manager-generated hooks an old block was removed from
};

/// `text` without any murkwall block: every complete one (any version, with or without the hyphen
/// in the product word), then a dangling BEGIN marker with everything after it.
std::string strip_hook_blocks(const std::string& text);

/// The hook text after installing the current block. `existing` is the hook's current text, or
/// nothing when there is no hook file. Old blocks are removed; the block goes before the first
/// `exec` line or unindented `exit` line, else at the end. A hook left with nothing but white space
/// is started afresh with `header` (the bash shebang line when not given).
std::string compute_hook_text(const std::optional<std::string>& existing, std::string_view header);
std::string compute_hook_text(const std::optional<std::string>& existing);

/// Installs the gate for the repository at `repo_dir` (the hooks directory comes from
/// core.hooksPath, else from the git directory, and is created when missing):
/// - plain git: the block in `pre-commit` and `pre-merge-commit`, made executable;
/// - husky 9 (core.hooksPath is husky's `_` folder): the block in the tracked `.husky/pre-commit`
///   and `.husky/pre-merge-commit`, and any block removed from husky's generated files;
/// - lefthook, pre-commit: a `murkwall` command in their configuration (see hook_managers.hpp), the
///   plain block in gated hooks the manager has not generated yet;
/// - simple-git-hooks: the block at the end of its `pre-commit` and `pre-merge-commit` commands
///   (a JSON configuration; see hook_managers.hpp), and in the hooks it wrote from the old ones.
/// Files are replaced atomically. Errors: a "tool: " error when `repo_dir` is not in a git
/// repository or a manager's configuration cannot be edited safely (the message says what to add),
/// an "io: " error for file-system failures.
util::Result<HookInstall> install_hooks(const std::filesystem::path& repo_dir);

/// Whether an installation error is "not in a git repository" (which `init` reports as skipped).
bool is_not_a_repository(const std::string& error);

/// Whether the installed block will find an engine to run, judged from this process's environment
/// `env` the way the block judges it at commit time: `MURKWALL_BIN` (`env.murkwall_bin`) when set
/// and not empty (it must name an executable file), else the project's
/// `<work_tree>/node_modules/.bin/murkwall` (an npm install), else `murkwall` on `env.search_path`. Nothing when it will; otherwise the
/// one-line warning `init` prints (starting "murkwall: ", with its line feed), which says how to
/// fix it. Without a fix, the block blocks every commit.
std::optional<std::string> hook_engine_warning(const std::filesystem::path& work_tree, const util::Environment& env);

/// The lines `install-hooks` prints (no final newline): "murkwall: {hook} hook {outcome} ({path})"
/// per file, with what runs it when not git, then one line per cleaned generated hook.
std::string hook_install_message(const HookInstall& install);

/// `init`'s summary word: the outcome, with where the gate went and the manager when not plain
/// git ("created (.husky/pre-commit, husky)").
std::string hook_summary(const HookInstall& install);

}  // namespace murkwall::install
