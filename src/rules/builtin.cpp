/*
 * Builds the built-in rule documents from the ready tables that detail::catalogue_tables()
 * returns: each public function picks the baseline, stack or ux table and copies either every
 * entry or only those whose name is in a caller's list. Table records hold views, so to_pattern
 * and the helpers copy every text into owning Pattern and UxPack values. Name selection is a
 * linear search of the list per record, so names the table lacks are simply never looked up.
 */
#include "rules/builtin.hpp"

#include <algorithm>

#include "rules/builtin_tables.hpp"

namespace murkwall::rules {

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

// Keeps an absent list absent rather than turning it into an empty vector, so the glob check can
// still tell "no list" from "a present, empty list".
std::optional<std::vector<std::string>> to_strings(const detail::TextList& list) {
  if (!list.present) return std::nullopt;
  return to_strings(list.items);
}

std::vector<Pattern> to_patterns(std::span<const detail::RuleRecord> records) {
  std::vector<Pattern> out;
  out.reserve(records.size());
  for (const detail::RuleRecord& record : records) out.push_back(detail::to_pattern(record));
  return out;
}

// A null list selects everything, while a present but empty list selects nothing.
bool selected(std::string_view name, const std::vector<std::string>* names) {
  return names == nullptr || std::find(names->begin(), names->end(), name) != names->end();
}

/// The packs of `table` named in `names` (every pack without `names`).
PackDocument packs_of(std::span<const detail::PackRecord> table, const std::vector<std::string>* names) {
  PackDocument doc;
  for (const detail::PackRecord& pack : table) {
    if (selected(pack.name, names)) doc.emplace(std::string(pack.name), to_patterns(pack.rules));
  }
  return doc;
}

UxDocument modules_of(std::span<const detail::UxRecord> table, const std::vector<std::string>* names) {
  UxDocument doc;
  for (const detail::UxRecord& module : table) {
    if (!selected(module.name, names)) continue;
    doc.emplace(std::string(module.name),
                UxPack{std::string(module.default_severity), to_strings(module.ast_ids), to_patterns(module.regex)});
  }
  return doc;
}

template <typename Record>
std::vector<std::string> names_of(std::span<const Record> table) {
  std::vector<std::string> names;
  for (const Record& record : table) names.emplace_back(record.name);
  return names;
}

}  // namespace

// Copies field by field from the record's views into owned strings; the glob and negative-canary
// lists keep their present-or-absent state through to_strings.
Pattern detail::to_pattern(const RuleRecord& record) {
  Pattern p;
  p.id = record.id;
  p.title = record.title;
  p.severity = record.severity;
  p.pattern = record.pattern;
  p.resolution = record.resolution;
  p.description = record.description;
  p.category = record.category;
  p.flags = record.flags;
  // Without has_canary the canary keeps Pattern's default instead of becoming an empty string.
  if (record.has_canary) p.canary = std::string(record.canary);
  p.negative_canary = to_strings(record.negative_canary);
  p.include_globs = to_strings(record.include_globs);
  p.exclude_globs = to_strings(record.exclude_globs);
  p.min_files = record.min_files;
  p.scan_test_files = record.scan_test_files;
  return p;
}

PackDocument builtin_baseline_packs() { return packs_of(detail::catalogue_tables().baseline, nullptr); }
PackDocument builtin_stack_packs() { return packs_of(detail::catalogue_tables().stack, nullptr); }
UxDocument builtin_ux_modules() { return modules_of(detail::catalogue_tables().ux, nullptr); }

PackDocument builtin_baseline_packs(const std::vector<std::string>& names) {
  return packs_of(detail::catalogue_tables().baseline, &names);
}
PackDocument builtin_stack_packs(const std::vector<std::string>& names) {
  return packs_of(detail::catalogue_tables().stack, &names);
}
UxDocument builtin_ux_modules(const std::vector<std::string>& names) {
  return modules_of(detail::catalogue_tables().ux, &names);
}

// Names come back in table order.
std::vector<std::string> builtin_baseline_pack_names() { return names_of(detail::catalogue_tables().baseline); }
std::vector<std::string> builtin_stack_pack_names() { return names_of(detail::catalogue_tables().stack); }
std::vector<std::string> builtin_ux_module_names() { return names_of(detail::catalogue_tables().ux); }

}  // namespace murkwall::rules
