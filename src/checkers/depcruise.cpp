/*
 * Runs the project's own dependency-cruiser against a rules file and turns the rule breaches in
 * its JSON report into architecture findings. depcruise_run calls depcruise_report, which locates
 * the local binary and the rules file by the same two checks as depcruise_detect, passes the roots
 * and reads the JSON output. parse_depcruise_report then pulls out summary.violations, and
 * depcruise_findings maps the tool's severities onto gate severities. parse_depcruise_modules
 * reads the module graph of the same kind of report rather than its breaches. Malformed parts of a
 * report are skipped rather than treated as errors.
 */
#include "checkers/depcruise.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "checkers/project_layout.hpp"
#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "util/fs.hpp"

namespace murkwall::checkers {

using nlohmann::json;

std::vector<DepcruiseViolation> parse_depcruise_report(const json& report) {
  std::vector<DepcruiseViolation> violations;
  // A report that is not an object, or that has no object "summary" holding an array "violations",
  // yields an empty list rather than an error, so a report of another shape produces no findings.
  if (!report.is_object()) return violations;
  const auto summary = report.find("summary");
  if (summary == report.end() || !summary->is_object()) return violations;
  const auto list = summary->find("violations");
  if (list == summary->end() || !list->is_array()) return violations;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    auto from = member_string(element, "from");
    auto to = member_string(element, "to");
    // A breach without both endpoints as strings cannot be located or described, so it is dropped.
    if (!from || !to) continue;
    DepcruiseViolation v;
    // With no "rule" member, v keeps its defaults "unknown" and "error". A rule lacking a name or
    // severity gets the same values through value_or, so an unnamed breach still gates as
    // critical.
    if (const auto rule = element.find("rule"); rule != element.end()) {
      v.rule = member_string(*rule, "name").value_or("unknown");
      v.severity = member_string(*rule, "severity").value_or("error");
    }
    v.from = std::move(*from);
    v.to = std::move(*to);
    violations.push_back(std::move(v));
  }
  return violations;
}

// Unlike the violation parser, this returns nothing for a report without an array "modules", so a
// caller can tell a missing graph from an empty one.
std::optional<std::vector<DepcruiseModule>> parse_depcruise_modules(const json& report) {
  if (!report.is_object()) return std::nullopt;
  const auto modules = report.find("modules");
  if (modules == report.end() || !modules->is_array()) return std::nullopt;
  std::vector<DepcruiseModule> graph;
  for (const json& m : *modules) {
    if (!m.is_object()) continue;
    const auto source = m.find("source");
    if (source == m.end() || !source->is_string()) continue;
    DepcruiseModule module{source->get<std::string>(), {}};
    if (const auto deps = m.find("dependencies"); deps != m.end() && deps->is_array()) {
      for (const json& d : *deps) {
        if (!d.is_object()) continue;
        const auto resolved = d.find("resolved");
        // Only string "resolved" targets become edges, and repeats are kept in report order.
        if (resolved != d.end() && resolved->is_string()) module.targets.push_back(resolved->get<std::string>());
      }
    }
    graph.push_back(std::move(module));
  }
  return graph;
}

std::optional<fs::path> find_depcruise_rules(const config::ProjectConfig& config, const CheckerOptions& options) {
  std::vector<fs::path> candidates;
  // Candidates are tried in push order, and the first that exists wins. A `rules` option naming a
  // missing file therefore falls through to the default locations rather than failing.
  if (auto rules = option_string(options, "rules")) candidates.push_back(util::join_path(config.config_dir, *rules));
  candidates.push_back(config.config_dir / "depcruise.cjs");
  for (const char* name : {".dependency-cruiser.js", ".dependency-cruiser.cjs", ".dependency-cruiser.json"}) {
    candidates.push_back(config.repo_root / name);
  }
  for (const fs::path& candidate : candidates) {
    if (util::path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<finding::Violation> depcruise_findings(const std::vector<DepcruiseViolation>& violations) {
  std::vector<finding::Violation> findings;
  for (const DepcruiseViolation& d : violations) {
    std::string severity;
    // Only the tool's two gating levels are mapped. For example, "warn" becomes "high" and "error"
    // becomes "critical", while any other value leaves through the continue below.
    if (d.severity == "warn") {
      severity = "high";
    } else if (d.severity == "error") {
      severity = "critical";
    } else {
      continue;  // "info", "ignore": advice, not a gate
    }
    // The parser checks only that "from" is a string, so an empty string can reach this point. A
    // finding needs a file, so such a breach is dropped.
    if (d.from.empty()) continue;
    finding::Violation v;
    // For example, a rule named "no-circular" gives the id "depcruise-no-circular", and a breach
    // without a rule name gives "depcruise-unknown".
    v.rule_id = "depcruise-" + d.rule;
    v.severity = std::move(severity);
    v.category = "architecture";
    v.file = d.from;
    v.snippet = finding::message_snippet(fmt::format("{} → {} violates {}", d.from, d.to, d.rule));
    v.resolution = "Respect the dependency rule — restructure the import, do not relax the rule.";
    v.engine = "checker:depcruise";
    v.line = 1;
    findings.push_back(std::move(v));
  }
  return findings;
}

DetectOutcome depcruise_detect(const config::ProjectConfig& config, const CheckerOptions& options) {
  if (!project_tool(config.repo_root, "depcruise")) return {false, "no local depcruise binary"};
  if (!find_depcruise_rules(config, options)) return {false, "no depcruise rules file"};
  return {true, std::nullopt};
}

util::Result<nlohmann::json> depcruise_report(const config::ProjectConfig& config, const CheckerOptions& options,
                                              ToolExit* exit, const fs::path* tree) {
  const auto program = project_tool(config.repo_root, "depcruise");
  if (!program) return util::make_error("no local depcruise binary");
  const auto rules = find_depcruise_rules(config, options);
  if (!rules) return util::make_error("no depcruise rules file");
  // Options come first and the configured roots follow as positional arguments.
  std::vector<std::string> args = {"--config", rules->string(), "--output-type", "json"};
  args.insert(args.end(), config.roots.begin(), config.roots.end());
  // The exit is always captured locally and is handed to the caller only when an `exit` pointer
  // was given.
  ToolExit ended;
  // The tool runs in `tree` when one is given, otherwise in the repository root.
  auto report = run_json_report("depcruise", config, *program, args, ended, tree ? *tree : config.repo_root);
  if (exit) *exit = std::move(ended);
  return report;
}

CheckerOutput depcruise_run(const config::ProjectConfig& config, const CheckerOptions& options,
                            const CheckerContext& context) {
  CheckerOutput out;
  ToolExit exit;
  auto report = depcruise_report(config, options, &exit, &run_root(config, context));
  // A missing binary, a missing rules file or a tool failure becomes a failed output carrying that
  // message.
  if (!report) return failed_output(report.error());
  out.violations = depcruise_findings(parse_depcruise_report(*report));
  // Any note that silent_exit_note derives from the exit and the finding count marks the run
  // failed, while the findings already gathered stay in the output.
  if (auto silent = silent_exit_note("depcruise", exit, out.violations.size())) {
    out.fail(std::move(*silent));
  }
  return out;
}

}  // namespace murkwall::checkers
