#pragma once
// The process's surroundings that commands need, read once by the entry point and passed down:
// nothing below the command line reads HOME or looks for the engine root on its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murkwall::util {

/// The variable a person sets, to the reason, for one commit meant to span many areas of the tree.
inline constexpr std::string_view kAllowDiffShapeVariable = "MURKWALL_ALLOW_DIFF_SHAPE";

/// Where this run lives.
struct Environment {
  /// The home directory: HOME as set (even empty), "/" when unset.
  std::filesystem::path home;
  /// The directory that holds hook scripts, skills, AST rules, fixtures and the in-house scanner
  /// (see `discover_engine_root`).
  std::filesystem::path engine_root;
  /// Where programs named without a directory are looked up in process: PATH as set, or
  /// "/usr/local/bin:/usr/bin:/bin" when unset. (Started programs inherit the process's own PATH.)
  std::string search_path;
  /// Whether reports carry colour: NO_COLOR unset or empty.
  bool colour = true;
  /// MURKWALL_MODEL as set: the agent that incidents of this run are recorded against.
  std::optional<std::string> model = std::nullopt;
  /// `kAllowDiffShapeVariable` as set: a person's reason for letting one commit span many areas.
  std::optional<std::string> allow_diff_shape = std::nullopt;
  /// Whether one of git's variables that move its search for the repository is set (GIT_DIR,
  /// GIT_WORK_TREE, GIT_CEILING_DIRECTORIES, GIT_DISCOVERY_ACROSS_FILESYSTEM): the work tree is
  /// then left to git to find.
  bool git_search_moved = false;
  /// Whether GIT_DIR is set with no GIT_WORK_TREE: git then takes the directory it runs in for the
  /// top of the work tree, and the work tree is found from the git directory instead.
  bool git_dir_without_work_tree = false;
  /// GIT_INDEX_FILE as set: the index git commands of this run's caller use.
  std::optional<std::string> git_index_file = std::nullopt;
  /// CLAUDE_PROJECT_DIR as set: the project an agent runs its hooks for, when its event names none.
  std::optional<std::string> agent_project_dir = std::nullopt;
  /// MURKWALL_BIN as set: the executable the installed git hook runs, when set and not empty.
  std::optional<std::string> murkwall_bin = std::nullopt;
};

/// The environment of this process: HOME, the discovered engine root, PATH and the variables above.
Environment process_environment();

/// MURKWALL_ENGINE_ROOT when set (even empty); else the nearest ancestor of the canonical
/// executable path holding "hooks/session-start.sh"; else the executable's directory; else ".".
/// Never fails.
std::filesystem::path discover_engine_root();

/// The search of `discover_engine_root` from a given executable path, without the variable.
std::filesystem::path engine_root_for_executable(const std::filesystem::path& exe);

}  // namespace murkwall::util
