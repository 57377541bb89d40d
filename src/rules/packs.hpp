#pragma once
// Rule pack resolution: built-in and project packs into one validated rule list.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/raw_config.hpp"
#include "rules/pattern.hpp"
#include "util/result.hpp"

namespace murkwall::rules {

/// What resolution yields for the loaded configuration.
struct ResolvedPacks {
  std::vector<Pattern> patterns;                          ///< de-duplicated by id, in resolution order
  std::map<std::string, std::string> ux_ast_severity;     ///< AST rule id -> severity
  std::vector<std::filesystem::path> ast_rule_dirs;
  std::vector<std::filesystem::path> fixture_dirs;
};

/// Resolves the `baseline`, `stack`, `rules` and `ux` keys. The first problem ends resolution with
/// its message (which begins with "murkwall:").
util::Result<ResolvedPacks> resolve_packs(const config::RawConfig& raw, const std::filesystem::path& config_dir,
                                          const std::filesystem::path& engine_root);

/// Checks the required fields and test-compiles the pattern.
util::Status validate_pattern(const Pattern& pattern);

}  // namespace murkwall::rules
