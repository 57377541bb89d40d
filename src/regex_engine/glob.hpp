#pragma once
// Path globs of regex rules: "*", "**", "**/" are wildcards; everything else is literal except "?".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::regex_engine {

/// The anchored regular-expression text for one glob.
std::string glob_to_regex(std::string_view glob);

/// True when at least one glob matches the whole path (globs tried in order). A glob that fails
/// to compile never matches. An empty list gives false. Compiled globs are cached process-wide
/// (thread-safe), so calling this for every file and rule costs no recompilation.
bool glob_matches_any(std::string_view path, const std::vector<std::string>& globs);

/// Whether a rule with these include and exclude lists scans `path`: a present, non-empty include
/// list must match, and then no exclude glob may match (exclusion wins).
bool globs_admit_path(std::string_view path, const std::optional<std::vector<std::string>>& include_globs,
                      const std::optional<std::vector<std::string>>& exclude_globs);

}  // namespace murkwall::regex_engine
