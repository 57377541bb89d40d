#include "gate/run.hpp"

#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "ast/ast_rules.hpp"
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

// AST rules (ast-grep): their violations, after the gate-side filter, follow the regex ones and
// their notices join the list. A full run lets ast-grep walk the roots instead of the file set.
void run_ast_stage(const enumerate::GateMode& mode, const enumerate::FileSelection& selection,
                   const config::ProjectConfig& config, StageResult& result) {
  ast::AstTargets targets;
  if (mode.kind != GateModeKind::Full) {
    targets.paths = selection.files;
    if (selection.contents) targets.contents = &*selection.contents;
  } else {
    targets.walk_files = &selection.files;
  }
  ast::AstRun run = ast::run_ast_rules(config, targets);
  for (finding::Violation& v : ast::filter_ast_violations(std::move(run.violations), config)) {
    result.violations.push_back(std::move(v));
  }
  for (std::string& notice : ast::gate_notices(run)) result.notices.push_back(std::move(notice));
}

// The checkers, commit tier only: findings after the AST ones, notes (and in staged runs the
// health file's "CHECKER OFF" notes) after the AST notices.
void run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                       const config::ProjectConfig& config, StageResult& result) {
  finding::StageOutput stage = checkers::run_checker_stage(mode, files, config);
  for (finding::Violation& v : stage.violations) result.violations.push_back(std::move(v));
  for (std::string& note : stage.notices) result.notices.push_back(std::move(note));
}

}  // namespace

std::optional<Tier> parse_tier(std::string_view name) {
  if (name == "fast") return Tier::Fast;
  if (name == "commit") return Tier::Commit;
  return std::nullopt;
}

StageResult run_stages(const enumerate::GateMode& mode, const config::ProjectConfig& config, Tier tier) {
  StageResult result;
  // Staged and range runs check what is committed: the contents come from git's objects.
  const enumerate::FileSelection selection = enumerate::select_files(mode, config);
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

  result.violations = scan::scan_regex_rules(config.patterns, selection.files, mode, config.repo_root,
                                             selection.contents ? &*selection.contents : nullptr);
  run_ast_stage(mode, selection, config, result);
  if (tier == Tier::Fast) return result;
  // The checkers check the project as it is on disk.
  run_checker_stage(mode, selection.files, config, result);
  return result;
}

namespace {

constexpr std::string_view kNoticePrefix = "\u26a0 MURKWALL: ";

// Forwards what the filters wrote to `out` and keeps their notices for the outcome.
void forward_notices(const std::string& written, std::ostream& out, std::vector<std::string>& notices) {
  out << written;
  out.flush();
  for (const std::string& line : util::split(written, '\n')) {
    if (line.starts_with(kNoticePrefix)) notices.push_back(line.substr(kNoticePrefix.size()));
  }
}

}  // namespace

GateOutcome run_gate(const enumerate::GateMode& mode, const config::ProjectConfig& config, std::optional<Tier> tier,
                     std::ostream& out) {
  const bool file_mode = mode.kind == GateModeKind::File;
  const Tier run_tier = tier.value_or(file_mode ? Tier::Fast : Tier::Commit);
  GateOutcome outcome;

  // A misspelled configuration key would otherwise switch a rule pack or a checker off unseen.
  for (const std::string& notice : config.notices) finding::write_gate_notice(out, notice);
  outcome.notices = config.notices;

  StageResult stages = run_stages(mode, config, run_tier);
  // Stage notices come next, in stage order, before anything the filters say.
  for (std::string& notice : stages.notices) {
    finding::write_gate_notice(out, notice);
    outcome.notices.push_back(std::move(notice));
  }

  std::ostringstream filter_notes;
  std::vector<finding::Violation> kept =
      filter_severity_and_suppressions(std::move(stages.violations), config, !file_mode, &filter_notes);
  if (run_tier == Tier::Commit) {
    // Renames come from the index in a staged run and from the range's two sides in a range run.
    std::vector<std::string> rename_revs;
    if (mode.kind == GateModeKind::Staged) rename_revs = {"--cached"};
    if (mode.kind == GateModeKind::Range) rename_revs = {mode.range_base, mode.range_head};
    ratchet::RatchetResult ratchet = ratchet::ratchet_filter(std::move(kept), config, rename_revs, filter_notes);
    kept = std::move(ratchet.violations);
    outcome.baselined = ratchet.baselined;
  }
  forward_notices(filter_notes.str(), out, outcome.notices);
  if (stages.incomplete) {
    outcome.exit_status = 1;
    return outcome;
  }

  if (!kept.empty()) {
    write_report(out, kept, outcome.baselined, mode.kind);
    outcome.violations = std::move(kept);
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
  StageResult stages = run_stages(enumerate::GateMode{GateModeKind::Full, {}}, config, Tier::Commit);
  for (const std::string& notice : stages.notices) finding::write_gate_notice(notices, notice);
  // No notice stream: a malformed suppressions file is reported straight on standard error.
  return filter_severity_and_suppressions(std::move(stages.violations), config, true, nullptr);
}

std::vector<finding::Violation> collect_current(const config::ProjectConfig& config) { return collect_current(config, std::cerr); }

}  // namespace murkwall::gate
