#include "gate/baseline_command.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "enumerate/file_set.hpp"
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

// The whole tree's file set: the one walk of a command, handed to the collection.
enumerate::FileSet whole_tree(const config::ProjectConfig& config) {
  return enumerate::build_file_set(enumerate::GateMode{enumerate::GateModeKind::Full, {}}, config);
}

// The current violations of `files` (the whole tree), with a status line while they are collected
// (on a terminal only).
std::vector<finding::Violation> collect_with_progress(const config::ProjectConfig& config,
                                                      const enumerate::FileSet& files, std::ostream& err) {
  util::Progress progress(fmt::format("murkwall: scanning {} file{}", files.size(), files.size() == 1 ? "" : "s"));
  return collect_current(config, files, err);
}

// A tree with no file under the roots has nothing a snapshot could hold, and the checkers would
// still take their full time over the project: the command says so and leaves the file as it is
// (an update or prune would otherwise count every entry as resolved).
bool nothing_to_gate(const config::ProjectConfig& config, const enumerate::FileSet& files, std::ostream& err) {
  if (!files.empty()) return false;
  const std::vector<std::string> exts(config.exts.begin(), config.exts.end());
  err << fmt::format(
      "murkwall: nothing to gate — no file under roots {} has an extension in exts {}; baseline.json left as it "
      "is — check `roots` and `exts` in the configuration\n",
      nlohmann::json(config.roots).dump(), nlohmann::json(exts).dump());
  return true;
}

const char* entry_word(uint64_t count) { return count == 1 ? "entry" : "entries"; }

// "rule×count" for the five rules with the most newly absorbed occurrences, ties in rule-id order.
std::string top_absorbed(const std::map<std::string, uint64_t>& per_rule) {
  std::vector<std::pair<std::string, uint64_t>> ranked(per_rule.begin(), per_rule.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string list;
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("{}×{}", ranked[i].first, ranked[i].second);
  }
  return list;
}

util::Result<int> write_fresh(const config::ProjectConfig& config, const enumerate::FileSet& files, std::ostream& out,
                              std::ostream& err) {
  const ratchet::BaselineEntries entries = ratchet::snapshot_entries(collect_with_progress(config, files, err));
  MURKWALL_TRY_ASSIGN(const uint64_t written,
                      ratchet::write_baseline(config.baseline_path, entries, std::chrono::system_clock::now()));
  out << fmt::format("murkwall: baseline written — {} {} → {}\n", written, entry_word(written),
                     util::path_text(config.baseline_path));
  return 0;
}

// How a re-snapshot moves the accepted occurrences: those above each old count are newly absorbed
// (tallied under the entry's rule), those below it resolved.
struct Movement {
  uint64_t absorbed = 0;
  uint64_t resolved = 0;
  std::map<std::string, uint64_t> absorbed_per_rule;  // ascending rule id: the tie order of the list
};

Movement movement(const ratchet::BaselineEntries& old, const ratchet::BaselineEntries& current) {
  Movement m;
  for (const auto& [hash, entry] : current) {
    const auto before = old.find(hash);
    const uint32_t had = before == old.end() ? 0 : before->second.count;
    if (entry.count <= had) continue;
    m.absorbed += entry.count - had;
    m.absorbed_per_rule[entry.rule_id] += entry.count - had;
  }
  for (const auto& [hash, entry] : old) {
    const auto now = current.find(hash);
    const uint32_t has = now == current.end() ? 0 : now->second.count;
    if (entry.count > has) m.resolved += entry.count - has;
  }
  return m;
}

util::Result<int> update(const config::ProjectConfig& config, const enumerate::FileSet& files, std::ostream& out,
                         std::ostream& err) {
  // An unreadable old file counts as empty: everything current is then newly absorbed.
  auto loaded = ratchet::load_baseline(config.baseline_path);
  const ratchet::BaselineEntries old = loaded ? std::move(loaded->entries) : ratchet::BaselineEntries{};

  const ratchet::BaselineEntries entries = ratchet::snapshot_entries(collect_with_progress(config, files, err));
  MURKWALL_TRY_ASSIGN(const uint64_t written,
                      ratchet::write_baseline(config.baseline_path, entries, std::chrono::system_clock::now()));

  const Movement m = movement(old, entries);
  const std::string suffix = m.absorbed > 0 ? " — absorbed: " + top_absorbed(m.absorbed_per_rule) : "";
  out << fmt::format("murkwall: baseline updated — {} entries (+{} newly absorbed, −{} resolved){}\n", written,
                     m.absorbed, m.resolved, suffix);
  if (m.absorbed > 0)
    out << "murkwall: ⚠ newly absorbed entries are violations being LEGITIMIZED — review before committing "
           "baseline.json\n";
  return 0;
}

// Keeps each old entry as far as the tree still has its occurrences: the count drops to what is
// left, and an entry with none left goes. Nothing is added.
util::Result<int> prune(const config::ProjectConfig& config, std::ostream& out, std::ostream& err) {
  auto loaded = ratchet::load_baseline(config.baseline_path);
  if (!loaded || loaded->missing) {
    err << "murkwall: no valid baseline to prune\n";
    return 2;
  }
  const enumerate::FileSet files = whole_tree(config);
  if (nothing_to_gate(config, files, err)) return 1;
  const ratchet::BaselineEntries current = ratchet::snapshot_entries(collect_with_progress(config, files, err));

  ratchet::BaselineEntries kept;
  for (const auto& [hash, entry] : loaded->entries) {
    const auto now = current.find(hash);
    if (now == current.end()) continue;
    ratchet::BaselineEntry lowered = entry;
    lowered.count = std::min(entry.count, now->second.count);
    kept.emplace(hash, std::move(lowered));
  }
  MURKWALL_TRY_ASSIGN(const uint64_t kept_total,
                      ratchet::write_baseline(config.baseline_path, kept, std::chrono::system_clock::now()));

  const uint64_t removed = ratchet::total_occurrences(loaded->entries) - kept_total;
  out << fmt::format("murkwall: baseline pruned — {} resolved {} removed, {} kept\n", removed, entry_word(removed),
                     kept_total);
  return 0;
}

}  // namespace

util::Result<int> baseline_command(const config::ProjectConfig& config, bool update_flag, bool prune_flag,
                                   std::ostream& out, std::ostream& err) {
  const Action action = choose_action(config, update_flag, prune_flag);
  if (action == Action::Prune) return prune(config, out, err);
  if (action != Action::Refuse) {
    const enumerate::FileSet files = whole_tree(config);
    if (nothing_to_gate(config, files, err)) return 1;
    return action == Action::Write ? write_fresh(config, files, out, err) : update(config, files, out, err);
  }
  err << "murkwall: baseline.json exists — use `baseline --update` to re-snapshot (this re-absorbs ALL current "
         "violations) or `baseline --prune` to drop resolved entries\n";
  return 2;
}

}  // namespace murkwall::gate
