#pragma once
// Read-only inspection of a project directory: the values `init` writes into a fresh configuration.
// Every probe is tolerant: what is missing or unreadable contributes nothing, and detection never
// fails.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murkwall::init {

/// Agent convention files found in the project, each list of relative "/"-separated paths sorted
/// by byte order.
struct ConventionSources {
  std::vector<std::string> claude_md;       ///< "CLAUDE.md" files at most three levels down
  std::vector<std::string> skills;          ///< every non-directory under ".claude/skills"
  std::vector<std::string> agents;          ///< every non-directory under ".claude/agents"
  std::vector<std::string> commands;        ///< every non-directory under ".claude/commands"
  std::vector<std::string> editor_rules;    ///< ".cursorrules", ".windsurfrules", ".clinerules"
  std::vector<std::string> knowledge_docs;  ///< ".project_knowledge.md", "AGENTS.md"
};

/// What detection found.
struct DetectedStack {
  std::vector<std::string> roots;  ///< unique, sorted; ["src"] when nothing was found
  bool roots_defaulted = false;    ///< set when `roots` was defaulted
  std::vector<std::string> exts;   ///< in tracked-extension order; never empty
  std::vector<std::string> skip_dirs;
  /// The checkers to enable: a JSON object from checker name to `true` or a settings object. Its
  /// members iterate in ascending name order.
  std::shared_ptr<const nlohmann::json> checkers;
  ConventionSources convention_sources;

  /// The checker names in ascending order.
  std::vector<std::string> checker_names() const;
};

/// The extensions counted, in the order `exts` lists them.
inline constexpr std::string_view kTrackedExtensions[] = {".ts", ".tsx", ".astro", ".js", ".jsx", ".vue", ".svelte"};

/// True for the directory names every detection walk stays out of: "dist", ".next", ".astro",
/// ".open-next", ".worktrees" and "node_modules" (case-sensitive).
bool is_skipped_dir(std::string_view name);

/// Inspects the project at `project_root`. Writes nothing, prints nothing, never fails. The
/// program's own configuration directory (".murkwall") is never reported as a source root.
DetectedStack detect_stack(const std::filesystem::path& project_root);

}  // namespace murkwall::init
