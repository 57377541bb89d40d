#pragma once
// Git hook managers that own a repository's hook files: husky (its generated `_` folder runs the
// tracked `.husky/<hook>` files), lefthook and the pre-commit framework (their generated hooks run
// the commands of a YAML configuration and are rewritten by `lefthook install` / `pre-commit
// install`). The gate goes where each manager keeps commands, so that it survives the manager's own
// reinstalls and never runs after a line that ends the hook.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::install {

enum class HookManager { Git, Husky, Lefthook, PreCommit };

/// "git", "husky", "lefthook" or "pre-commit".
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
  /// husky: the folder of the tracked hook files (`.husky`); lefthook and pre-commit: the
  /// configuration file; git: empty.
  std::filesystem::path target;
  /// lefthook: a configuration the installer does not edit (TOML, JSON), or none found although
  /// the hook is lefthook's.
  bool editable = true;
};

/// Detects the manager from the hooks directory (`hooks_dir`, as git runs hooks from it) and the
/// work-tree root. husky 9: the hooks directory is husky's generated `_` folder (it holds `h`).
/// lefthook: a lefthook configuration at the root, or a pre-commit hook that calls lefthook.
/// pre-commit: `.pre-commit-config.yaml` at the root, or a hook the framework generated.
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

/// What to add by hand when the file cannot be edited safely: the YAML of the two functions above.
std::string lefthook_snippet(const std::vector<std::string>& hooks);
std::string precommit_snippet();

}  // namespace murkwall::install
