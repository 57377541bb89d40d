// Rule pack JSON (project packs and the UX document layout): parse, then validate every rule the
// way pack resolution does, which compiles its pattern and globs.
#include "fuzz_support.hpp"
#include "regex_engine/glob.hpp"
#include "rules/pack_document.hpp"
#include "rules/packs.hpp"

namespace {

void check_rules(const std::vector<murkwall::rules::Pattern>& rules) {
  for (const auto& rule : rules) {
    if (!murkwall::rules::validate_pattern(rule)) continue;
    (void)murkwall::regex_engine::globs_admit_path("src/a.ts", rule.include_globs, rule.exclude_globs);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  if (auto doc = murkwall::rules::parse_pack_document(text)) {
    for (const auto& [name, rules] : *doc) check_rules(rules);
  }
  if (auto ux = murkwall::rules::parse_ux_document(text)) {
    for (const auto& [name, pack] : *ux) check_rules(pack.regex);
  }
  return 0;
}
