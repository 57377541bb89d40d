#pragma once
// Where a project keeps its tools and its TypeScript projects, as the checkers need to know: the
// tools of node_modules/.bin (a linked worktree without its own install uses the main checkout's),
// and the tsconfigs that cover the files of a run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::checkers {

namespace fs = std::filesystem;

/// The main checkout of the repository whose working tree is `work_tree`, when that is another
/// directory (`work_tree` is a linked worktree); nothing otherwise or when git cannot say.
std::optional<fs::path> main_checkout(const fs::path& work_tree);

/// node_modules/.bin/<name> of the working tree, or else of the main checkout when the working
/// tree is a linked worktree (which has no install of its own until someone runs one there).
std::optional<fs::path> project_tool(const fs::path& work_tree, std::string_view name);

/// The nearest tsconfig.json at or above the directory of repository-relative `file`, inside
/// `root` (the root's own included); nothing when there is none.
std::optional<std::string> nearest_tsconfig(const fs::path& root, std::string_view file);

/// The tsconfigs a run checks: for each changed (gated) file, whatever its extension, the listed
/// tsconfig whose directory is the deepest one holding the file, or the nearest tsconfig.json
/// when that is deeper or no listed one holds it; each once, listed ones in list order first.
/// Without changed files (a full scan), or when no tsconfig holds any of them: the listed ones.
std::vector<std::string> tsconfigs_for(const fs::path& root, const std::vector<std::string>& listed,
                                       const std::optional<std::vector<std::string>>& changed_files);

/// True for a path the TypeScript compiler reads as source (.ts, .tsx, .mts, .cts).
bool is_typescript_source(std::string_view path);

}  // namespace murkwall::checkers
