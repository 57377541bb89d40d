#include "gate/run.hpp"

#include <iostream>

#include <fmt/format.h>

#include "ast/ast_rules.hpp"
#include "checkers/shared.hpp"
#include "gate/notice.hpp"
#include "gate/report.hpp"
#include "gate/suppressions.hpp"
#include "ratchet/baseline.hpp"
#include "scan/regex_scan.hpp"

namespace murkwall::gate {
namespace {

using enumerate::GateModeKind;

// AST rules (ast-grep): their violations, after the gate-side filter, follow the regex ones and
// their notices join the list. A full run lets ast-grep walk the roots instead of the file set.
void run_ast_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                   const config::ProjectConfig& config, StageResult& result) {
  ast::AstTargets targets;
  if (mode.kind != GateModeKind::Full) targets.paths = files;
  ast::AstRun run = ast::run_ast_rules(config, targets);
  for (gate::Violation& v : ast::filter_ast_violations(std::move(run.violations), config)) {
    result.violations.push_back(std::move(v));
  }
  for (std::string& notice : ast::gate_notices(run)) result.notices.push_back(std::move(notice));
}

// The checkers, commit tier only: findings after the AST ones, notes (and in staged runs the
// health file's "CHECKER OFF" notes) after the AST notices.
void run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                       const config::ProjectConfig& config, StageResult& result) {
  checkers::CheckerStageOutput stage = checkers::run_checker_stage(mode, files, config);
  for (gate::Violation& v : stage.findings) result.violations.push_back(std::move(v));
  for (std::string& note : stage.notes) result.notices.push_back(std::move(note));
}

}  // namespace

std::optional<Tier> parse_tier(std::string_view name) {
  if (name == "fast") return Tier::Fast;
  if (name == "commit") return Tier::Commit;
  return std::nullopt;
}

StageResult run_stages(const enumerate::GateMode& mode, const config::ProjectConfig& config, Tier tier) {
  StageResult result;
  const enumerate::FileSet files = enumerate::build_file_set(mode, config);
  // Nothing to gate: no rule, tool or checker runs (a full run still lets tools walk the roots).
  if (files.empty() && mode.kind != GateModeKind::Full) return result;

  result.violations = scan::scan_regex_rules(config.patterns, files, mode, config.repo_root);
  run_ast_stage(mode, files, config, result);
  if (tier == Tier::Fast) return result;
  run_checker_stage(mode, files, config, result);
  return result;
}

GateOutcome run_gate(const enumerate::GateMode& mode, const config::ProjectConfig& config, std::optional<Tier> tier,
                     std::ostream& out) {
  const bool file_mode = mode.kind == GateModeKind::File;
  const Tier run_tier = tier.value_or(file_mode ? Tier::Fast : Tier::Commit);

  StageResult stages = run_stages(mode, config, run_tier);
  // Stage notices come first, in stage order, before anything the filters say.
  for (const std::string& notice : stages.notices) write_gate_notice(out, notice);

  std::vector<Violation> kept = filter_severity_and_suppressions(std::move(stages.violations), config, !file_mode, &out);
  size_t baselined = 0;
  if (run_tier == Tier::Commit) {
    // Renames come from the index, so only a staged run can follow them.
    ratchet::RatchetResult ratchet =
        ratchet::ratchet_filter(std::move(kept), config, mode.kind == GateModeKind::Staged, out);
    kept = std::move(ratchet.violations);
    baselined = ratchet.baselined;
  }

  if (!kept.empty()) {
    write_report(out, kept, baselined, mode.kind);
    return GateOutcome{std::move(kept), 1};
  }
  if (baselined > 0) {
    out << fmt::format("MURKWALL: clean ({} pre-existing baselined violation(s) ignored)\n", baselined);
    out.flush();
  }
  return GateOutcome{{}, 0};
}

std::vector<Violation> collect_current(const config::ProjectConfig& config, std::ostream& notices) {
  StageResult stages = run_stages(enumerate::GateMode{GateModeKind::Full, {}}, config, Tier::Commit);
  for (const std::string& notice : stages.notices) write_gate_notice(notices, notice);
  // No notice stream: a malformed suppressions file is reported straight on standard error.
  return filter_severity_and_suppressions(std::move(stages.violations), config, true, nullptr);
}

std::vector<Violation> collect_current(const config::ProjectConfig& config) { return collect_current(config, std::cerr); }

}  // namespace murkwall::gate
