#pragma once
// The loaded project configuration, read-only after loading.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rules/pattern.hpp"
#include "util/environment.hpp"
#include "util/result.hpp"

namespace murkwall::config {

namespace fs = std::filesystem;

/// The environment variable a person sets, to the reason, for one commit that is meant to span many
/// areas of the tree: the gate lets that commit's diff-shape finding pass with a notice, and the
/// run is recorded as an override.
inline constexpr std::string_view kDiffShapeOverrideVariable = util::kAllowDiffShapeVariable;

/// Blocking severities per gate mode.
struct GateSeverities {
  std::set<std::string> file;
  std::set<std::string> staged;
};

/// Everything a gate-side command needs from the configuration file.
struct ProjectConfig {
  fs::path repo_root;
  fs::path config_dir;
  /// The engine root the configuration was loaded against: the built-in pack directories lie under
  /// it, and checkers look for the engine's own programs there.
  fs::path engine_root;
  /// Where tools named without a directory (ast-grep) are looked up; the process's PATH when unset.
  std::optional<std::string> search_path;
  std::vector<std::string> roots;    ///< as written
  std::vector<fs::path> root_paths;  ///< joined onto the repository root
  std::set<std::string> exts;
  std::set<std::string> skip_dirs;
  /// `testFiles`: globs of repository-relative paths that are tests. The source rules leave them
  /// alone (loading adds them to those rules' exclude globs); a rule meant for tests, one that sets
  /// `scanTestFiles` or names one of these globs among its include globs, still sees them. Empty
  /// when absent.
  std::vector<std::string> test_files;
  std::vector<rules::Pattern> patterns;
  std::map<std::string, std::string> ux_ast_severity;
  std::vector<fs::path> ast_rule_dirs;
  std::set<std::string> ast_disable;
  std::shared_ptr<const nlohmann::json> checkers;  ///< the `checkers` table (an object, maybe empty)
  GateSeverities gate;
  fs::path suppressions;
  std::vector<fs::path> fixture_dirs;
  fs::path baseline_path;
  uint32_t checker_concurrency = 3;
  /// `toolTimeoutSeconds`: how long an external tool (a checker, ast-grep) may run before its
  /// process group is killed; 0 means no limit.
  uint32_t tool_timeout_seconds = 300;
  /// `astMaxFileBytes`: files larger than this are not handed to ast-grep (the regex stage still
  /// reads them).
  uint32_t ast_max_file_bytes = 1024 * 1024;
  /// `blockOnCheckerFailure`: when true, a checker's infrastructure failure in a commit run blocks
  /// the commit (a finding of its own) instead of only being announced. Off by default: fail-open.
  bool block_on_checker_failure = false;
  /// `maxFileBytes`: the largest file the program reads whole (rule packs, suppressions, baseline,
  /// stats logs, checker reports); a larger one is refused with a message naming it and the limit.
  /// 0 means no limit.
  uint32_t max_file_bytes = 256u * 1024 * 1024;
  /// `maxToolOutputBytes`: how much a checker may print before it is stopped as broken; 0 = no cap.
  uint32_t max_tool_output_bytes = 64u * 1024 * 1024;
  /// One line per unknown top-level key, `gate` key or checker id, in file order, e.g.
  /// "unknown configuration key `baselin` — did you mean `baseline`?". Unknown keys are ignored;
  /// a gate run shows these as gate notices so a misspelling does not pass silently.
  std::vector<std::string> notices;
  /// The reason given in `kDiffShapeOverrideVariable` for this run (set and not blank), taken from
  /// the environment record by the loader for this process's own commands.
  std::optional<std::string> diff_shape_override;
  /// The index file a staged run reads (git's GIT_INDEX_FILE for the git processes it starts);
  /// unset: the one git finds (the repository's own, or the caller's GIT_INDEX_FILE). An agent's
  /// commit hook sets it to the scratch index that holds what the command will commit.
  std::optional<fs::path> index_file;
};

/// Loads the configuration file named after `--config`, resolving the built-in packs under
/// `engine_root`. The work tree is found by hand where that gives git's own answer, as for an
/// environment in which none of git's variables moves the search. Errors begin with "murkwall:".
util::Result<ProjectConfig> load_config(const std::string& path, const fs::path& engine_root);

/// The same for a command of this process: the engine root, the search path and the diff-shape
/// override are `env`'s, and the work tree is found by hand where that gives git's own answer
/// (unless `env.git_search_moved`).
util::Result<ProjectConfig> load_config(const std::string& path, const util::Environment& env);

/// The work tree holding `dir` (an existing directory), as `git rev-parse --show-toplevel` answers
/// there: found by hand without starting git where that gives git's own answer, else asked of git
/// (always when `git_search_moved`: GIT_DIR, GIT_WORK_TREE or another variable that moves git's
/// search is set). Nothing when `dir` is in no work tree. The configuration's repository root is
/// this work tree of its directory. With `git_dir_alone` (GIT_DIR set, no GIT_WORK_TREE), where git
/// takes `dir` itself for the top, the work tree the git directory belongs to.
std::optional<fs::path> find_work_tree(const fs::path& dir, bool git_search_moved, bool git_dir_alone = false);

}  // namespace murkwall::config
