#include "ratchet/baseline.hpp"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "finding/line_hash.hpp"
#include "git/git.hpp"
#include "util/fs.hpp"
#include "util/json_stream.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"

namespace murkwall::ratchet {
namespace {

util::Result<BaselineEntry> read_entry(const util::JsonEntry& value) {
  MURKWALL_TRY(value.expect_object());
  MURKWALL_TRY_ASSIGN(auto rule_id, value.required_string("ruleId"));
  MURKWALL_TRY_ASSIGN(auto file, value.required_string("file"));
  MURKWALL_TRY_ASSIGN(const auto count, value.optional_u32("count"));
  if (count && *count == 0) {
    return util::JsonEntry::error_at(*value.find("count"),
                                     "invalid value for field \"count\": expected a positive integer, found 0");
  }
  return BaselineEntry{std::move(rule_id), std::move(file), count.value_or(1)};
}

// The count a history text's member accepts: its positive integer `count`, else 1.
uint32_t lenient_count(const nlohmann::json& member) {
  if (!member.is_object()) return 1;
  const auto count = member.find("count");
  if (count == member.end() || !count->is_number_unsigned()) return 1;
  const uint64_t value = count->get<uint64_t>();
  if (value == 0) return 1;
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

std::string hash_of(const finding::Violation& v, const std::optional<std::string>& replacement_path) {
  return finding::line_hash(v.engine, v.rule_id, v.file, v.snippet, v.line_text, replacement_path);
}

// The renames between the sides `revs` compares (new path -> old path); empty when git cannot tell.
std::map<std::string, std::string> renames_of(const config::ProjectConfig& config,
                                              const std::vector<std::string>& revs) {
  std::vector<std::string> args;
  if (revs.size() == 1 && revs.front() == "--cached") {
    args = {"diff", "--cached", "-M", "--name-status", "--diff-filter=R"};
  } else {
    args = {"diff", "-M", "--name-status", "--diff-filter=R", "--end-of-options"};
    args.insert(args.end(), revs.begin(), revs.end());
  }
  // run_git turns path quoting off: a quoted non-ASCII name never equals the violation's path.
  const auto listing = git::git_stdout(args, config.repo_root, config.index_file);
  if (!listing) return {};
  return parse_renames(*listing);
}

}  // namespace

util::Result<bool> read_baseline(const std::filesystem::path& path,
                                 const std::function<void(std::string&&, BaselineEntry&&)>& visit) {
  if (!util::path_exists(path)) return false;
  const auto each = [&](util::JsonEntry& element) -> util::Status {
    MURKWALL_TRY_ASSIGN(auto entry, read_entry(element));
    visit(std::move(element.key), std::move(entry));
    return util::ok_status();
  };
  MURKWALL_TRY_ASSIGN(const auto top, util::read_json_entries(path, util::max_file_bytes(), util::JsonKind::Object, each));
  if (!top.root_is_object || top.entries != util::JsonKind::Object) return util::make_error("\"entries\" is not an object");
  if (top.entry_error) return *top.entry_error;
  return true;
}

util::Result<BaselineSet> load_baseline(const std::filesystem::path& path) {
  BaselineSet set;
  MURKWALL_TRY_ASSIGN(const bool exists,
                      read_baseline(path, [&](std::string&& hash, BaselineEntry&& entry) {
                        set.entries.emplace(std::move(hash), std::move(entry));
                      }));
  set.missing = !exists;
  return set;
}

std::optional<uint32_t> count_baseline_entries(std::string_view text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (!doc.is_object()) return 0;
  const auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_object()) return 0;
  uint64_t total = 0;
  for (const auto& member : *entries) total += lenient_count(member);
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

uint64_t total_occurrences(const BaselineEntries& entries) {
  uint64_t total = 0;
  for (const auto& [hash, entry] : entries) total += entry.count;
  return total;
}

BaselineEntries snapshot_entries(const std::vector<finding::Violation>& violations) {
  BaselineEntries entries;
  for (const finding::Violation& v : violations) {
    auto [it, inserted] = entries.try_emplace(hash_of(v, std::nullopt), BaselineEntry{v.rule_id, v.file, 0});
    it->second.rule_id = v.rule_id;
    it->second.file = v.file;
    if (it->second.count < UINT32_MAX) ++it->second.count;
  }
  return entries;
}

RatchetOutcome apply_baseline(std::vector<finding::Violation> violations, const BaselineEntries& entries,
                              const std::map<std::string, std::string>& renames) {
  // The violations of each line hash, earliest line first: those are the ones the count accepts.
  std::map<std::string, std::vector<size_t>> by_hash;
  for (size_t i = 0; i < violations.size(); ++i) by_hash[hash_of(violations[i], std::nullopt)].push_back(i);
  std::vector<bool> accepted(violations.size(), false);
  RatchetOutcome outcome;
  for (auto& [hash, indices] : by_hash) {
    auto entry = entries.find(hash);
    if (entry == entries.end()) {
      // Every violation of one hash is in the same file, so the first one names the rename.
      const auto renamed = renames.find(violations[indices.front()].file);
      if (renamed != renames.end()) entry = entries.find(hash_of(violations[indices.front()], renamed->second));
    }
    if (entry == entries.end()) continue;
    std::stable_sort(indices.begin(), indices.end(),
                     [&](size_t a, size_t b) { return violations[a].line < violations[b].line; });
    const size_t allowed = std::min<size_t>(entry->second.count, indices.size());
    for (size_t k = 0; k < allowed; ++k) accepted[indices[k]] = true;
    outcome.absorbed += allowed;
  }
  for (size_t i = 0; i < violations.size(); ++i) {
    if (!accepted[i]) outcome.fresh.push_back(std::move(violations[i]));
  }
  return outcome;
}

std::string format_baseline(const BaselineEntries& entries, std::chrono::system_clock::time_point generated) {
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  for (const auto& [hash, entry] : entries) {
    nlohmann::ordered_json member{{"ruleId", entry.rule_id}, {"file", entry.file}};
    // Without repeated lines the file reads exactly as it did before counts were kept.
    if (entry.count > 1) member["count"] = entry.count;
    members[hash] = std::move(member);
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["version"] = 1;
  doc["generated"] = util::format_timestamp(generated);
  doc["entries"] = std::move(members);
  // Paths can come from file names that are not valid UTF-8: write U+FFFD rather than fail.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

util::Result<uint64_t> write_baseline(const std::filesystem::path& path, const BaselineEntries& entries,
                                      std::chrono::system_clock::time_point generated) {
  MURKWALL_TRY(util::write_file_atomic(path, format_baseline(entries, generated)));
  return total_occurrences(entries);
}

std::map<std::string, std::string> parse_renames(std::string_view name_status) {
  std::map<std::string, std::string> renames;
  for (std::string_view line : util::split(name_status, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "R<score>\t<old>\t<new>": both paths non-empty; a name with a tab, a quote, a backslash or
    // another control character comes quoted (so the fields hold no tab) and is decoded.
    if (line.empty() || line.front() != 'R') continue;
    size_t pos = 1;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    const std::vector<std::string> fields = util::split(line.substr(pos), '\t');
    if (fields.size() != 3 || !fields[0].empty() || fields[1].empty() || fields[2].empty()) continue;
    renames[git::unquote_path(fields[2])] = git::unquote_path(fields[1]);
  }
  return renames;
}

finding::StageOutput ratchet_filter(std::vector<finding::Violation> violations, const config::ProjectConfig& config,
                                    const std::vector<std::string>& rename_revs) {
  finding::StageOutput result;
  // Only the entries this run's findings look up are kept from the file, so a large baseline
  // costs no more memory than the findings themselves.
  std::unordered_set<std::string> wanted;
  for (const finding::Violation& v : violations) wanted.insert(hash_of(v, std::nullopt));
  BaselineEntries entries;
  uint64_t size = 0;
  const auto keep_wanted = [&](std::string&& hash, BaselineEntry&& entry) {
    ++size;
    if (wanted.contains(hash)) entries.emplace(std::move(hash), std::move(entry));
  };
  if (auto read = read_baseline(config.baseline_path, keep_wanted)) {
    if (!*read && !violations.empty()) {
      result.notices.emplace_back("no baseline — run: murkwall baseline --config <config> to absorb pre-existing violations");
    }
  } else {
    result.notices.push_back("baseline.json malformed (" + read.error() + ") — treating as EMPTY (everything is new)");
    entries.clear();
    size = 0;
  }

  // With nothing to look up, asking git for renames could not change the outcome.
  const std::map<std::string, std::string> renames =
      !rename_revs.empty() && !violations.empty() && size > 0 ? renames_of(config, rename_revs)
                                                              : std::map<std::string, std::string>{};
  // A renamed file's findings may be known under the old path: those entries are read too.
  std::unordered_set<std::string> old_paths;
  for (const finding::Violation& v : violations) {
    const auto renamed = renames.find(v.file);
    if (renamed != renames.end()) old_paths.insert(hash_of(v, renamed->second));
  }
  if (!old_paths.empty()) {
    wanted = std::move(old_paths);
    // A file that turned malformed since the first read leaves the old paths unmatched.
    static_cast<void>(read_baseline(config.baseline_path, keep_wanted));
  }
  result.violations = apply_baseline(std::move(violations), entries, renames).fresh;
  return result;
}

}  // namespace murkwall::ratchet
