#include "gate/baseline_command.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "enumerate/file_set.hpp"
#include "finding/line_hash.hpp"
#include "gate/run.hpp"
#include "ratchet/baseline.hpp"
#include "util/fs.hpp"
#include "util/progress.hpp"

namespace murkwall::gate {
namespace {

enum class Action { Write, Update, Prune, Refuse };

Action choose_action(const config::ProjectConfig& config, bool update, bool prune) {
  if (prune && !update) return Action::Prune;
  if (!util::path_exists(config.baseline_path)) return Action::Write;
  if (update) return Action::Update;
  return Action::Refuse;
}

std::string own_hash(const finding::Violation& v) {
  return finding::line_hash(v.engine, v.rule_id, v.file, v.snippet, v.line_text, std::nullopt);
}

// One entry per distinct line hash of the current violations; a later violation with the same hash
// replaces the earlier value. `first_rule` keeps the rule of the first violation of each hash.
struct Snapshot {
  ratchet::BaselineEntries entries;
  std::map<std::string, std::string> first_rule;
};

Snapshot snapshot(const std::vector<finding::Violation>& violations) {
  Snapshot snap;
  for (const finding::Violation& v : violations) {
    std::string hash = own_hash(v);
    snap.first_rule.emplace(hash, v.rule_id);
    snap.entries.insert_or_assign(std::move(hash), ratchet::BaselineEntry{v.rule_id, v.file});
  }
  return snap;
}

// The whole tree's current violations, with a status line while they are collected (on a terminal
// only; the file count costs a second walk of the tree, so it is taken only when the line shows).
std::vector<finding::Violation> collect_with_progress(const config::ProjectConfig& config, std::ostream& err) {
  std::string text = "murkwall: scanning files";
  if (util::Progress::shows_on()) {
    const size_t files =
        enumerate::build_file_set(enumerate::GateMode{enumerate::GateModeKind::Full, {}}, config).size();
    text = fmt::format("murkwall: scanning {} file{}", files, files == 1 ? "" : "s");
  }
  util::Progress progress(std::move(text));
  return collect_current(config, err);
}

const char* entry_word(size_t count) { return count == 1 ? "entry" : "entries"; }

// "rule×count" for the five rules with the most newly absorbed hashes, ties in rule-id order.
std::string top_absorbed(const std::map<std::string, size_t>& per_rule) {
  std::vector<std::pair<std::string, size_t>> ranked(per_rule.begin(), per_rule.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string list;
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("{}×{}", ranked[i].first, ranked[i].second);
  }
  return list;
}

util::Result<int> write_fresh(const config::ProjectConfig& config, std::ostream& out, std::ostream& err) {
  const Snapshot snap = snapshot(collect_with_progress(config, err));
  MURKWALL_TRY_ASSIGN(const size_t written,
                      ratchet::write_baseline(config.baseline_path, snap.entries, std::chrono::system_clock::now()));
  out << fmt::format("murkwall: baseline written — {} {} → {}\n", written, entry_word(written),
                     util::path_text(config.baseline_path));
  return 0;
}

util::Result<int> update(const config::ProjectConfig& config, std::ostream& out, std::ostream& err) {
  // An unreadable old file counts as empty: everything current is then newly absorbed.
  auto loaded = ratchet::load_baseline(config.baseline_path);
  const ratchet::BaselineEntries old = loaded ? std::move(loaded->entries) : ratchet::BaselineEntries{};

  const Snapshot snap = snapshot(collect_with_progress(config, err));
  MURKWALL_TRY_ASSIGN(const size_t written,
                      ratchet::write_baseline(config.baseline_path, snap.entries, std::chrono::system_clock::now()));

  std::map<std::string, size_t> new_per_rule;  // ascending rule id: the tie order of the list
  size_t absorbed = 0;
  for (const auto& [hash, rule] : snap.first_rule) {
    if (old.contains(hash)) continue;
    ++absorbed;
    ++new_per_rule[rule];
  }
  const size_t resolved = static_cast<size_t>(
      std::count_if(old.begin(), old.end(), [&](const auto& e) { return !snap.entries.contains(e.first); }));

  const std::string suffix = absorbed > 0 ? " — absorbed: " + top_absorbed(new_per_rule) : "";
  out << fmt::format("murkwall: baseline updated — {} entries (+{} newly absorbed, −{} resolved){}\n", written,
                     absorbed, resolved, suffix);
  if (absorbed > 0)
    out << "murkwall: ⚠ newly absorbed entries are violations being LEGITIMIZED — review before committing "
           "baseline.json\n";
  return 0;
}

util::Result<int> prune(const config::ProjectConfig& config, std::ostream& out, std::ostream& err) {
  auto loaded = ratchet::load_baseline(config.baseline_path);
  if (!loaded || loaded->missing) {
    err << "murkwall: no valid baseline to prune\n";
    return 2;
  }
  std::set<std::string> current;
  for (const finding::Violation& v : collect_with_progress(config, err)) current.insert(own_hash(v));

  ratchet::BaselineEntries kept;
  for (const auto& [hash, entry] : loaded->entries)
    if (current.contains(hash)) kept.emplace(hash, entry);
  MURKWALL_TRY(ratchet::write_baseline(config.baseline_path, kept, std::chrono::system_clock::now()));

  const size_t removed = loaded->entries.size() - kept.size();
  out << fmt::format("murkwall: baseline pruned — {} resolved {} removed, {} kept\n", removed, entry_word(removed),
                     kept.size());
  return 0;
}

}  // namespace

util::Result<int> baseline_command(const config::ProjectConfig& config, bool update_flag, bool prune_flag,
                                   std::ostream& out, std::ostream& err) {
  switch (choose_action(config, update_flag, prune_flag)) {
    case Action::Prune:
      return prune(config, out, err);
    case Action::Write:
      return write_fresh(config, out, err);
    case Action::Update:
      return update(config, out, err);
    case Action::Refuse:
      break;
  }
  err << "murkwall: baseline.json exists — use `baseline --update` to re-snapshot (this re-absorbs ALL current "
         "violations) or `baseline --prune` to drop resolved entries\n";
  return 2;
}

}  // namespace murkwall::gate
