#pragma once
// What the current text of a file says about its shape, and the small path and date readers the
// audit groups and dates its facts with. Pure functions: nothing here fails or writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::audit {

/// Size of a file: non-blank lines and function markers.
struct FileMeasures {
  uint32_t loc = 0;             ///< lines whose trimmed text is not empty
  uint32_t function_count = 0;  ///< non-overlapping matches of "\bfunction\b|=>" in the whole text
};

/// Top-level declarations of a file and how many of them are exported.
struct ExportSurface {
  uint32_t total = 0;
  uint32_t exported = 0;
};

/// The lines of `text`: split at "\n", one "\r" directly before a "\n" dropped; a final piece after
/// the last "\n" is a line only when it is not empty.
std::vector<std::string_view> text_lines(std::string_view text);

/// `loc` and `function_count` of `text`. Every "=>" counts, in types and comments too.
FileMeasures file_measures(std::string_view text);

/// Lines (untrimmed) that begin with an optionally exported const/let/var/function/async function/
/// class/type/interface/enum declaration; indented declarations do not count.
ExportSurface export_surface(std::string_view text);

/// True when the file has at least one significant line (not blank, not a comment line) and every
/// significant line re-exports from another module ("export * from" or "export { ... } from").
bool is_barrel(std::string_view text);

/// True when "<base>.test.ts" or "<base>.test.tsx" exists below `repo_root`, the base being `path`
/// without its ".tsx", ".ts" or ".astro" ending.
bool has_test_sibling(const std::filesystem::path& repo_root, std::string_view path);

/// The module of `path`: for the first root R (in configured order) that `path` equals or lies
/// below, "R/<first component below R>", or "R/(root)" for files directly in R. Nothing when the
/// path is under no root. Roots are compared exactly as written.
std::optional<std::string> module_key(std::string_view path, const std::vector<std::string>& roots);

/// The last component of the repository root (invalid UTF-8 replaced); "project" when it has none.
std::string project_name(const std::filesystem::path& repo_root);

/// Milliseconds since 1970-01-01T00:00:00 UTC of an ISO date-time such as git's "%cI". The zone
/// offset is not applied (the wall-clock time counts as UTC) and fractions of a second are dropped.
/// Nothing when the text is shorter than 19 characters or a part does not read.
std::optional<double> iso_to_ms(std::string_view text);

}  // namespace murkwall::audit
