#pragma once
// The gate run: stages (regex rules, AST rules, checkers), filters (severity, suppressions,
// ratchet) and the report with its exit status.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/stage_output.hpp"
#include "gate/report.hpp"

namespace murkwall::gate {

/// Fast runs rules only; commit also runs the checkers and applies the baseline.
enum class Tier { Fast, Commit };

/// "fast" or "commit" (exact); nothing for any other text.
std::optional<Tier> parse_tier(std::string_view name);

/// What the stages of one run produced, in production order.
struct StageResult : finding::StageOutput {
  /// The run could not see what it was to gate (a range git cannot list): it must not pass.
  bool incomplete = false;
  /// Each checker's time (commit tier), and the checkers' part of the run in seconds.
  std::vector<checkers::CheckerTime> checker_times;
  double checker_seconds = 0;
};

/// The end of a gate run: the violations that block (after every filter, in production order)
/// and the exit status, 1 when any is left and 0 otherwise.
struct GateOutcome {
  std::vector<finding::Violation> violations;
  int exit_status = 0;
  size_t baselined = 0;               ///< findings the ratchet absorbed
  std::vector<std::string> notices;   ///< every gate notice the run wrote, in order, without prefix
  /// Findings a person's one-off override let pass (diff-shape in a staged run), for the record.
  std::vector<finding::Violation> overridden;
};

/// Builds the file set of `mode` and runs the stages over it: regex rules, then AST rules, then
/// (commit tier only) the checkers. An empty file set outside full mode runs nothing at all.
/// Never fails: unusable files and tools only shrink the findings or add notices.
StageResult run_stages(const enumerate::GateMode& mode, const config::ProjectConfig& config, Tier tier);

/// One gate run in file or staged mode. `tier` defaults to commit for staged runs and fast for
/// file runs. Everything the run prints goes to `out`: the stage notices, the filter notices, then
/// the report (when something blocks) or the clean line (when baselined violations were ignored).
/// `report` says who reads the report and which caller made a file-mode run.
GateOutcome run_gate(const enumerate::GateMode& mode, const config::ProjectConfig& config, std::optional<Tier> tier,
                     std::ostream& out, const ReportContext& report = {});

/// The current violations of the whole tree for `baseline` and `audit`: the stages in full mode at
/// the commit tier, then the severity and suppression pass with the staged list. No baseline, no
/// report. Stage notices are written to standard error as gate notices, as is a malformed
/// suppressions file's notice.
std::vector<finding::Violation> collect_current(const config::ProjectConfig& config);

/// As above, with the stage notices written to `notices` instead.
std::vector<finding::Violation> collect_current(const config::ProjectConfig& config, std::ostream& notices);

/// As above, over `files`: the whole tree's file set (`enumerate::build_file_set` in full mode) the
/// caller has already built, so that the tree is walked once.
std::vector<finding::Violation> collect_current(const config::ProjectConfig& config, const enumerate::FileSet& files,
                                                std::ostream& notices);

}  // namespace murkwall::gate
