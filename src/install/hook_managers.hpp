#pragma once
// Git hook managers that own a repository's hook files: husky (its generated `_` folder runs the
// tracked `.husky/<hook>` files), lefthook and the pre-commit framework (their generated hooks run
// the commands of a YAML configuration and are rewritten by `lefthook install` / `pre-commit
// install`), and simple-git-hooks (each run of it, usually an `npm install`, writes every configured
// command into `.git/hooks/<hook>` and deletes the hooks its configuration does not name). The gate
// goes where each manager keeps commands, so that it survives the manager's own reinstalls and never
// runs after a line that ends the hook.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::install {

enum class HookManager { Git, Husky, Lefthook, PreCommit, SimpleGitHooks };

/// "git", "husky", "lefthook", "pre-commit" or "simple-git-hooks".
const char* hook_manager_word(HookManager manager);

/// The git hooks that gate a commit: every commit, and a merge that records one (`git merge`
/// without conflicts runs pre-merge-commit instead of pre-commit).
extern const std::vector<std::string> kGatedHooks;

/// The shell command (POSIX sh, one line, no single quote) a manager runs from the work-tree root:
/// the staged gate with `.murkwall/config.toml`, the executable found as MURKWALL_BIN, then
/// `node_modules/.bin/murkwall`, then PATH; a missing configuration or executable blocks.
extern const std::string_view kManagedCommand;

/// Which manager owns the hooks of a repository, and the file the gate goes into.
struct ManagerSetup {
  HookManager manager = HookManager::Git;
  /// husky: the folder of the tracked hook files (`.husky`); lefthook, pre-commit and
  /// simple-git-hooks: the configuration file (for simple-git-hooks, package.json when its
  /// configuration is an entry there); git: empty.
  std::filesystem::path target;
  /// lefthook: a configuration the installer does not edit (TOML, JSON), or none found although
  /// the hook is lefthook's; simple-git-hooks: one written in JavaScript, or none found.
  bool editable = true;
};

/// Detects the manager from the hooks directory (`hooks_dir`, as git runs hooks from it) and the
/// work-tree root. husky 9: the hooks directory is husky's generated `_` folder (it holds `h`).
/// lefthook: a lefthook configuration at the root, or a pre-commit hook that calls lefthook.
/// pre-commit: `.pre-commit-config.yaml` at the root, or a hook the framework generated.
/// simple-git-hooks: one of its configuration files at the root, a `simple-git-hooks` entry in the
/// root's package.json, or a hook it generated.
ManagerSetup detect_hook_manager(const std::filesystem::path& hooks_dir, const std::filesystem::path& work_tree);

/// Whether `hook_text` is a hook file the manager generated (and rewrites on its next install).
bool generated_by(HookManager manager, std::string_view hook_text);

/// lefthook configuration text with a `murkwall` command (between marker comments) under the
/// `commands` of each hook in `hooks`; earlier marked commands are removed first, so installing
/// again changes nothing. A hook that already has a `murkwall` command of the user's keeps it. The
/// error (a reason, no prefix) when the text has a shape the installer does not edit safely.
util::Result<std::string> lefthook_config_with_gate(const std::string& text, const std::vector<std::string>& hooks);

/// `.pre-commit-config.yaml` text with a local `murkwall` hook (between marker comments) at the end
/// of `repos`; earlier marked entries are removed first. A configuration that already names a hook
/// `murkwall` (this repository's manifest) is left as it is. Errors as above.
util::Result<std::string> precommit_config_with_gate(const std::string& text);

/// simple-git-hooks configuration text (the root's package.json when `in_package_json`, else a JSON
/// file of its own) whose command for each hook in `hooks` ends with the gate's hook block, as a
/// plain git hook does; a hook without a command gets the block alone, so that simple-git-hooks
/// keeps writing it. Earlier blocks are removed first. Everything else stays byte for byte: the
/// error (a reason, no prefix) when the text is not such JSON or would not be written back as it is.
util::Result<std::string> simple_git_hooks_config_with_gate(const std::string& text, bool in_package_json,
                                                            const std::vector<std::string>& hooks);

/// What to add by hand when the file cannot be edited safely: the YAML (JSON for simple-git-hooks)
/// of the functions above.
std::string lefthook_snippet(const std::vector<std::string>& hooks);
std::string precommit_snippet();
std::string simple_git_hooks_snippet(const std::vector<std::string>& hooks);

}  // namespace murkwall::install
