#pragma once
// What a project's own files say about its layout: tsconfig.json (JSON with comments and trailing
// commas), package.json entry points and workspaces, and pnpm-workspace.yaml. Readers of outside
// text: every one is tolerant and gives "nothing declared" for anything it cannot read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murkwall::init {

/// `text` as JSON after dropping "//" and "/* */" comments and the commas that directly precede a
/// closing "}" or "]" (the dialect of tsconfig.json); nothing when it still does not parse.
std::optional<nlohmann::json> parse_jsonc(std::string_view text);

/// A project-relative path as "/"-separated text without "./" pieces, empty pieces or a trailing
/// "/" ("." and "./" give ""); nothing for an absolute path or one with a ".." piece, which would
/// leave the project.
std::optional<std::string> normalise_relative(std::string_view text);

/// The path pieces of a tsconfig `include`/`files` entry before its first wildcard ("*", "?",
/// "[" or "{"), normalised; `wildcard` says whether the entry had one ("src/**/*" gives "src" with
/// a wildcard, "source" gives "source" without). Nothing for an entry outside the project.
struct IncludePrefix {
  std::string path;
  bool wildcard = false;
};
std::optional<IncludePrefix> include_prefix(std::string_view entry);

/// What a tsconfig.json declares about sources and output.
struct TsconfigLayout {
  std::vector<IncludePrefix> includes;  ///< `include` and `files` entries, in that order
  std::optional<std::string> root_dir;  ///< compilerOptions.rootDir, normalised ("" for the project)
  std::optional<std::string> out_dir;   ///< compilerOptions.outDir, normalised
};
TsconfigLayout tsconfig_layout(const nlohmann::json& tsconfig);

/// The first folder of every path package.json's entry points name (`main`, `module`, `types`,
/// `typings`, `browser` and every string inside `exports`), each once, in that order.
/// Entry points directly in the package folder name no folder.
std::vector<std::string> package_entry_dirs(const nlohmann::json& package);

/// The workspace patterns of package.json: `workspaces` as an array, or its `packages` array.
std::vector<std::string> package_workspace_patterns(const nlohmann::json& package);

/// The entries of the top-level `packages` list of a pnpm-workspace.yaml text, block ("- a/*") or
/// flow ("[a/*, b]") style, with quotes and trailing comments removed. Exclusions ("!…") are left
/// out.
std::vector<std::string> pnpm_workspace_patterns(std::string_view yaml);

}  // namespace murkwall::init
