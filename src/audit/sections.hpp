#pragma once
// The facts behind each audit section and the lines they print. Everything here works on facts
// already gathered (measures, churn, tallies, file texts), so each rule of a section can be checked
// without a repository; run.cpp gathers the facts and assembles the report.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/git_facts.hpp"
#include "audit/measures.hpp"
#include "checkers/depcruise.hpp"

namespace murkwall::audit {

// Limits and thresholds of the sections.
inline constexpr size_t kHotspotLimit = 10;
inline constexpr size_t kModuleShapeLimit = 20;
inline constexpr uint32_t kFanOutThreshold = 8;
inline constexpr uint32_t kCoChangeMinShared = 5;
inline constexpr double kCoChangeMinRatio = 0.7;
inline constexpr size_t kCouplingLimit = 15;
inline constexpr double kKnowledgeShare = 0.8;
inline constexpr uint32_t kKnowledgeMinCommits = 5;
inline constexpr uint32_t kShallowMinDeclarations = 5;
inline constexpr double kShallowExportedRatio = 0.9;
inline constexpr uint32_t kCheckerOffFailures = 2;
inline constexpr size_t kGateRuleLimit = 10;
inline constexpr double kMsPerDay = 86400000.0;
inline constexpr uint32_t kAccelWindowDays = 30;

/// One readable source file, measured once when it was read; its text is not kept.
struct MeasuredFile {
  std::string path;
  FileMeasures size;
  ExportSurface surface;
  bool barrel = false;
};

/// Reads each of `files` (relative to `repo_root`) once and measures it. Files that cannot be read
/// or are not valid UTF-8 are left out. Keeps the order of `files`.
std::vector<MeasuredFile> measure_files(const std::filesystem::path& repo_root, const std::vector<std::string>& files);

// ---- Hotspots (churn x size)

struct Hotspot {
  std::string path;
  uint32_t churn = 0;
  uint32_t loc = 0;
  double score = 0;  ///< churn x loc x max(1, function_count)
  double accel = 0;  ///< 30-day commit rate over window rate; +infinity when only the 30 days have any
  bool untested = false;
  std::optional<int64_t> growth;  ///< loc now minus loc at the window start, when that text exists
};

/// The files with window churn of at least 1, by score, largest first (stable over `files`' order),
/// cut to 10. `untested` and `growth` are left for the caller, who fills them for these few only.
std::vector<Hotspot> rank_hotspots(const std::vector<MeasuredFile>& files, const ChurnMap& window_churn,
                                   const ChurnMap& churn_30, uint32_t window_days);

/// "{rank}. {path}  churn={} loc={} score={} accel={}" with the "UNTESTED" and "+{} loc" tags.
std::string hotspot_line(size_t rank, const Hotspot& hotspot);

// ---- Module shape

/// In- and out-degree of one module of a dependency-cruiser report.
struct GraphModule {
  std::string source;
  uint32_t in = 0;
  uint32_t out = 0;
};

/// The degrees of a report's module graph: modules under node_modules are dropped; a module's
/// out-degree counts its distinct targets that are other modules of the graph, and each such target
/// gains 1 in-degree. Module order.
std::vector<GraphModule> build_module_graph(const std::vector<checkers::DepcruiseModule>& modules);

/// The file lines (shallow export surface, barrel) in `files`' order, then the module lines
/// (fan-out god, single-consumer), cut to 20.
std::vector<std::string> module_shape_lines(const std::vector<MeasuredFile>& files,
                                            const std::vector<GraphModule>& graph);

// ---- Co-change coupling

/// Pairs sharing at least 5 commits with a ratio (shared over the smaller file's commits) of at
/// least 0.7 whose files lie in two different modules; by ratio, then shared, largest first; cut
/// to 15. Pairs with a space in a path are left out.
std::vector<std::string> coupling_lines(const CoChange& tally, const std::vector<std::string>& roots);

// ---- Knowledge concentration

/// One module and its window authors.
struct ModuleAuthors {
  std::string module;
  AuthorCounts authors;
};

/// "{module}: {top author} {share}% ({commits} commits)" for each module with commits, by share
/// (largest first, module order kept for equal shares), marked "  ⚠ concentrated" when the top
/// author holds at least 80% of at least 5 commits. `modules` comes in ascending module order.
std::vector<std::string> knowledge_lines(const std::vector<ModuleAuthors>& modules);

// ---- Ratchet progress + burn-down

/// The baseline file at one commit.
struct BaselineSnapshot {
  uint32_t count = 0;  ///< members of its "entries" object
  std::string date;    ///< committer date
};

/// The baseline held against the tree as it stands, in the gate's own terms.
struct RatchetFigures {
  uint64_t accepted = 0;  ///< occurrences the baseline accepts (the sum of its counts)
  uint64_t current = 0;   ///< current violations after severity and suppressions
  uint64_t fresh = 0;     ///< current violations the baseline does not accept: what the gate blocks
  uint64_t resolved = 0;  ///< accepted occurrences no longer present
};

/// "baseline entries", "current violations (filtered)", then "net progress" when something was
/// resolved and "regression" when something is not accepted; both when both happened.
std::vector<std::string> ratchet_lines(const RatchetFigures& figures);

/// "burn-down: {rate} entries/day  ETA {}" from the oldest and newest snapshot (`snapshots` oldest
/// first); nothing with fewer than two.
std::optional<std::string> burn_down_line(const std::vector<BaselineSnapshot>& snapshots);

// ---- Exemptions & checker health

/// "CHECKER OFF: {} ({} consecutive infra failures)" for each checker (ascending name) of a health
/// file text whose "consecutiveFailures" is an integer of at least 2, the counts read by the health
/// file's owner (`checkers::health_failure_counts`). None for a text that is not UTF-8, not JSON or
/// has no object "checkers".
std::vector<std::string> checker_off_lines(std::string_view health_text);

// ---- Gate effectiveness

/// The section's lines from a stats.jsonl text; nothing when not one line holds a JSON value.
std::optional<std::vector<std::string>> gate_effectiveness_lines(std::string_view stats_text);

}  // namespace murkwall::audit
