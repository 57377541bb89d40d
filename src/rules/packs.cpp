#include "rules/packs.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "rules/builtin_tables.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::rules {

namespace fs = std::filesystem;
using util::make_error;
using util::Result;
using util::Status;

namespace {

/// The required fields of `pattern`, the checks of `validate_pattern` before its compilation.
Status validate_fields(const Pattern& pattern) {
  const auto missing = [&](std::string_view field) {
    return make_error(fmt::format("murkwall: rule missing \"{}\" (id={})", field, pattern.id.empty() ? "?" : pattern.id));
  };
  if (pattern.id.empty()) return missing("id");
  if (pattern.severity.empty()) return missing("severity");
  if (pattern.pattern.empty()) return missing("pattern");
  if (pattern.resolution.empty()) return missing("resolution");
  return util::ok_status();
}

/// A configured path: absolute as given, relative joined onto `base`, "." components dropped.
fs::path configured_path(const fs::path& base, const std::string& entry) {
  fs::path out;
  for (const fs::path& part : util::join_path(base, entry)) {
    if (part != ".") out /= part;
  }
  return out.empty() ? fs::path(".") : out;
}

/// The record named `name` in `table` (in ascending byte order of name), or null.
template <typename Record>
const Record* find_record(std::span<const Record> table, std::string_view name) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const Record& record, std::string_view want) { return record.name < want; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

/// Appends a built-in pack's rules for each selected name, or fails on an unknown name; `known`
/// lists every name, for the error. Each selected rule is copied out of the ready tables once. The
/// build compiled every built-in pattern (a pattern that does not compile fails it), so only the
/// fields are checked here.
Status collect_builtin(const std::optional<std::vector<std::string>>& selected,
                       std::span<const detail::PackRecord> table, std::vector<std::string> (*known)(),
                       std::string_view kind, std::vector<Pattern>& collected) {
  if (!selected) return util::ok_status();
  for (const std::string& name : *selected) {
    const detail::PackRecord* pack = find_record(table, name);
    if (pack == nullptr) {
      return make_error(
          fmt::format("murkwall: unknown {} pack \"{}\" (known: {})", kind, name, util::join(known(), ", ")));
    }
    for (const detail::RuleRecord& record : pack->rules) {
      Pattern rule = detail::to_pattern(record);
      if (auto valid = validate_fields(rule); !valid) {
        return make_error(fmt::format("{} (from {}:{})", valid.error(), kind, name));
      }
      collected.push_back(std::move(rule));
    }
  }
  return util::ok_status();
}

Status collect_project(const std::optional<std::vector<std::string>>& files, const fs::path& config_dir,
                       std::vector<Pattern>& collected) {
  if (!files) return util::ok_status();
  for (const std::string& entry : *files) {
    const fs::path path = configured_path(config_dir, entry);
    const std::string shown = util::path_text(path);
    auto text = util::read_file(path);
    if (!text) return make_error(fmt::format("murkwall: cannot read project rule pack \"{}\": {}", shown, text.error()));
    if (!util::is_valid_utf8(*text)) {
      return make_error(fmt::format("murkwall: cannot read project rule pack \"{}\": stream did not contain valid UTF-8",
                                    shown));
    }
    auto packs = parse_pack_document(*text);
    if (!packs) return make_error(fmt::format("murkwall: invalid project rule pack \"{}\": {}", shown, packs.error()));
    for (auto& [name, rules] : *packs) {
      for (Pattern& rule : rules) {
        if (auto valid = validate_pattern(rule); !valid) {
          return make_error(fmt::format("{} (from project:{} in {})", valid.error(), name, shown));
        }
        collected.push_back(std::move(rule));
      }
    }
  }
  return util::ok_status();
}

/// The severity a `ux` value switches a sub-module on with, or nothing when it switches it off.
std::optional<std::string> ux_severity(const UxSetting& setting, std::string_view default_severity) {
  using Kind = UxSetting::Kind;
  if (setting.kind == Kind::Boolean) return setting.flag ? std::optional(std::string(default_severity)) : std::nullopt;
  if (setting.kind != Kind::String) return std::nullopt;
  if (setting.text == "advisory" || setting.text == "report") return std::string("medium");
  return setting.text;
}

/// Appends the enabled UX sub-modules' rules and fills the AST severity map. Sets `ast_in_use`
/// when an enabled sub-module names at least one AST rule.
Status collect_ux(const std::map<std::string, UxSetting>& settings, std::span<const detail::UxRecord> modules,
                  std::vector<Pattern>& collected, std::map<std::string, std::string>& ast_severity,
                  bool& ast_in_use) {
  for (const auto& [name, setting] : settings) {
    // Checked before the value, so a misspelt key fails even when it would switch nothing on.
    const detail::UxRecord* module = find_record(modules, name);
    if (module == nullptr) {
      return make_error(fmt::format("murkwall: unknown ux sub-module \"{}\" (known: {})", name,
                                    util::join(builtin_ux_module_names(), ", ")));
    }
    const std::optional<std::string> severity = ux_severity(setting, module->default_severity);
    if (!severity) continue;
    for (const detail::RuleRecord& record : module->regex) {
      Pattern rule = detail::to_pattern(record);
      rule.severity = *severity;
      // The derived severity is the only field that can differ from the checked built-in rule.
      if (auto valid = validate_fields(rule); !valid) {
        return make_error(fmt::format("{} (from ux:{})", valid.error(), name));
      }
      collected.push_back(std::move(rule));
    }
    for (const std::string_view id : module->ast_ids) {
      ast_severity[std::string(id)] = *severity;
      ast_in_use = true;
    }
  }
  return util::ok_status();
}

/// How many rules the selected built-in packs and sub-modules hold (unknown names count none).
size_t selected_rule_count(const PackSelection& raw, const detail::CatalogueTables& tables) {
  size_t count = 0;
  const auto add = [&](const std::optional<std::vector<std::string>>& names, std::span<const detail::PackRecord> table) {
    for (const std::string& name : names.value_or(std::vector<std::string>{})) {
      if (const auto* pack = find_record(table, name)) count += pack->rules.size();
    }
  };
  add(raw.baseline, tables.baseline);
  add(raw.stack, tables.stack);
  for (const auto& entry : raw.ux) {
    if (const auto* module = find_record(tables.ux, entry.first)) count += module->regex.size();
  }
  return count;
}

/// One rule per id: the first occurrence keeps its place, the last one's content wins.
std::vector<Pattern> fold_by_id(std::vector<Pattern> collected) {
  // Per distinct id, in order of first occurrence, the index of its last occurrence.
  std::vector<size_t> last;
  {
    std::unordered_map<std::string_view, size_t> slot;
    slot.reserve(collected.size());
    for (size_t i = 0; i < collected.size(); ++i) {
      const auto [at, inserted] = slot.emplace(collected[i].id, last.size());
      if (inserted) {
        last.push_back(i);
      } else {
        last[at->second] = i;
      }
    }
  }
  if (last.size() == collected.size()) return collected;  // no id repeats
  std::vector<Pattern> out;
  out.reserve(last.size());
  for (const size_t i : last) out.push_back(std::move(collected[i]));
  return out;
}

}  // namespace

Status validate_pattern(const Pattern& pattern) {
  MURKWALL_TRY(validate_fields(pattern));
  auto compiled = regex_engine::compile_rule_pattern(pattern.pattern, pattern.flags);
  if (!compiled) return make_error(fmt::format("murkwall: bad regex: {}", compiled.error()));
  return util::ok_status();
}

Result<ResolvedPacks> resolve_packs(const PackSelection& raw, const fs::path& config_dir,
                                    const fs::path& engine_root) {
  // Only the selected rules of the built-in catalogue are copied out of its tables.
  const detail::CatalogueTables& tables = detail::catalogue_tables();
  std::vector<Pattern> collected;
  collected.reserve(selected_rule_count(raw, tables));
  MURKWALL_TRY(collect_builtin(raw.baseline, tables.baseline, builtin_baseline_pack_names, "baseline", collected));
  MURKWALL_TRY(collect_builtin(raw.stack, tables.stack, builtin_stack_pack_names, "stack", collected));
  MURKWALL_TRY(collect_project(raw.rules, config_dir, collected));

  ResolvedPacks out;
  bool ux_ast_in_use = false;
  MURKWALL_TRY(collect_ux(raw.ux, tables.ux, collected, out.ux_ast_severity, ux_ast_in_use));
  out.patterns = fold_by_id(std::move(collected));

  out.ast_rule_dirs.push_back(engine_root / "rules" / "baseline" / "ast");
  if (raw.ast_rules) {
    const fs::path project_ast = configured_path(config_dir, *raw.ast_rules);
    if (util::is_dir(project_ast)) out.ast_rule_dirs.push_back(project_ast);
  }
  if (ux_ast_in_use) out.ast_rule_dirs.push_back(engine_root / "rules" / "ux" / "ast");

  out.fixture_dirs.push_back(engine_root / "rules" / "baseline" / "fixtures");
  if (raw.fixtures) out.fixture_dirs.push_back(configured_path(config_dir, *raw.fixtures));
  return out;
}

}  // namespace murkwall::rules
