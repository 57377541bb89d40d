#pragma once
// The built-in catalogue as ready tables: the pack texts, read and checked when the program is
// built (tools/catalogue_tables), so that a run neither parses nor validates them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "rules/pattern.hpp"

namespace murkwall::rules::detail {

/// An optional list of texts: `present` is false where the key was absent.
struct TextList {
  bool present = false;
  std::span<const std::string_view> items;
};

/// One rule as its pack text holds it; optional texts are empty when absent.
struct RuleRecord {
  std::string_view id, title, severity, pattern, resolution, description, category, flags;
  bool has_canary = false;
  std::string_view canary;
  std::span<const std::string_view> negative_canary;
  TextList include_globs;
  TextList exclude_globs;
  uint32_t min_files = 1;
  bool scan_test_files = false;
};

struct PackRecord {
  std::string_view name;
  std::span<const RuleRecord> rules;
};

struct UxRecord {
  std::string_view name;
  std::string_view default_severity;
  std::span<const std::string_view> ast_ids;
  std::span<const RuleRecord> regex;
};

/// The three documents, each in ascending byte order of name (the order a parsed document has).
struct CatalogueTables {
  std::span<const PackRecord> baseline;
  std::span<const PackRecord> stack;
  std::span<const UxRecord> ux;
};

/// Defined in the source generated at build time. Every rule in it has a non-empty id, severity,
/// pattern and resolution, and its pattern compiles.
const CatalogueTables& catalogue_tables();

/// The rule record as the `Pattern` that parsing its text gives.
Pattern to_pattern(const RuleRecord& record);

}  // namespace murkwall::rules::detail
