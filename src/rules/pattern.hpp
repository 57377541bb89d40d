#pragma once
// One regex rule of a rule pack, and one built-in UX sub-module.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murkwall::rules {

/// A regex rule as read from a rule pack document. Optional text keys are empty when absent.
struct Pattern {
  std::string id;
  std::string title;
  std::string severity;
  std::string pattern;
  std::string resolution;
  std::string description;
  std::string category;
  std::string flags;
  std::optional<std::string> canary;
  std::vector<std::string> negative_canary;
  std::optional<std::vector<std::string>> include_globs;
  std::optional<std::vector<std::string>> exclude_globs;
  uint32_t min_files = 1;
  bool scan_test_files = false;
};

/// One built-in UX sub-module: regex rules plus the AST rule ids it switches on.
struct UxPack {
  std::string default_severity;    ///< used when the sub-module is switched on with `true`
  std::vector<std::string> ast_ids;  ///< ids of AST rules under the engine's "rules/ux/ast"
  std::vector<Pattern> regex;
};

}  // namespace murkwall::rules
