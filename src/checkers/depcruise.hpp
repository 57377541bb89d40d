#pragma once
// The "depcruise" checker: dependency-cruiser's architecture rules.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "checkers/checker.hpp"
#include "checkers/toolkit.hpp"
#include "util/result.hpp"

namespace murkwall::checkers {

/// One rule breach of a dependency-cruiser report.
struct DepcruiseViolation {
  std::string rule = "unknown";
  std::string severity = "error";
  std::string from;
  std::string to;
};

/// summary.violations of a JSON report; elements that are not objects or lack a string "from" or
/// "to" are skipped; nothing for a report of another shape.
std::vector<DepcruiseViolation> parse_depcruise_report(const nlohmann::json& report);

/// One module of a report's "modules" graph: its source and the resolved targets of its
/// dependencies, in report order (repeats kept).
struct DepcruiseModule {
  std::string source;
  std::vector<std::string> targets;
};

/// The "modules" graph of a JSON report, in array order: the elements that are objects with a string
/// "source"; a module's targets are the string "resolved" members of the objects in its array
/// "dependencies" (other elements are skipped). Nothing when the report is not an object with an
/// array "modules".
std::optional<std::vector<DepcruiseModule>> parse_depcruise_modules(const nlohmann::json& report);

/// The rules file: the option `rules` (relative to the configuration directory), else the
/// configuration directory's "depcruise.cjs", else ".dependency-cruiser.js", ".cjs" or ".json" in the
/// repository root; the first that exists.
std::optional<std::filesystem::path> find_depcruise_rules(const config::ProjectConfig& config,
                                                           const CheckerOptions& options);

/// Maps violations to findings: tool severity "error" is "critical", "warn" is "high", others and
/// violations without a "from" are dropped.
std::vector<finding::Violation> depcruise_findings(const std::vector<DepcruiseViolation>& violations);

DetectOutcome depcruise_detect(const config::ProjectConfig& config, const CheckerOptions& options);
/// Runs the project's local depcruise with its rules file over the roots and returns its JSON
/// report; the error is the checker note ("no local depcruise binary", "no depcruise rules file",
/// or the tool failure). Shared by the checker and the audit's module graph.
/// `exit`, when given, receives how the tool ended; `tree`, when given, is where it runs.
util::Result<nlohmann::json> depcruise_report(const config::ProjectConfig& config, const CheckerOptions& options,
                                              ToolExit* exit = nullptr, const std::filesystem::path* tree = nullptr);

CheckerOutput depcruise_run(const config::ProjectConfig& config, const CheckerOptions& options,
                            const CheckerContext& context);

}  // namespace murkwall::checkers
