#include "checkers/knip.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include <fmt/format.h>

#include "checkers/project_layout.hpp"
#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "util/fs.hpp"

namespace murkwall::checkers {

using nlohmann::json;

namespace {

constexpr const char* kIssueTypes[] = {"dependencies", "devDependencies", "unlisted", "exports", "types", "duplicates"};

// Unused files: knip 5 lists them as strings in a top-level "files" array; knip 6 dropped that
// array and lists them per "issues" element, as {"name": path} entries under "files".
void add_unused_files(const json& report, const json& list, std::vector<KnipIssue>& issues) {
  if (const auto files = report.find("files"); files != report.end()) {
    for (const json& f : *files) {
      if (f.is_string()) issues.push_back({"files", f.get<std::string>(), f.get<std::string>(), 1});
    }
  }
  for (const json& element : list) {
    if (!element.is_object()) continue;
    const auto files = element.find("files");
    if (files == element.end() || !files->is_array()) continue;
    for (const json& entry : *files) {
      auto path = entry.is_string() ? std::optional<std::string>(entry.get<std::string>()) : member_string(entry, "name");
      if (!path) path = member_string(element, "file");
      if (path) issues.push_back({"files", *path, *path, 1});
    }
  }
}

void add_element_issues(const json& element, std::vector<KnipIssue>& issues) {
  const std::string file = member_string(element, "file").value_or("");
  for (const char* type : kIssueTypes) {
    const auto entries = element.find(type);
    if (entries == element.end() || !entries->is_array()) continue;
    for (const json& entry : *entries) {
      KnipIssue issue{type, file, {}, 1};
      if (entry.is_object()) issue.line = member_u32(entry, "line").value_or(1);
      // An entry without a name (a plain string, a "duplicates" group) is named by its JSON text.
      issue.name = member_string(entry, "name").value_or(entry.dump(-1, ' ', false, json::error_handler_t::replace));
      issues.push_back(std::move(issue));
    }
  }
}

}  // namespace

util::Result<std::vector<KnipIssue>> parse_knip_report(const json& report) {
  // A report of another shape (a future knip, a wrapper printing something else) is a failure of
  // the run, never an empty list: reading nothing from it would pass the commit unchecked.
  if (!report.is_object()) return util::make_error("knip printed JSON that is not a report object");
  const auto files = report.find("files");
  if (files != report.end() && !files->is_array()) {
    return util::make_error("knip's report has a \"files\" member that is not a list");
  }
  const auto list = report.find("issues");
  const bool has_list = list != report.end() && list->is_array();
  // knip 5 writes both lists and knip 6 "issues" alone; neither is a report this parser reads.
  if (!has_list && (list != report.end() || files == report.end())) {
    return util::make_error("knip's report has no \"issues\" list (a report format this version does not read)");
  }
  static const json kNoElements = json::array();
  const json& elements = has_list ? *list : kNoElements;
  std::vector<KnipIssue> issues;
  add_unused_files(report, elements, issues);
  for (const json& element : elements) {
    if (element.is_object()) add_element_issues(element, issues);
  }
  return issues;
}

std::string_view knip_resolution(std::string_view type) {
  if (type == "files") return "Delete the unused file (or wire it in if it was meant to be used).";
  if (type == "exports") return "Remove the unused export (or its consumer was deleted by mistake).";
  if (type == "types") return "Remove the unused exported type.";
  if (type == "dependencies") return "Uninstall the unused dependency.";
  if (type == "devDependencies") return "Uninstall the unused devDependency.";
  if (type == "unlisted") return "Add the dependency to package.json (it is imported but unlisted).";
  if (type == "duplicates") return "Deduplicate the export.";
  return "Fix the knip finding.";
}

std::vector<finding::Violation> knip_findings(const std::vector<KnipIssue>& issues, const fs::path& repo_root) {
  LineReader lines(repo_root);
  std::vector<finding::Violation> findings;
  for (const KnipIssue& issue : issues) {
    const bool whole_file = issue.type == "files";
    finding::Violation v;
    v.rule_id = "knip-" + issue.type;
    v.severity = "high";
    v.category = "dead-code";
    v.file = issue.file;
    v.line_text = whole_file ? std::string() : lines.line_text(issue.file, issue.line);
    v.snippet = finding::message_snippet(whole_file ? fmt::format("unused file: {}", issue.file)
                                                    : fmt::format("unused {}: {}", issue.type, issue.name));
    v.resolution = std::string(knip_resolution(issue.type));
    v.engine = "checker:knip";
    v.line = issue.line;
    findings.push_back(std::move(v));
  }
  return findings;
}

DetectOutcome knip_detect(const config::ProjectConfig& config, const CheckerOptions&) {
  if (!project_tool(config.repo_root, "knip")) return {false, "no local knip binary"};
  for (const char* name : {"knip.json", "knip.jsonc", "knip.config.ts", "knip.config.js"}) {
    if (util::path_exists(config.repo_root / name)) return {true, std::nullopt};
  }
  if (auto text = util::read_file(config.repo_root / "package.json")) {
    try {
      const json package = json::parse(*text);
      if (package.is_object() && package.contains("knip")) return {true, std::nullopt};
    } catch (const json::exception&) {
      // A package.json that is not JSON configures nothing.
    }
  }
  return {false, "no knip config"};
}

CheckerOutput knip_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context) {
  CheckerOutput out;
  const auto program = project_tool(config.repo_root, "knip");
  if (!program) return out;
  const fs::path& tree = run_root(config, context);
  std::vector<std::string> args = {"--reporter", "json", "--no-exit-code"};
  // knip's own cache (file analyses keyed on their content) halves a warm run; `incremental =
  // false` turns it off, as for tsc. Without a cache directory knip runs cold.
  if (option_bool(options, "incremental").value_or(true)) {
    if (auto dir = cache_dir(config)) args.insert(args.end(), {"--cache", "--cache-location", (*dir / "knip").string()});
  }
  ToolExit exit;
  auto report = run_json_report("knip", config, *program, args, exit, tree);
  if (!report) return failed_output(report.error());
  auto issues = parse_knip_report(*report);
  if (!issues) {
    // A tool that exited non-zero and printed no report says more through its status.
    if (auto silent = silent_exit_note("knip", exit, 0)) return failed_output(std::move(*silent));
    return failed_output(issues.error());
  }
  out.violations = knip_findings(*issues, tree);
  // Told not to signal findings through its status, knip exits non-zero only when it broke.
  if (auto silent = silent_exit_note("knip", exit, out.violations.size())) out.fail(std::move(*silent));
  return out;
}

}  // namespace murkwall::checkers
