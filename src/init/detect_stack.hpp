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
  /// Unique, sorted; ["src"] when nothing was found. Found, first that gives any: in each workspace
  /// package and then in the project itself, what its tsconfig.json declares (`include`, `files`,
  /// `rootDir`), its "src" folders, the folders its package.json entry points name, a "source" or
  /// "lib" folder. Test folders are never roots.
  std::vector<std::string> roots;
  bool roots_defaulted = false;    ///< set when `roots` was defaulted
  std::vector<std::string> exts;   ///< in tracked-extension order; never empty
  /// The fixed names, build folders present in the project, and the output folders its tsconfig
  /// `outDir` and package.json entry points name (unless a folder of that name holds source).
  std::vector<std::string> skip_dirs;
  /// Globs of the test files the source rules leave alone (`testFiles`).
  std::vector<std::string> test_files;
  /// The checkers to enable: a JSON object from checker name to `true` or a settings object. Its
  /// members iterate in ascending name order.
  std::shared_ptr<const nlohmann::json> checkers;
  ConventionSources convention_sources;

  /// The checker names in ascending order.
  std::vector<std::string> checker_names() const;
};

/// The extensions counted, in the order `exts` lists them.
inline constexpr std::string_view kTrackedExtensions[] = {".ts", ".tsx", ".astro", ".js", ".jsx", ".vue", ".svelte"};

/// Folder names that hold tests: never source roots.
inline constexpr std::string_view kTestDirNames[] = {"__tests__", "test", "tests"};

/// The `testFiles` a fresh configuration gets: test folders and the usual test file names
/// (unit tests, specs and type tests).
inline constexpr std::string_view kTestFileGlobs[] = {"**/__tests__/**", "**/test/**", "**/tests/**",
                                                      "**/*.test.*",     "**/*.spec.*", "**/*.test-d.ts"};

/// True for the directory names every detection walk stays out of: "dist", ".next", ".astro",
/// ".open-next", ".worktrees" and "node_modules" (case-sensitive).
bool is_skipped_dir(std::string_view name);

/// Inspects the project at `project_root`. Writes nothing, prints nothing, never fails. The
/// program's own configuration directory (".murkwall") is never reported as a source root.
DetectedStack detect_stack(const std::filesystem::path& project_root);

}  // namespace murkwall::init
