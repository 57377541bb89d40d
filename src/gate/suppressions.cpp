#include "gate/suppressions.hpp"

#include <algorithm>
#include <unordered_set>

#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json_stream.hpp"
#include "util/strings.hpp"

namespace murkwall::gate {
namespace {

util::Result<SuppressionEntry> read_entry(const util::JsonEntry& value) {
  MURKWALL_TRY(value.expect_object());
  MURKWALL_TRY_ASSIGN(auto id, value.required_string("id"));
  MURKWALL_TRY_ASSIGN(auto file, value.required_string("file"));
  MURKWALL_TRY_ASSIGN(auto line_hash, value.required_string("lineHash"));
  return SuppressionEntry{std::move(id), std::move(file), std::move(line_hash)};
}

/// What a suppression is matched on: rule, file and fingerprint as one text, each but the last
/// preceded by its length so that no two triples give the same text.
std::string match_key(std::string_view id, std::string_view file, std::string_view fingerprint) {
  std::string key = std::to_string(id.size());
  key.push_back(':');
  key.append(id);
  key.append(std::to_string(file.size()));
  key.push_back(':');
  key.append(file);
  key.append(fingerprint);
  return key;
}

}  // namespace

util::Status read_suppressions(const std::filesystem::path& path,
                               const std::function<void(SuppressionEntry&&)>& visit) {
  if (!util::path_exists(path)) return util::ok_status();
  const auto each = [&](util::JsonEntry& element) -> util::Status {
    MURKWALL_TRY_ASSIGN(auto entry, read_entry(element));
    visit(std::move(entry));
    return util::ok_status();
  };
  MURKWALL_TRY_ASSIGN(const auto top, util::read_json_entries(path, util::max_file_bytes(), util::JsonKind::Array, each));
  if (!top.root_is_object || top.entries != util::JsonKind::Array) return util::make_error("\"entries\" is not an array");
  if (top.entry_error) return *top.entry_error;
  return util::ok_status();
}

util::Result<std::vector<SuppressionEntry>> load_suppressions(const std::filesystem::path& path) {
  std::vector<SuppressionEntry> list;
  MURKWALL_TRY(read_suppressions(path, [&](SuppressionEntry&& entry) { list.push_back(std::move(entry)); }));
  return list;
}

std::string suppression_fingerprint(std::string_view line_text) { return util::sha1_hex(util::trim(line_text)); }

finding::StageOutput filter_severity_and_suppressions(std::vector<finding::Violation> violations,
                                                      const config::ProjectConfig& config, bool staged_list) {
  const std::set<std::string>& blocking = staged_list ? config.gate.staged : config.gate.file;
  finding::StageOutput kept;
  std::erase_if(violations, [&](const finding::Violation& v) { return !blocking.contains(v.severity); });
  // Only the suppressions that match a finding of this run are kept from the file, so a large
  // file costs no more memory than the run's own findings.
  std::vector<std::string> keys;
  keys.reserve(violations.size());
  std::unordered_set<std::string> wanted;
  for (const finding::Violation& v : violations) {
    keys.push_back(match_key(v.rule_id, v.file, suppression_fingerprint(v.line_text)));
    wanted.insert(keys.back());
  }
  std::unordered_set<std::string> matched;
  // Read even when nothing is to be matched: a malformed file is said to be so on every run.
  const util::Status read = read_suppressions(config.suppressions, [&](SuppressionEntry&& e) {
    std::string key = match_key(e.id, e.file, e.line_hash);
    if (wanted.contains(key)) matched.insert(std::move(key));
  });
  if (!read) {
    kept.notices.push_back("suppressions.json malformed (" + read.error() + ") — treating as EMPTY");
    matched.clear();
  }
  for (size_t i = 0; i < violations.size(); ++i) {
    if (!matched.contains(keys[i])) kept.violations.push_back(std::move(violations[i]));
  }
  return kept;
}

}  // namespace murkwall::gate
