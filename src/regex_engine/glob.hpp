#pragma once
// Path globs of regex rules: "*", "**", "**/" are wildcards; everything else is literal except "?".
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::regex_engine {

/// The anchored regular-expression text for one glob.
std::string glob_to_regex(std::string_view glob);

/// True when at least one glob matches the whole path (globs tried in order). A glob that fails
/// to compile never matches. An empty list gives false.
bool glob_matches_any(std::string_view path, const std::vector<std::string>& globs);

}  // namespace murkwall::regex_engine
