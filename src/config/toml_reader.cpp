/*
 * Turns configuration TOML text into a RawConfig. parse_raw_config parses the text with toml++ and
 * turns a parse error into a message with its line and column. read_keys then fills each known key
 * and stops at the first wrongly typed one, after which unknown_key_notices collects notices for
 * keys outside the known lists. The typed readers leave a field unset when its key is absent and
 * fail with type_error's positioned message when it has the wrong type. to_json mirrors any TOML
 * node as JSON, which is how the checkers table is kept and what toml_to_json returns for a whole
 * document.
 */
#include "config/toml_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "config/key_notices.hpp"

namespace murkwall::config {
namespace {

using util::make_error;

std::string type_error(const toml::node& node, std::string_view key, std::string_view expected) {
  const auto& pos = node.source().begin;
  return fmt::format("invalid type for key `{}` at line {}, column {}: expected {}", key, pos.line, pos.column,
                     expected);
}

// key is looked up in table, while display is the name the error shows, such as "gate.file". An
// absent key yields an empty optional, unlike a present empty array, which yields an engaged empty
// vector. A single non-string element fails the whole key, and the error reports that element's
// position.
util::Result<std::optional<std::vector<std::string>>> string_array(const toml::table& table, std::string_view key,
                                                                   std::string_view display) {
  const toml::node* node = table.get(key);
  if (!node) return std::optional<std::vector<std::string>>{};
  const toml::array* arr = node->as_array();
  if (!arr) return make_error(type_error(*node, display, "an array of strings"));
  std::vector<std::string> items;
  for (const toml::node& item : *arr) {
    const auto* s = item.as_string();
    if (!s) return make_error(type_error(item, display, "an array of strings"));
    items.push_back(s->get());
  }
  return std::optional<std::vector<std::string>>(std::move(items));
}

util::Result<std::optional<std::string>> string_value(const toml::table& table, std::string_view key) {
  const toml::node* node = table.get(key);
  if (!node) return std::optional<std::string>{};
  const auto* s = node->as_string();
  if (!s) return make_error(type_error(*node, key, "a string"));
  return std::optional<std::string>(s->get());
}

// Recurses through tables and arrays, so nested tables in the checkers table keep their shape.
// Integers stay 64-bit integers, floats become doubles, and booleans stay booleans.
nlohmann::json to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [k, v] : *t) obj[std::string(k.str())] = to_json(v);
    return obj;
  }
  if (const auto* a = node.as_array()) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& v : *a) arr.push_back(to_json(v));
    return arr;
  }
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* i = node.as_integer()) return i->get();
  if (const auto* f = node.as_floating_point()) return f->get();
  if (const auto* b = node.as_boolean()) return b->get();
  // Dates and times are carried as their TOML text.
  std::ostringstream text;
  // Every other node kind has returned above, so exactly one of these three branches writes to the
  // stream.
  if (const auto* d = node.as_date()) text << d->get();
  if (const auto* tm = node.as_time()) text << tm->get();
  if (const auto* dt = node.as_date_time()) text << dt->get();
  return text.str();
}

// An absent gate leaves raw.gate empty, which apply_defaults reads as "critical" and "high" for
// both modes. A gate table with neither key is still stored, so both modes then get empty sets.
util::Status read_gate(const toml::table& table, RawConfig& raw) {
  const toml::node* node = table.get("gate");
  if (!node) return util::ok_status();
  const toml::table* gate = node->as_table();
  if (!gate) return make_error(type_error(*node, "gate", "a table"));
  RawGate g;
  MURKWALL_TRY_ASSIGN(auto file, string_array(*gate, "file", "gate.file"));
  MURKWALL_TRY_ASSIGN(auto staged, string_array(*gate, "staged", "gate.staged"));
  g.file = std::move(file);
  g.staged = std::move(staged);
  raw.gate = std::move(g);
  return util::ok_status();
}

// An unsigned 32-bit integer key. The library converts 2.0 to an integer silently; only a TOML
// integer in range is accepted.
util::Status read_u32(const toml::table& table, const char* key, std::optional<uint32_t>& field) {
  const toml::node* node = table.get(key);
  if (!node) return util::ok_status();
  const auto* i = node->as_integer();
  if (!i) return make_error(type_error(*node, key, "an unsigned 32-bit integer"));
  const int64_t value = i->get();
  // The range check runs on the 64-bit value before narrowing. So -1 or 4294967296 is reported
  // with its value as written instead of wrapping.
  if (value < 0 || value > static_cast<int64_t>(std::numeric_limits<uint32_t>::max())) {
    const auto& pos = node->source().begin;
    return make_error(fmt::format("invalid value for key `{}` at line {}, column {}: {} is not an "
                                  "unsigned 32-bit integer",
                                  key, pos.line, pos.column, value));
  }
  field = static_cast<uint32_t>(value);
  return util::ok_status();
}

util::Status read_ux(const toml::table& table, RawConfig& raw) {
  const toml::node* node = table.get("ux");
  if (!node) return util::ok_status();
  const toml::table* ux = node->as_table();
  if (!ux) return make_error(type_error(*node, "ux", "a table"));
  // Each entry becomes a UxSetting. A value that is neither a boolean nor a string is stored as a
  // default-constructed setting, without an error.
  for (const auto& [key, value] : *ux) {
    rules::UxSetting setting;
    if (const auto* b = value.as_boolean()) {
      setting.kind = rules::UxSetting::Kind::Boolean;
      setting.flag = b->get();
    } else if (const auto* s = value.as_string()) {
      setting.kind = rules::UxSetting::Kind::String;
      setting.text = s->get();
    }
    raw.ux[std::string(key.str())] = std::move(setting);
  }
  return util::ok_status();
}

// The keys are read in a fixed order: arrays, strings, checkers, gate, integers, the boolean, then
// ux. Only the first error in this order is returned, so with two malformed keys the one reported
// may not be the earlier one in the file.
util::Status read_keys(const toml::table& table, RawConfig& raw) {
  struct ArrayKey {
    const char* name;
    // Member pointers let one loop fill every array field; the loop below does the same for the
    // string fields.
    std::optional<std::vector<std::string>> RawConfig::*field;
  };
  static const ArrayKey arrays[] = {
      {"roots", &RawConfig::roots},       {"exts", &RawConfig::exts},   {"skipDirs", &RawConfig::skip_dirs},
      {"baseline", &RawConfig::baseline}, {"stack", &RawConfig::stack}, {"rules", &RawConfig::rules},
      {"astDisable", &RawConfig::ast_disable}, {"testFiles", &RawConfig::test_files},
  };
  for (const auto& key : arrays) {
    MURKWALL_TRY_ASSIGN(auto value, string_array(table, key.name, key.name));
    raw.*key.field = std::move(value);
  }
  struct StringKey {
    const char* name;
    std::optional<std::string> RawConfig::*field;
  };
  static const StringKey strings[] = {
      {"astRules", &RawConfig::ast_rules},
      {"suppressions", &RawConfig::suppressions},
      {"fixtures", &RawConfig::fixtures},
  };
  for (const auto& key : strings) {
    MURKWALL_TRY_ASSIGN(auto value, string_value(table, key.name));
    raw.*key.field = std::move(value);
  }
  if (const toml::node* node = table.get("checkers")) {
    if (!node->is_table()) return make_error(type_error(*node, "checkers", "a table"));
    // The checkers table is kept whole as JSON, and its entries are not type-checked here.
    raw.checkers = std::make_shared<const nlohmann::json>(to_json(*node));
  }
  if (auto s = read_gate(table, raw); !s) return s;
  if (auto s = read_u32(table, "checkerConcurrency", raw.checker_concurrency); !s) return s;
  if (auto s = read_u32(table, "toolTimeoutSeconds", raw.tool_timeout_seconds); !s) return s;
  if (auto s = read_u32(table, "astMaxFileBytes", raw.ast_max_file_bytes); !s) return s;
  if (auto s = read_u32(table, "maxFileBytes", raw.max_file_bytes); !s) return s;
  if (auto s = read_u32(table, "maxToolOutputBytes", raw.max_tool_output_bytes); !s) return s;
  if (const toml::node* node = table.get("blockOnCheckerFailure")) {
    const auto* b = node->as_boolean();
    if (!b) return make_error(type_error(*node, "blockOnCheckerFailure", "a boolean"));
    raw.block_on_checker_failure = b->get();
  }
  return read_ux(table, raw);
}

// Notices for the keys of `table` outside `known`, each with its position in the file.
struct PlacedNotice {
  toml::source_position at;
  std::string text;
};

// Matching against known is exact and case-sensitive. Each notice takes the position of the key,
// not of its value.
template <typename MakeNotice>
void note_unknown(const toml::table& table, std::span<const std::string_view> known, MakeNotice make,
                  std::vector<PlacedNotice>& out) {
  for (const auto& [key, value] : table) {
    const std::string_view name = key.str();
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    out.push_back({key.source().begin, make(name)});
  }
}

std::vector<std::string> unknown_key_notices(const toml::table& table) {
  std::vector<PlacedNotice> placed;
  note_unknown(table, known_top_level_keys(), [](std::string_view k) { return unknown_key_notice(k, known_top_level_keys()); },
               placed);
  // as_table is null when gate is absent or not a table. A wrongly typed gate has already failed
  // in read_keys before this runs, so these notices come only from real tables.
  if (const toml::table* gate = table["gate"].as_table()) {
    note_unknown(*gate, known_gate_keys(),
                 [](std::string_view k) { return unknown_key_notice(k, known_gate_keys(), "gate."); }, placed);
  }
  if (const toml::table* checkers = table["checkers"].as_table()) {
    note_unknown(*checkers, known_checker_ids(), [](std::string_view k) { return unknown_checker_notice(k); },
                 placed);
  }
  // Tables iterate in key order; the notices follow the file.
  std::stable_sort(placed.begin(), placed.end(), [](const PlacedNotice& a, const PlacedNotice& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  std::vector<std::string> notices;
  notices.reserve(placed.size());
  for (PlacedNotice& p : placed) notices.push_back(std::move(p.text));
  return notices;
}

}  // namespace

// Unlike parse_raw_config, no keys are checked here; the whole document becomes a JSON object.
util::Result<nlohmann::json> toml_to_json(std::string_view text, std::string_view source) {
  try {
    return to_json(toml::parse(text, source));
  } catch (const toml::parse_error& err) {
    const auto& pos = err.source().begin;
    return make_error(fmt::format("{} (at line {}, column {})", err.description(), pos.line, pos.column));
  }
}

util::Result<RawConfig> parse_raw_config(std::string_view text, std::string_view source) {
  toml::table table;
  try {
    table = toml::parse(text, source);
  } catch (const toml::parse_error& err) {
    const auto& pos = err.source().begin;
    return make_error(fmt::format("{} (at line {}, column {})", err.description(), pos.line, pos.column));
  }
  RawConfig raw;
  // A type error returns before any notice is built, so notices appear only for a file whose known
  // keys all read cleanly.
  MURKWALL_TRY(read_keys(table, raw));
  raw.notices = unknown_key_notices(table);
  return raw;
}

}  // namespace murkwall::config
