#include "gate/suppressions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace murkwall::gate {
namespace {

util::Result<SuppressionEntry> read_entry(const util::JsonDocument& doc, const nlohmann::json& value) {
  MURKWALL_TRY_ASSIGN(auto object, util::JsonObject::of(doc, value));
  MURKWALL_TRY_ASSIGN(auto id, object.required_string("id"));
  MURKWALL_TRY_ASSIGN(auto file, object.required_string("file"));
  MURKWALL_TRY_ASSIGN(auto line_hash, object.required_string("lineHash"));
  return SuppressionEntry{std::move(id), std::move(file), std::move(line_hash)};
}

bool is_suppressed(const finding::Violation& v, const std::vector<SuppressionEntry>& entries) {
  const std::string fingerprint = suppression_fingerprint(v.line_text);
  return std::any_of(entries.begin(), entries.end(), [&](const SuppressionEntry& e) {
    return e.id == v.rule_id && e.file == v.file && e.line_hash == fingerprint;
  });
}

}  // namespace

util::Result<std::vector<SuppressionEntry>> load_suppressions(const std::filesystem::path& path) {
  if (!util::path_exists(path)) return std::vector<SuppressionEntry>{};
  MURKWALL_TRY_ASSIGN(auto text, util::read_file(path));
  MURKWALL_TRY_ASSIGN(auto doc, util::parse_json_document(text));

  const nlohmann::json& root = doc.root();
  const auto entries = root.is_object() ? root.find("entries") : root.end();
  if (!root.is_object() || entries == root.end() || !entries->is_array())
    return util::make_error("\"entries\" is not an array");

  std::vector<SuppressionEntry> list;
  list.reserve(entries->size());
  for (const nlohmann::json& element : *entries) {
    MURKWALL_TRY_ASSIGN(auto entry, read_entry(doc, element));
    list.push_back(std::move(entry));
  }
  return list;
}

std::string suppression_fingerprint(std::string_view line_text) { return util::sha1_hex(util::trim(line_text)); }

finding::StageOutput filter_severity_and_suppressions(std::vector<finding::Violation> violations,
                                                      const config::ProjectConfig& config, bool staged_list) {
  const std::set<std::string>& blocking = staged_list ? config.gate.staged : config.gate.file;
  finding::StageOutput kept;
  std::vector<SuppressionEntry> entries;
  if (auto loaded = load_suppressions(config.suppressions)) {
    entries = std::move(*loaded);
  } else {
    kept.notices.push_back("suppressions.json malformed (" + loaded.error() + ") — treating as EMPTY");
  }
  for (finding::Violation& v : violations) {
    if (!blocking.contains(v.severity)) continue;
    if (!entries.empty() && is_suppressed(v, entries)) continue;
    kept.violations.push_back(std::move(v));
  }
  return kept;
}

}  // namespace murkwall::gate
