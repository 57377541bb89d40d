#pragma once
// The checker stage of a commit-tier gate run: detects the configured checkers in table order, runs
// the available ones in parallel, merges their findings and notes in table order, and in staged runs
// updates the checker health file.
#include <string>
#include <vector>

#include "checkers/checker.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/stage_output.hpp"

namespace murkwall::checkers {

/// The fixed checker table: tsc, knip, jscpd, depcruise, seeptrap, type-coverage, diff-shape. Its
/// order is the order of detection, notes, results and health records.
const std::vector<CheckerSpec>& checker_table();

/// The checker context of a run: the mode's name and, outside mode "full", the file set.
CheckerContext make_checker_context(const enumerate::GateMode& mode, const enumerate::FileSet& files);

/// The stage as the gate runs it: every checker of the table whose name is a key of the
/// configuration's `checkers` table, at most max(`checkerConcurrency`, 1) at once. In mode "staged"
/// the health file is updated and its "CHECKER OFF" notes close the note list. Never fails.
finding::StageOutput run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                     const config::ProjectConfig& config);

/// The stage's soft budget: a slower stage gets a note, nothing else.
inline constexpr double kCheckerBudgetSeconds = 30.0;

/// The same stage over any table (tests drive it with their own checkers and budget).
finding::StageOutput run_checker_stage_with(const std::vector<CheckerSpec>& table, const CheckerContext& context,
                                          const config::ProjectConfig& config,
                                          double budget_seconds = kCheckerBudgetSeconds);

}  // namespace murkwall::checkers
