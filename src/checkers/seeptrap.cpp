/*
 * Finds the seeptrap scanner, runs it on the configured source roots and turns its JSON report
 * into findings and notes. Detection and running both go through locate_seeptrap, so they agree on
 * which executable is used. seeptrap_arguments builds the command line, and seeptrap_output
 * converts the report. seeptrap_run makes any error the scanner reports the output's
 * infrastructure failure, and only then checks the exit status.
 */
#include "checkers/seeptrap.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "util/fs.hpp"

namespace murkwall::checkers {

using nlohmann::json;

std::optional<fs::path> locate_seeptrap(const fs::path& repo_root, const fs::path& engine_root,
                                        const CheckerOptions& options) {
  std::vector<fs::path> candidates;
  // A `bin` option is joined onto the repository root, and it goes first so that it wins over
  // every other place.
  if (auto bin = option_string(options, "bin")) candidates.push_back(util::join_path(repo_root, *bin));
  if (auto env = util::env_var("SEEPTRAP_BIN"); env && !env->empty()) candidates.emplace_back(*env);
  candidates.push_back(engine_root / "bin" / "seeptrap");
  candidates.push_back(repo_root / "tools/seeptrap/target/release/seeptrap");
  candidates.push_back(repo_root / "tools/seeptrap/target/debug/seeptrap");
  // The first path that exists is used, so a `bin` or SEEPTRAP_BIN that points nowhere falls
  // through to the later places without any notice.
  for (const fs::path& candidate : candidates) {
    if (util::path_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> seeptrap_arguments(const config::ProjectConfig& config, const CheckerOptions& options) {
  std::vector<std::string> args;
  const fs::path scanner_config = util::join_path(config.config_dir, option_string(options, "rules").value_or("seeptrap.json"));
  // When the rules file is absent, the scanner gets no "--config" argument, only the roots.
  if (util::path_exists(scanner_config)) args = {"--config", scanner_config.string()};
  args.insert(args.end(), config.roots.begin(), config.roots.end());
  return args;
}

finding::StageOutput seeptrap_output(const json& report) {
  finding::StageOutput out;
  // A report that is not an object gives no findings and no notes, so seeptrap_run goes straight
  // on to the exit-status check.
  if (!report.is_object()) return out;
  if (const auto errors = report.find("errors"); errors != report.end() && errors->is_array()) {
    for (const json& error : *errors) {
      if (error.is_string()) out.notices.push_back(error.get<std::string>());
    }
  }
  const auto violations = report.find("violations");
  if (violations == report.end() || !violations->is_array()) return out;
  for (const json& element : *violations) {
    if (!element.is_object()) continue;
    // A missing severity counts as critical; any other value, such as "low", drops the violation.
    const std::string severity = member_string(element, "severity").value_or("critical");
    if (severity != "critical" && severity != "high" && severity != "medium") continue;
    const std::string file = member_string(element, "file").value_or("");
    // A violation with no file cannot be placed, so it is skipped.
    if (file.empty()) continue;
    const std::string rule = member_string(element, "rule").value_or("unknown");
    finding::Violation v;
    v.rule_id = "seeptrap-" + rule;
    v.severity = severity;
    v.category = "boundary";
    v.file = file;
    v.line_text = member_string(element, "snippet").value_or("");
    v.snippet = finding::message_snippet(member_string(element, "message").value_or(rule));
    v.resolution =
        "Route I/O through a service layer / API client — the component depends on the abstraction, not the transport.";
    v.engine = "checker:seeptrap";
    v.line = member_u32(element, "line").value_or(1);
    out.violations.push_back(std::move(v));
  }
  return out;
}

DetectOutcome seeptrap_detect(const config::ProjectConfig& config, const CheckerOptions& options) {
  if (locate_seeptrap(config.repo_root, config.engine_root, options)) return {true, std::nullopt};
  return {false, fmt::format("no seeptrap binary (build tools/seeptrap: {})", kSeeptrapBuildCommand)};
}

CheckerOutput seeptrap_run(const config::ProjectConfig& config, const CheckerOptions& options,
                           const CheckerContext& context) {
  CheckerOutput out;
  const auto program = locate_seeptrap(config.repo_root, config.engine_root, options);
  if (!program) {
    out.notices.emplace_back("no seeptrap binary");
    return out;
  }
  ToolExit exit;
  auto report = run_json_report("seeptrap", config, *program, seeptrap_arguments(config, options), exit,
                                run_root(config, context));
  // When the report cannot be obtained, the failure comes back before any parsing happens.
  if (!report) return failed_output(report.error());
  out = seeptrap_output(*report);
  // The scanner's own errors say it could not do (all of) its work, and why it found nothing.
  if (!out.notices.empty()) {
    // Only the first error becomes the failure text, but every error stays in the notes, and the
    // exit-status check is skipped.
    out.infra_failure = out.notices.front();
    return out;
  }
  // The exit status and the number of findings go to silent_exit_note; a note it returns marks the
  // output as failed.
  if (auto silent = silent_exit_note("seeptrap", exit, out.violations.size())) {
    out.fail(std::move(*silent));
  }
  return out;
}

}  // namespace murkwall::checkers
