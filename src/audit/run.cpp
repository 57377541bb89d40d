#include "audit/run.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audit/git_facts.hpp"
#include "audit/measures.hpp"
#include "audit/sections.hpp"
#include "checkers/depcruise.hpp"
#include "checkers/health.hpp"
#include "enumerate/file_set.hpp"
#include "gate/run.hpp"
#include "gate/suppressions.hpp"
#include "ratchet/baseline.hpp"
#include "stats/record.hpp"
#include "util/fs.hpp"
#include "util/progress.hpp"
#include "util/strings.hpp"

namespace murkwall::audit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// Facts shared by several sections, gathered once.
struct AuditFacts {
  const config::ProjectConfig& config;
  uint32_t window = 0;
  std::vector<std::string> files;      ///< the full-mode file set, readable or not
  std::vector<MeasuredFile> measured;  ///< the readable ones, measured
  ChurnMap churn;                      ///< over the window
  ChurnMap churn_30;                   ///< over the last 30 days
  util::Progress* progress = nullptr;  ///< the status line (inert off a terminal)

  void step(std::string_view what) const { progress->set(fmt::format("murkwall: audit \xE2\x80\x94 {}", what)); }
};

void add_section(AuditReport& report, std::string title, std::vector<std::string> lines) {
  report.sections.push_back({std::move(title), std::move(lines)});
}

// ---- Hotspots (churn x size)

void add_hotspots(const AuditFacts& facts, AuditReport& report) {
  if (facts.churn.empty()) {
    report.notices.emplace_back("hotspots skipped (no git history)");
    return;
  }
  facts.step("hotspots");
  const fs::path& root = facts.config.repo_root;
  std::vector<Hotspot> hotspots = rank_hotspots(facts.measured, facts.churn, facts.churn_30, facts.window);
  // The window-start commit is the same for every hotspot: resolved once, then one show each.
  std::optional<std::string> start;
  if (!hotspots.empty()) start = window_start_commit(root, facts.window);
  std::vector<std::string> lines;
  for (size_t i = 0; i < hotspots.size(); ++i) {
    Hotspot& h = hotspots[i];
    h.untested = !has_test_sibling(root, h.path);
    if (start) {
      const std::string before = file_at_commit(root, *start, h.path);
      if (!before.empty()) h.growth = static_cast<int64_t>(h.loc) - static_cast<int64_t>(file_measures(before).loc);
    }
    lines.push_back(hotspot_line(i + 1, h));
  }
  add_section(report, "Hotspots (churn x size)", std::move(lines));
}

// ---- Module shape

// The depcruise checker's tool run (its local executable, its rules file, its arguments) without
// the mapping to findings: the JSON report, or the note the checker would give.
void add_module_shape(const AuditFacts& facts, AuditReport& report) {
  const config::ProjectConfig& config = facts.config;
  std::vector<GraphModule> graph;
  const json* options = nullptr;
  if (config.checkers && config.checkers->is_object()) {
    const auto it = config.checkers->find("depcruise");
    if (it != config.checkers->end()) options = &*it;
  }
  if (options == nullptr) {
    report.notices.emplace_back("module graph skipped (no depcruise config)");
  } else {
    facts.step("module graph (depcruise)");
    const auto run = checkers::depcruise_report(config, *options);
    const auto modules = run ? checkers::parse_depcruise_modules(*run) : std::nullopt;
    if (modules) {
      graph = build_module_graph(*modules);
    } else {
      report.notices.push_back(fmt::format("module graph skipped ({})", run ? "no depcruise output" : run.error()));
    }
  }
  add_section(report, "Module shape", module_shape_lines(facts.measured, graph));
}

// ---- Co-change coupling

void add_coupling(const AuditFacts& facts, AuditReport& report) {
  facts.step("co-change coupling");
  const auto tally = count_co_change(commit_groups(facts.config.repo_root, facts.window));
  if (!tally) {
    report.notices.emplace_back("co-change skipped (no git history)");
    return;
  }
  add_section(report, "Co-change coupling", coupling_lines(*tally, facts.config.roots));
}

// ---- Knowledge concentration

void add_knowledge(const AuditFacts& facts, AuditReport& report) {
  const config::ProjectConfig& config = facts.config;
  std::set<std::string> modules;  // ascending byte order, each once
  for (const std::string& path : facts.files) {
    if (auto key = module_key(path, config.roots)) modules.insert(std::move(*key));
  }
  for (const std::string& root : config.roots) modules.insert(root + "/(root)");
  std::vector<ModuleAuthors> authors;
  authors.reserve(modules.size());
  for (const std::string& module : modules) {
    facts.step(fmt::format("authors of module {}/{}", authors.size() + 1, modules.size()));
    authors.push_back({module, window_authors(config.repo_root, facts.window, module)});
  }
  add_section(report, "Knowledge concentration", knowledge_lines(authors));
}

// ---- Ratchet progress + burn-down

// Components of `path` after `root`, joined with "/"; nothing when `path` is not below `root`.
std::optional<std::string> strip_prefix(const fs::path& path, const fs::path& root) {
  const fs::path p = path.lexically_normal();
  fs::path r = root.lexically_normal();
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();  // "/repo/" -> "/repo"
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return std::nullopt;
  }
  std::vector<std::string> rest;
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) rest.push_back(pi->generic_string());
  }
  return util::join(rest, "/");
}

// The baseline's path as git names it: relative to the repository root. A configuration reached
// through a symbolic link still names a file inside the repository, so the canonical forms are
// tried too. A path outside the root is used as it stands, without its leading "/".
std::string repo_relative(const fs::path& path, const fs::path& root) {
  if (auto rel = strip_prefix(path, root)) return *rel;
  std::error_code ec1;
  std::error_code ec2;
  const fs::path cp = fs::weakly_canonical(path, ec1);
  const fs::path cr = fs::weakly_canonical(root, ec2);
  if (!ec1 && !ec2) {
    if (auto rel = strip_prefix(cp, cr)) return *rel;
  }
  std::string text = util::utf8_lossy(path.generic_string());
  const size_t first = text.find_first_not_of('/');
  return first == std::string::npos ? std::string() : text.substr(first);
}

void add_ratchet(const AuditFacts& facts, AuditReport& report) {
  const config::ProjectConfig& config = facts.config;
  auto baseline = ratchet::load_baseline(config.baseline_path);
  if (!baseline) {
    report.notices.push_back(fmt::format("ratchet progress skipped (baseline malformed: {})", baseline.error()));
    return;
  }
  if (baseline->missing) {
    report.notices.emplace_back("ratchet progress skipped (no valid baseline.json)");
    return;
  }
  facts.step(fmt::format("scanning {} file{}", facts.files.size(), facts.files.size() == 1 ? "" : "s"));
  // The gate's own ratchet over the whole tree (no renames: nothing is staged), so that what the
  // audit calls a regression is exactly what a commit of those lines would be blocked for.
  std::vector<finding::Violation> current = gate::collect_current(config, facts.files, std::cerr);
  const size_t current_count = current.size();
  const ratchet::RatchetOutcome held = ratchet::apply_baseline(std::move(current), baseline->entries, {});
  const uint64_t accepted = ratchet::total_occurrences(baseline->entries);
  facts.step("baseline history");
  std::vector<std::string> lines =
      ratchet_lines({accepted, current_count, held.fresh.size(), accepted - held.absorbed});

  const std::string rel = repo_relative(config.baseline_path, config.repo_root);
  std::vector<BaselineSnapshot> snapshots;
  for (const HistoryEntry& commit : file_history(config.repo_root, rel)) {
    // One snapshot text at a time; only its count is kept.
    const auto count = ratchet::count_baseline_entries(file_at_commit(config.repo_root, commit.hash, rel));
    if (count) snapshots.push_back({*count, commit.date});
  }
  std::reverse(snapshots.begin(), snapshots.end());  // oldest first
  if (auto line = burn_down_line(snapshots)) lines.push_back(std::move(*line));
  add_section(report, "Ratchet progress + burn-down", std::move(lines));
}

// ---- Exemptions & checker health

// Suppressions whose file is gone, unreadable, or no longer has a line with the recorded
// fingerprint. A dry run: nothing is changed. Each file is read and fingerprinted once.
size_t count_stale(const std::vector<gate::SuppressionEntry>& entries, const fs::path& repo_root) {
  std::map<std::string, std::optional<std::unordered_set<std::string>>> fingerprints;
  size_t stale = 0;
  for (const gate::SuppressionEntry& entry : entries) {
    auto [it, inserted] = fingerprints.try_emplace(entry.file);
    if (inserted) {
      const auto text = util::read_file(util::join_path(repo_root, entry.file));
      if (text && util::is_valid_utf8(*text)) {
        std::unordered_set<std::string> hashes;
        for (std::string& line : util::split(*text, '\n')) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          hashes.insert(gate::suppression_fingerprint(line));
        }
        it->second = std::move(hashes);
      }
    }
    if (!it->second || !it->second->count(entry.line_hash)) ++stale;
  }
  return stale;
}

void add_exemptions(const AuditFacts& facts, AuditReport& report) {
  const config::ProjectConfig& config = facts.config;
  std::vector<std::string> lines;
  const auto suppressions = gate::load_suppressions(config.suppressions);
  if (!suppressions) {
    lines.push_back(fmt::format("suppressions.json malformed: {}", suppressions.error()));
  } else {
    lines.push_back(fmt::format("active suppressions: {}", suppressions->size()));
    if (const size_t stale = count_stale(*suppressions, config.repo_root); stale > 0) {
      lines.push_back(fmt::format("stale suppressions (dry-run): {}", stale));
    }
  }
  if (!config.ast_disable.empty()) {
    const std::vector<std::string> ids(config.ast_disable.begin(), config.ast_disable.end());
    lines.push_back(fmt::format("astDisable exemptions: {} \xE2\x80\x94 still justified?", util::join(ids, ", ")));
  }
  if (const auto path = checkers::health_file_path(config)) {
    if (const auto health = util::read_file(*path)) {
      for (std::string& line : checker_off_lines(*health)) lines.push_back(std::move(line));
    }
  }
  add_section(report, "Exemptions & checker health", std::move(lines));
}

// ---- Gate effectiveness

void add_gate_effectiveness(const AuditFacts& facts, AuditReport& report) {
  const auto text = util::read_file(stats::project_stats_path(facts.config));
  auto lines = text ? gate_effectiveness_lines(*text) : std::nullopt;
  if (!lines) {
    report.notices.emplace_back("gate effectiveness skipped (no stats.jsonl)");
    return;
  }
  add_section(report, "Gate effectiveness", std::move(*lines));
}

}  // namespace

std::string audit_header(const config::ProjectConfig& config, uint32_t window_days) {
  return fmt::format("MURKWALL AUDIT \xE2\x80\x94 {} \xE2\x80\x94 window {}d", project_name(config.repo_root),
                     window_days);
}

AuditReport build_audit_report(const config::ProjectConfig& config, uint32_t window_days) {
  AuditReport report;
  report.header = audit_header(config, window_days);

  // A status line while the audit works, on a terminal only; the report itself goes to standard
  // output after the line is gone.
  util::Progress progress("murkwall: audit \xE2\x80\x94 listing files");
  AuditFacts facts{config, window_days, {}, {}, {}, {}, &progress};
  facts.files = enumerate::build_file_set(enumerate::GateMode{enumerate::GateModeKind::Full, {}}, config);
  facts.step(fmt::format("measuring {} file{}", facts.files.size(), facts.files.size() == 1 ? "" : "s"));
  facts.measured = measure_files(config.repo_root, facts.files);
  facts.step("reading git history");
  facts.churn = churn_counts(config.repo_root, window_days);
  facts.churn_30 = churn_counts(config.repo_root, kAccelWindowDays);

  add_hotspots(facts, report);
  add_module_shape(facts, report);
  add_coupling(facts, report);
  add_knowledge(facts, report);
  add_ratchet(facts, report);
  add_exemptions(facts, report);
  add_gate_effectiveness(facts, report);
  return report;
}

std::string run_guarded(const std::string& header, const std::function<AuditReport()>& build, bool as_json) {
  const auto render = [as_json](const AuditReport& report) {
    return as_json ? render_audit_json(report) : render_audit_text(report);
  };
  std::string failure;
  try {
    return render(build());
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  if (failure.empty()) failure = "unknown error";
  AuditReport failed;
  failed.header = header;
  failed.notices.push_back("audit error: " + failure);
  return render(failed);
}

std::string run_audit(const config::ProjectConfig& config, uint32_t window_days, bool as_json) {
  const std::string header = audit_header(config, window_days);
  return run_guarded(header, [&] { return build_audit_report(config, window_days); }, as_json);
}

}  // namespace murkwall::audit
