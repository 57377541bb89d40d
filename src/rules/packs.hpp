#pragma once
// Rule pack resolution: built-in and project packs into one validated rule list.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pattern.hpp"
#include "util/result.hpp"

namespace murkwall::rules {

/// The value of one `ux` entry, reduced to what resolution distinguishes.
struct UxSetting {
  enum class Kind { Boolean, String, Other };
  Kind kind = Kind::Other;
  bool flag = false;
  std::string text;
};

/// The configuration keys that choose rule packs, as written (paths not yet resolved).
struct PackSelection {
  std::optional<std::vector<std::string>> baseline;
  std::optional<std::vector<std::string>> stack;
  std::optional<std::vector<std::string>> rules;
  std::optional<std::string> ast_rules;
  std::optional<std::string> fixtures;
  std::map<std::string, UxSetting> ux;  ///< ascending key order
};

/// What resolution yields for the loaded configuration.
struct ResolvedPacks {
  std::vector<Pattern> patterns;                          ///< de-duplicated by id, in resolution order
  std::map<std::string, std::string> ux_ast_severity;     ///< AST rule id -> severity
  std::vector<std::filesystem::path> ast_rule_dirs;
  std::vector<std::filesystem::path> fixture_dirs;
};

/// Resolves the `baseline`, `stack`, `rules` and `ux` keys. The first problem ends resolution with
/// its message (which begins with "murkwall:").
util::Result<ResolvedPacks> resolve_packs(const PackSelection& raw, const std::filesystem::path& config_dir,
                                          const std::filesystem::path& engine_root);

/// Checks the required fields and test-compiles the pattern.
util::Status validate_pattern(const Pattern& pattern);

}  // namespace murkwall::rules
