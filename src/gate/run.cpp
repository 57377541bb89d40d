#include "gate/run.hpp"

#include <future>
#include <iostream>

#include <fmt/format.h>

#include "ast/ast_rules.hpp"
#include "checkers/diff_shape.hpp"
#include "checkers/shared.hpp"
#include "finding/notice.hpp"
#include "gate/report.hpp"
#include "gate/suppressions.hpp"
#include "ratchet/baseline.hpp"
#include "scan/regex_scan.hpp"
#include "util/strings.hpp"

namespace murkwall::gate {
namespace {

using enumerate::GateModeKind;

// AST rules (ast-grep) see the file set, with what is committed in staged and range runs; a full
// run lets ast-grep walk the roots instead.
ast::AstTargets ast_targets(const enumerate::GateMode& mode, const enumerate::FileSelection& selection) {
  ast::AstTargets targets;
  if (mode.kind != GateModeKind::Full) {
    targets.paths = selection.files;
    if (selection.contents) targets.contents = &*selection.contents;
  } else {
    targets.walk_files = &selection.files;
  }
  return targets;
}

// The AST stage over the run's files, started on a thread of its own when there are rule
// directories (the future's destructor waits for it on every way out); without any, it runs where
// its result is asked for, and costs no thread.
std::future<finding::StageOutput> start_ast_stage(const enumerate::GateMode& mode, const config::ProjectConfig& config,
                                                  const enumerate::FileSelection& selection) {
  const ast::AstTargets targets = ast_targets(mode, selection);
  const auto policy = config.ast_rule_dirs.empty() ? std::launch::deferred : std::launch::async;
  return std::async(policy, [&config, targets] { return ast::run_ast_stage(config, targets); });
}

// Writes each notice as a gate notice and keeps it for the outcome.
void announce(std::ostream& out, std::vector<std::string> notices, GateOutcome& outcome) {
  for (std::string& notice : notices) {
    finding::write_gate_notice(out, notice);
    outcome.notices.push_back(std::move(notice));
  }
}

// Where the ratchet looks for renames: the index in a staged run, the range's two sides in a
// range run, nowhere otherwise.
std::vector<std::string> rename_revisions(const enumerate::GateMode& mode) {
  if (mode.kind == GateModeKind::Staged) return {"--cached"};
  if (mode.kind == GateModeKind::Range) return {mode.range_base, mode.range_head};
  return {};
}

// A staged commit a person marked as deliberately wide: its diff-shape finding passes, in plain
// sight, and is handed on to be recorded as an override.
void let_overridden_pass(const config::ProjectConfig& config, finding::StageOutput& kept, GateOutcome& outcome,
                         std::ostream& out) {
  std::vector<finding::Violation> blocking;
  for (finding::Violation& v : kept.violations) {
    if (v.rule_id != checkers::kDiffShapeRuleId) {
      blocking.push_back(std::move(v));
      continue;
    }
    announce(out,
             {fmt::format("diff-shape let through by {} (\"{}\"): {} \u2014 recorded as an override",
                          config::kDiffShapeOverrideVariable, *config.diff_shape_override, v.snippet)},
             outcome);
    outcome.overridden.push_back(std::move(v));
  }
  kept.violations = std::move(blocking);
}

}  // namespace

std::optional<Tier> parse_tier(std::string_view name) {
  if (name == "fast") return Tier::Fast;
  if (name == "commit") return Tier::Commit;
  return std::nullopt;
}

namespace {

// The stages over the files `selection` holds for `mode`.
StageResult run_stages_on(const enumerate::GateMode& mode, const enumerate::FileSelection& selection,
                          const config::ProjectConfig& config, Tier tier) {
  StageResult result;
  if (selection.listing_failed && mode.kind == GateModeKind::Range) {
    // CI gates a range: one that cannot be listed (objects missing from a shallow or partial
    // clone, say) has not been checked and must not pass as clean.
    result.notices.push_back(fmt::format("git could not list the changes from {} to {} \u2014 nothing was gated",
                                         mode.range_base, mode.range_head));
    result.incomplete = true;
    return result;
  }
  // Nothing to gate: no rule, tool or checker runs (a full run still lets tools walk the roots).
  if (selection.files.empty() && mode.kind != GateModeKind::Full) return result;

  // Committed files too large to read are named first; then regex rules, AST rules and (commit
  // tier) the checkers: findings and notices in that order. ast-grep is a process of its own: it
  // starts as soon as the file set is known and works while the regex rules are matched here.
  result.notices = selection.notices;
  std::future<finding::StageOutput> ast_stage = start_ast_stage(mode, config, selection);
  result.violations = scan::scan_regex_rules(config.patterns, selection.files, mode, config.repo_root,
                                             selection.contents ? &*selection.contents : nullptr, &result.notices);
  result.append(ast_stage.get());
  if (tier == Tier::Fast) return result;
  // The checkers check the project as it is on disk.
  checkers::CheckerStageOutput checked = checkers::run_checker_stage(mode, selection.files, config);
  result.checker_times = std::move(checked.times);
  result.checker_seconds = checked.seconds;
  result.append(std::move(checked));
  return result;
}

}  // namespace

StageResult run_stages(const enumerate::GateMode& mode, const config::ProjectConfig& config, Tier tier) {
  // Staged and range runs check what is committed: the contents come from git's objects.
  return run_stages_on(mode, enumerate::select_files(mode, config), config, tier);
}

GateOutcome run_gate(const enumerate::GateMode& mode, const config::ProjectConfig& config, std::optional<Tier> tier,
                     std::ostream& out, const ReportContext& report) {
  const bool file_mode = mode.kind == GateModeKind::File;
  const Tier run_tier = tier.value_or(file_mode ? Tier::Fast : Tier::Commit);
  GateOutcome outcome;

  // 1. A misspelled configuration key would otherwise switch a rule pack or a checker off unseen.
  announce(out, config.notices, outcome);

  // 2. The file set and the stages; their notices come next, in stage order.
  StageResult stages = run_stages(mode, config, run_tier);
  announce(out, std::move(stages.notices), outcome);
  // A stage a person waited for says where the time went.
  if (stages.checker_seconds > kTimingLineSeconds) {
    out << format_checker_times(stages.checker_times, stages.checker_seconds) << '\n';
    out.flush();
  }

  // 3. The filters, each keeping some findings in order: severity and suppressions, then (commit
  //    tier) the ratchet, which absorbs what the baseline knows.
  finding::StageOutput kept = filter_severity_and_suppressions(std::move(stages.violations), config, !file_mode);
  announce(out, std::move(kept.notices), outcome);
  if (run_tier == Tier::Commit) {
    const size_t before = kept.violations.size();
    kept = ratchet::ratchet_filter(std::move(kept.violations), config, rename_revisions(mode));
    outcome.baselined = before - kept.violations.size();
    announce(out, std::move(kept.notices), outcome);
  }
  if (config.diff_shape_override && mode.kind == GateModeKind::Staged) let_overridden_pass(config, kept, outcome, out);
  if (stages.incomplete) {
    outcome.exit_status = 1;
    return outcome;
  }

  // 4. The report: what blocks, or the clean line when the baseline absorbed something.
  if (!kept.violations.empty()) {
    write_report(out, kept.violations, outcome.baselined, mode.kind, report);
    outcome.violations = std::move(kept.violations);
    outcome.exit_status = 1;
    return outcome;
  }
  if (outcome.baselined > 0) {
    out << fmt::format("MURKWALL: clean ({} pre-existing baselined violation(s) ignored)\n", outcome.baselined);
    out.flush();
  }
  return outcome;
}

std::vector<finding::Violation> collect_current(const config::ProjectConfig& config, std::ostream& notices) {
  const enumerate::GateMode full{GateModeKind::Full, {}};
  return collect_current(config, enumerate::build_file_set(full, config), notices);
}

std::vector<finding::Violation> collect_current(const config::ProjectConfig& config, const enumerate::FileSet& files,
                                                std::ostream& notices) {
  enumerate::FileSelection selection;
  selection.files = files;
  StageResult stages = run_stages_on(enumerate::GateMode{GateModeKind::Full, {}}, selection, config, Tier::Commit);
  for (const std::string& notice : stages.notices) finding::write_gate_notice(notices, notice);
  finding::StageOutput kept = filter_severity_and_suppressions(std::move(stages.violations), config, true);
  for (const std::string& notice : kept.notices) finding::write_gate_notice(notices, notice);
  return std::move(kept.violations);
}

std::vector<finding::Violation> collect_current(const config::ProjectConfig& config) { return collect_current(config, std::cerr); }

}  // namespace murkwall::gate
