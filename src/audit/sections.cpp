/*
 * Turns facts that were already gathered into the lines of the audit sections. Files are measured
 * once, and those measures feed both the hotspot ranking and the shape lines. The dependency graph
 * is reduced to in- and out-degrees for the shape lines, and co-change pairs and window authors
 * are filtered and sorted. Baseline figures and snapshot dates become progress lines and a
 * burn-down rate, and the health and stats texts become checker-off and incident lines. No
 * function keeps state between calls.
 */
#include "audit/sections.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "checkers/health.hpp"
#include "stats/dashboard.hpp"
#include "stats/rows.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::audit {
namespace {

using nlohmann::json;

// A path with no entry in the map counts as 0 commits, so files untouched in a window fall out
// wherever churn is tested.
uint32_t churn_of(const ChurnMap& churn, const std::string& path) {
  const auto it = churn.find(path);
  return it == churn.end() ? 0 : it->second;
}

std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

}  // namespace

std::vector<MeasuredFile> measure_files(const std::filesystem::path& repo_root, const std::vector<std::string>& files) {
  std::vector<MeasuredFile> measured;
  measured.reserve(files.size());
  for (const std::string& path : files) {
    // One text at a time: it is measured and dropped before the next file is read.
    const auto text = util::read_file(repo_root / path);
    // An unreadable or non-UTF-8 file is skipped silently, so it never appears in hotspots or
    // module shape.
    if (!text || !util::is_valid_utf8(*text)) continue;
    MeasuredFile file;
    file.path = path;
    file.size = file_measures(*text);
    file.surface = export_surface(*text);
    file.barrel = is_barrel(*text);
    measured.push_back(std::move(file));
  }
  return measured;
}

// ---- Hotspots

std::vector<Hotspot> rank_hotspots(const std::vector<MeasuredFile>& files, const ChurnMap& window_churn,
                                   const ChurnMap& churn_30, uint32_t window_days) {
  std::vector<Hotspot> candidates;
  for (const MeasuredFile& file : files) {
    const uint32_t c = churn_of(window_churn, file.path);
    // Only files with at least one commit in the window can rank.
    if (c < 1) continue;
    const uint32_t c30 = churn_of(churn_30, file.path);
    // Both rates are commits per day. For example, 6 commits over a 90-day window and 4 in 30 days
    // give 0.0667 and 0.1333, so accel is 2.00.
    const double rate = static_cast<double>(c) / static_cast<double>(window_days);
    const double rate30 = static_cast<double>(c30) / static_cast<double>(kAccelWindowDays);
    Hotspot h;
    h.path = file.path;
    h.churn = c;
    h.loc = file.size.loc;
    // This branch keeps the division off a zero window rate and marks the case with infinity when
    // only the 30 days saw commits.
    if (rate == 0) {
      h.accel = rate30 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else {
      h.accel = rate30 / rate;
    }
    // Function count is floored at 1 so that a file without functions still scores churn times
    // loc. For example, 3 commits, 200 loc and 0 functions score 600.
    h.score = static_cast<double>(c) * static_cast<double>(file.size.loc) *
              static_cast<double>(std::max<uint32_t>(1, file.size.function_count));
    candidates.push_back(std::move(h));
  }
  // The sort is stable, so equal scores keep the order of `files`.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Hotspot& a, const Hotspot& b) { return a.score > b.score; });
  if (candidates.size() > kHotspotLimit) candidates.resize(kHotspotLimit);
  return candidates;
}

std::string hotspot_line(size_t rank, const Hotspot& h) {
  std::vector<std::string> tags;
  if (h.untested) tags.emplace_back("UNTESTED");
  // Growth is tagged only when it is positive; a shrunk or unchanged file gets no tag.
  if (h.growth && *h.growth >= 1) tags.push_back(fmt::format("+{} loc", *h.growth));
  const std::string suffix = tags.empty() ? std::string() : "  " + util::join(tags, "  ");
  // An infinite accel prints as a fixed symbol rather than fmt's own text for infinity; anything
  // else prints with two decimals.
  const std::string accel = std::isinf(h.accel) ? std::string("\xE2\x88\x9E") : two_decimals(h.accel);
  return fmt::format("{}. {}  churn={} loc={} score={:.0f} accel={}{}", rank, h.path, h.churn, h.loc, h.score, accel,
                     suffix);
}

// ---- Module shape

std::vector<GraphModule> build_module_graph(const std::vector<checkers::DepcruiseModule>& modules) {
  // Any source containing "node_modules" anywhere in its path is dropped, together with the edges
  // that point to it.
  std::vector<const checkers::DepcruiseModule*> nodes;
  for (const checkers::DepcruiseModule& m : modules) {
    if (m.source.find("node_modules") == std::string::npos) nodes.push_back(&m);
  }
  std::unordered_set<std::string> sources;
  for (const checkers::DepcruiseModule* n : nodes) sources.insert(n->source);
  std::unordered_map<std::string, uint32_t> in_degree;
  std::vector<uint32_t> out_degree;
  out_degree.reserve(nodes.size());
  for (const checkers::DepcruiseModule* n : nodes) {
    std::set<std::string> targets;
    for (const std::string& t : n->targets) {
      // Self-imports and targets outside the kept graph are ignored, and the set counts repeated
      // targets once. For example, A importing B twice and itself gives out(A)=1 and adds 1 to
      // in(B).
      if (t != n->source && sources.count(t)) targets.insert(t);
    }
    out_degree.push_back(static_cast<uint32_t>(targets.size()));
    for (const std::string& t : targets) ++in_degree[t];
  }
  std::vector<GraphModule> graph;
  graph.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto in = in_degree.find(nodes[i]->source);
    // A module no one imports has no map entry and gets in-degree 0.
    graph.push_back({nodes[i]->source, in == in_degree.end() ? 0 : in->second, out_degree[i]});
  }
  return graph;
}

std::vector<std::string> module_shape_lines(const std::vector<MeasuredFile>& files,
                                            const std::vector<GraphModule>& graph) {
  std::vector<std::string> lines;
  // The limit is checked before each file or module, but one file or module can add two lines, so
  // the count may pass 20 by one until the final resize.
  const auto full = [&] { return lines.size() >= kModuleShapeLimit; };
  for (const MeasuredFile& f : files) {
    if (full()) break;
    const ExportSurface& s = f.surface;
    // For example, 9 of 10 declarations exported gives 0.9, which is shallow, while a file with
    // fewer than 5 declarations never qualifies.
    if (s.total >= kShallowMinDeclarations &&
        static_cast<double>(s.exported) / static_cast<double>(s.total) >= kShallowExportedRatio) {
      lines.push_back(fmt::format("shallow export surface: {} ({}/{} exported)", f.path, s.exported, s.total));
    }
    if (f.barrel) lines.push_back(fmt::format("barrel: {}", f.path));
  }
  for (const GraphModule& m : graph) {
    if (full()) break;
    if (m.out >= kFanOutThreshold) lines.push_back(fmt::format("fan-out god: {} (out={})", m.source, m.out));
    // Single-consumer means exactly one importer and at least one import of its own, so a leaf
    // module is not reported.
    if (m.out >= 1 && m.in == 1) lines.push_back(fmt::format("single-consumer: {} (in=1 out={})", m.source, m.out));
  }
  if (lines.size() > kModuleShapeLimit) lines.resize(kModuleShapeLimit);
  return lines;
}

// ---- Co-change coupling

std::vector<std::string> coupling_lines(const CoChange& tally, const std::vector<std::string>& roots) {
  struct Coupling {
    const std::string* a;
    const std::string* b;
    uint32_t shared;
    double ratio;
  };
  std::vector<Coupling> found;
  const auto& paths = tally.paths();
  const auto& commits = tally.commit_counts();
  for (const CoChange::Pair& p : tally.pairs()) {
    if (p.shared < kCoChangeMinShared) continue;
    const std::string& a = paths[p.first];
    const std::string& b = paths[p.second];
    // A pair key is "A B": a path with a space in it does not split back into two paths.
    if (a.find(' ') != std::string::npos || b.find(' ') != std::string::npos) continue;
    // The ratio is taken against the less-changed file. For example, 7 shared commits with files
    // of 8 and 20 commits give 0.875, which passes 0.7; a zero count is skipped to avoid dividing
    // by it.
    const uint32_t m = std::min(commits[p.first], commits[p.second]);
    if (m == 0) continue;
    const double ratio = static_cast<double>(p.shared) / static_cast<double>(m);
    if (ratio < kCoChangeMinRatio) continue;
    const auto ka = module_key(a, roots);
    const auto kb = module_key(b, roots);
    // A path with no module key under `roots`, or a pair in one module, is dropped, so only
    // cross-module coupling is listed.
    if (!ka || !kb || *ka == *kb) continue;
    found.push_back({&a, &b, p.shared, ratio});
  }
  // Ratio, then shared, largest first; the paths only make equal entries come out the same way
  // on every run.
  std::sort(found.begin(), found.end(), [](const Coupling& x, const Coupling& y) {
    if (x.ratio != y.ratio) return x.ratio > y.ratio;
    if (x.shared != y.shared) return x.shared > y.shared;
    if (*x.a != *y.a) return *x.a < *y.a;
    return *x.b < *y.b;
  });
  if (found.size() > kCouplingLimit) found.resize(kCouplingLimit);
  std::vector<std::string> lines;
  for (size_t i = 0; i < found.size(); ++i) {
    lines.push_back(fmt::format("{}. {} \xE2\x86\x94 {}  shared={} ratio={}", i + 1, *found[i].a, *found[i].b,
                                found[i].shared, two_decimals(found[i].ratio)));
  }
  return lines;
}

// ---- Knowledge concentration

std::vector<std::string> knowledge_lines(const std::vector<ModuleAuthors>& modules) {
  struct Top {
    const std::string* module;
    const std::string* author;
    uint32_t count;
    uint32_t total;
    double share;
  };
  std::vector<Top> tops;
  for (const ModuleAuthors& m : modules) {
    // A module with no window commits produces no line.
    if (m.authors.total == 0) continue;
    const std::string* author = nullptr;
    uint32_t count = 0;
    for (const auto& [name, n] : m.authors.counts) {
      // Equal counts name the author that sorts first, so the line is the same on every run.
      if (author == nullptr || n > count || (n == count && name < *author)) {
        author = &name;
        count = n;
      }
    }
    // An author set that is empty while its total is non-zero yields no top author, and the module
    // is skipped.
    if (author == nullptr) continue;
    tops.push_back({&m.module, author, count, m.authors.total,
                    static_cast<double>(count) / static_cast<double>(m.authors.total)});
  }
  // The sort is stable, so equal shares keep the module order of the input.
  std::stable_sort(tops.begin(), tops.end(), [](const Top& a, const Top& b) { return a.share > b.share; });
  std::vector<std::string> lines;
  for (const Top& t : tops) {
    // Both the share and the commit total must pass. For example, 4 of 5 commits (0.8) is marked,
    // while 4 of 4 (1.0) is not, because the total is under 5.
    const bool concentrated = t.share >= kKnowledgeShare && t.total >= kKnowledgeMinCommits;
    // The percentage is rounded, so 2 of 3 commits prints 67%.
    lines.push_back(fmt::format("{}: {} {:.0f}% ({} commits){}", *t.module, *t.author, t.share * 100.0, t.count,
                                concentrated ? "  \xE2\x9A\xA0 concentrated" : ""));
  }
  return lines;
}

// ---- Ratchet progress + burn-down

std::vector<std::string> ratchet_lines(const RatchetFigures& figures) {
  std::vector<std::string> lines{fmt::format("baseline entries: {}", figures.accepted),
                                 fmt::format("current violations (filtered): {}", figures.current)};
  // Net progress and regression are independent, so a run can print both, one or neither.
  if (figures.resolved > 0)
    lines.push_back(fmt::format("net progress: {} resolved since baseline snapshot", figures.resolved));
  if (figures.fresh > 0) lines.push_back(fmt::format("regression: +{} since baseline snapshot", figures.fresh));
  return lines;
}

std::optional<std::string> burn_down_line(const std::vector<BaselineSnapshot>& snapshots) {
  if (snapshots.size() < 2) return std::nullopt;
  const BaselineSnapshot& first = snapshots.front();
  const BaselineSnapshot& last = snapshots.back();
  // A date that does not parse counts as 0 ms, and days may be fractional.
  const double days = (iso_to_ms(last.date).value_or(0) - iso_to_ms(first.date).value_or(0)) / kMsPerDay;
  const int64_t drop = static_cast<int64_t>(first.count) - static_cast<int64_t>(last.count);
  // A zero or negative span gives rate 0. For example, 120 entries and then 90 entries thirty days
  // later give a drop of 30 and a rate of 1.00, and the ETA becomes floor(90/1+0.5)=90 days.
  const double rate = days > 0 ? static_cast<double>(drop) / days : 0.0;
  std::string eta = "n/a";
  // An ETA is given only while entries are falling and some remain; a growing baseline prints its
  // negative rate with "n/a".
  if (drop >= 1 && last.count != 0 && rate > 0) {
    eta = fmt::format("~{:.0f} days", std::floor(static_cast<double>(last.count) / rate + 0.5));
  }
  return fmt::format("burn-down: {} entries/day  ETA {}", two_decimals(rate), eta);
}

// ---- Exemptions & checker health

std::vector<std::string> checker_off_lines(std::string_view health_text) {
  std::vector<std::string> lines;
  // Lines follow the order the health reader returns, and a checker is reported once it has 2 or
  // more consecutive failures.
  for (const auto& [name, n] : checkers::health_failure_counts(health_text)) {
    if (n >= kCheckerOffFailures) lines.push_back(fmt::format("CHECKER OFF: {} ({} consecutive infra failures)", name, n));
  }
  return lines;
}

// ---- Gate effectiveness

std::optional<std::vector<std::string>> gate_effectiveness_lines(std::string_view stats_text) {
  // A non-UTF-8 text yields nothing, which is distinct from an empty section.
  if (!util::is_valid_utf8(stats_text)) return std::nullopt;
  std::vector<stats::Row> rows;
  bool any_json = false;
  for (const std::string& raw : util::split(stats_text, '\n')) {
    const std::string_view line = util::trim(raw);
    if (line.empty()) continue;
    if (auto row = stats::parse_stats_row(line)) {
      rows.push_back(std::move(*row));
      any_json = true;
    } else if (!any_json && json::accept(line)) {
      any_json = true;  // JSON, but not an incident record
    }
  }
  // A text with no JSON line at all, including an empty one, yields nothing rather than an empty
  // list.
  if (!any_json) return std::nullopt;
  const stats::StatsSection by_rule = stats::group_rows(rows, stats::Dimension::Rule, std::nullopt);
  std::vector<std::string> lines;
  // JSON is present but no incidents were recorded, so the section is empty rather than missing.
  if (by_rule.total == 0) return lines;
  lines.push_back(fmt::format("{} incident(s) stopped (gate effectiveness)", by_rule.total));
  // Rules are listed in the order `group_rows` returns them, cut to 10.
  for (size_t i = 0; i < by_rule.groups.size() && i < kGateRuleLimit; ++i) {
    lines.push_back(fmt::format("  {}: {}", by_rule.groups[i].key, by_rule.groups[i].count));
  }
  return lines;
}

}  // namespace murkwall::audit
