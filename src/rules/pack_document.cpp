/*
 * Turns a pack document's JSON text into a `PackDocument` or a `UxDocument`. Each public parser
 * parses the text once, requires an object at the root and reads each top-level value. In a pack
 * document that value is a rule list read through `read_pattern_list`; in the UX document it is a
 * sub-module object read through `read_ux_pack`, which reads its `regex` list the same way. Each
 * rule goes through `read_pattern`, where every field read yields a `Result` and `take` stops the
 * chain at the first failure, so only one error is reported. Optional keys that are absent get
 * fixed defaults.
 */
#include "rules/pack_document.hpp"

#include <nlohmann/json.hpp>

#include "util/json.hpp"

namespace murkwall::rules {

using nlohmann::json;
using util::JsonDocument;
using util::JsonObject;
using util::make_error;
using util::Result;

namespace {

/// Copies a successful read into `out`; false (with `error` set) on failure.
template <typename T, typename Out>
bool take(Result<T> read, Out& out, std::string& error) {
  // On failure `out` is left untouched and the reader's message is kept for the caller.
  if (!read) {
    error = read.error();
    return false;
  }
  out = std::move(read).value();
  return true;
}

// Keys are read in this fixed order and `&&` stops at the first failed `take`, so with both `id`
// and `severity` wrong only the `id` error is returned.
Result<Pattern> read_pattern(const JsonDocument& doc, const json& value) {
  MURKWALL_TRY_ASSIGN(auto object, JsonObject::of(doc, value));
  const JsonObject& rule = object;

  Pattern p;
  std::optional<std::string> title, description, category, flags;
  std::optional<std::vector<std::string>> negative;
  std::optional<uint32_t> min_files;
  std::optional<bool> scan_tests;
  std::string error;
  const bool ok = take(rule.required_string("id"), p.id, error) &&
                  take(rule.optional_string("title"), title, error) &&
                  take(rule.required_string("severity"), p.severity, error) &&
                  take(rule.required_string("pattern"), p.pattern, error) &&
                  take(rule.required_string("resolution"), p.resolution, error) &&
                  take(rule.optional_string("description"), description, error) &&
                  take(rule.optional_string("category"), category, error) &&
                  take(rule.optional_string("flags"), flags, error) &&
                  take(rule.optional_string("canary"), p.canary, error) &&
                  take(rule.optional_string_array("negativeCanary"), negative, error) &&
                  take(rule.optional_string_array("includeGlobs"), p.include_globs, error) &&
                  take(rule.optional_string_array("excludeGlobs"), p.exclude_globs, error) &&
                  take(rule.optional_u32("minFiles"), min_files, error) &&
                  take(rule.optional_bool("scanTestFiles"), scan_tests, error);
  if (!ok) return make_error(error);
  // Absent optional texts become empty strings, `minFiles` becomes 1 and `scanTestFiles` false.
  // `canary` and the glob lists keep their optional form.
  p.title = title.value_or("");
  p.description = description.value_or("");
  p.category = category.value_or("");
  p.flags = flags.value_or("");
  p.negative_canary = negative.value_or(std::vector<std::string>{});
  p.min_files = min_files.value_or(1);
  p.scan_test_files = scan_tests.value_or(false);
  return p;
}

Result<std::vector<Pattern>> read_pattern_list(const JsonDocument& doc, const json& value, std::string_view field) {
  MURKWALL_TRY(doc.expect_array(value, field));
  std::vector<Pattern> rules;
  rules.reserve(value.size());
  // `expect_array` has already passed, so `size()` above is the element count; the first bad
  // element ends the whole list.
  for (const json& element : value) {
    MURKWALL_TRY_ASSIGN(auto rule, read_pattern(doc, element));
    rules.push_back(std::move(rule));
  }
  return rules;
}

Result<UxPack> read_ux_pack(const JsonDocument& doc, const json& value, std::string_view name) {
  MURKWALL_TRY_ASSIGN(auto object, JsonObject::of(doc, value, name));
  UxPack pack;
  std::string error;
  const json* regex = nullptr;
  // `regex` is dereferenced only after `require` succeeded, because `&&` skips the later steps
  // once one fails; `"regex"` names the key in errors.
  const bool ok = take(object.required_string("defaultSeverity"), pack.default_severity, error) &&
                  take(object.required_string_array("astIds"), pack.ast_ids, error) &&
                  take(object.require("regex"), regex, error) &&
                  take(read_pattern_list(doc, *regex, "regex"), pack.regex, error);
  if (!ok) return make_error(error);
  return pack;
}

}  // namespace

Result<PackDocument> parse_pack_document(std::string_view text) {
  MURKWALL_TRY_ASSIGN(auto doc, util::parse_json_document(text));
  const json& root = doc.root();
  MURKWALL_TRY(doc.expect_object(root));
  PackDocument packs;
  // Packs end up in the map's ascending byte order of name, whatever their order in the text; the
  // first pack with a bad rule ends the parse.
  for (const auto& [name, rules] : root.items()) {
    MURKWALL_TRY_ASSIGN(auto list, read_pattern_list(doc, rules, name));
    packs.emplace(name, std::move(list));
  }
  return packs;
}

Result<UxDocument> parse_ux_document(std::string_view text) {
  MURKWALL_TRY_ASSIGN(auto doc, util::parse_json_document(text));
  const json& root = doc.root();
  MURKWALL_TRY(doc.expect_object(root));
  UxDocument modules;
  for (const auto& [name, value] : root.items()) {
    MURKWALL_TRY_ASSIGN(auto pack, read_ux_pack(doc, value, name));
    modules.emplace(name, std::move(pack));
  }
  return modules;
}

}  // namespace murkwall::rules
