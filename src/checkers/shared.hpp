#pragma once
// The checker stage of a commit-tier gate run: detects the configured checkers in table order, runs
// the available ones in parallel (or serves a result whose inputs are unchanged from the result
// cache), merges their findings and notes in table order, and in staged runs updates the checker
// health file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checkers/checker.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/stage_output.hpp"

namespace murkwall::checkers {

/// The fixed checker table: tsc, knip, jscpd, depcruise, seeptrap, type-coverage, diff-shape. Its
/// order is the order of detection, notes, results and health records.
const std::vector<CheckerSpec>& checker_table();

/// The checker context of a run: the mode and, outside mode "full", the file set; the tools run in
/// the repository root and see the working tree.
CheckerContext make_checker_context(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                    const config::ProjectConfig& config);

/// The stage's findings and notes, with each checker's time for the report.
struct CheckerStageOutput : finding::StageOutput {
  /// In table order, every configured checker that ran, was served from the cache or was moved to
  /// CI (not those that were unavailable).
  std::vector<CheckerTime> times;
  double seconds = 0;  ///< wall time of the checkers' part of the stage
};

/// The stage as the gate runs it: every checker of the table whose name is a key of the
/// configuration's `checkers` table, at most max(`checkerConcurrency`, 1) at once. In mode "staged"
/// the health file is updated and its "CHECKER OFF" notes close the note list. Never fails.
CheckerStageOutput run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                     const config::ProjectConfig& config);

/// The stage's soft budget: a slower stage gets a note, nothing else.
inline constexpr double kCheckerBudgetSeconds = 30.0;

/// Per-checker keys the stage itself reads: `timeoutSeconds` (a non-negative integer; the tool's
/// deadline in place of `toolTimeoutSeconds`, 0 = none) and `ciOnly` (true: the checker runs in
/// range and full runs only, never at commit time).
inline constexpr std::string_view kTimeoutOption = "timeoutSeconds";
inline constexpr std::string_view kCiOnlyOption = "ciOnly";

/// The same stage over any table (tests drive it with their own checkers and budget).
CheckerStageOutput run_checker_stage_with(const std::vector<CheckerSpec>& table, const CheckerContext& context,
                                          const config::ProjectConfig& config,
                                          double budget_seconds = kCheckerBudgetSeconds);

/// The budget note of a stage that took `elapsed` seconds: "commit-tier checkers took {N}s (budget
/// ~30s)", then the slowest checkers with their seconds, then, for each checker in `ci_candidates`
/// (those whose recorded runs take over half the budget), how to move it to CI.
std::string budget_note(double elapsed, const std::vector<CheckerTime>& times,
                        const std::vector<std::pair<std::string, double>>& ci_candidates);

}  // namespace murkwall::checkers
