/*
 * Runs the project's jscpd copy-paste detector, sends its report to a temporary directory and
 * turns each duplicate pair in the JSON report into a duplication finding. jscpd_run builds the
 * arguments with jscpd_arguments and runs the tool in the run root. It then checks in turn that
 * the tool ended properly, that a report exists, that the report is UTF-8 and that
 * parse_jscpd_report accepts it, and each failed step either fails the output or adds a notice.
 * jscpd_findings then reports every pair, or in a run with a changed-file list only the pairs
 * touching a changed file, anchored on the changed side.
 */
#include "checkers/jscpd.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "checkers/project_layout.hpp"
#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/temp_dir.hpp"

namespace murkwall::checkers {

using nlohmann::json;

namespace {

// One side of a duplicate pair; each line defaults to 1.
struct Location {
  std::string name;
  uint32_t start = 1;
  uint32_t end = 1;
};

// A line from "start"/"end", else from "startLoc"/"endLoc" "line", else 1.
uint32_t location_line(const json& location, const char* key, const char* loc_key) {
  // For example, {"start": 12} gives 12, {"startLoc": {"line": 12}} gives 12, and a location with
  // neither gives 1.
  if (auto direct = member_u32(location, key)) return *direct;
  if (const auto loc = location.find(loc_key); loc != location.end()) {
    if (auto line = member_u32(*loc, "line")) return *line;
  }
  return 1;
}

// A side without a string name gets an empty file name.
Location read_location(const json& location) {
  return {member_string(location, "name").value_or(""), location_line(location, "start", "startLoc"),
          location_line(location, "end", "endLoc")};
}

}  // namespace

util::Result<std::vector<JscpdDuplicate>> parse_jscpd_report(std::string_view text) {
  // Only text that is not JSON is an error. Valid JSON of another shape yields an empty list, so
  // only the former fails the run.
  MURKWALL_TRY_ASSIGN(auto parsed, util::parse_tool_json(text));
  const json& report = parsed;
  std::vector<JscpdDuplicate> duplicates;
  if (!report.is_object()) return duplicates;
  const auto list = report.find("duplicates");
  if (list == report.end() || !list->is_array()) return duplicates;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    const auto first = element.find("firstFile");
    const auto second = element.find("secondFile");
    // A pair is kept only when both sides are objects.
    if (first == element.end() || second == element.end() || !first->is_object() || !second->is_object()) continue;
    const Location a = read_location(*first);
    const Location b = read_location(*second);
    // A missing or unusable "lines" count shows as 0 in the message.
    duplicates.push_back({a.name, b.name, a.start, a.end, b.start, b.end, member_u32(element, "lines").value_or(0)});
  }
  return duplicates;
}

std::vector<std::string> jscpd_arguments(const std::vector<std::string>& roots, const CheckerOptions& options,
                                         const fs::path& report_dir) {
  const nlohmann::json* min_tokens = option_member(options, "minTokens");
  // A `minTokens` that json_u32 cannot read falls back to 50, the same as when it is absent.
  const uint32_t tokens = min_tokens ? json_u32(*min_tokens).value_or(50) : 50;
  std::vector<std::string> args = roots;
  // --output sends the report into the given directory, where jscpd_run looks for
  // jscpd-report.json.
  args.insert(args.end(), {"--min-tokens", std::to_string(tokens), "--reporters", "json", "--output",
                           report_dir.string(), "--silent"});
  return args;
}

std::vector<finding::Violation> jscpd_findings(const std::vector<JscpdDuplicate>& duplicates,
                                            const std::optional<std::vector<std::string>>& changed,
                                            const fs::path& repo_root) {
  // Line text is read from files relative to the given root, which jscpd_run sets to the run tree.
  LineReader lines(repo_root);
  std::vector<finding::Violation> findings;
  std::set<std::string> changed_set;
  // A changed-file list that is given but empty yields no findings, while no list at all means
  // every pair is reported.
  if (changed) {
    changed_set.insert(changed->begin(), changed->end());
    if (changed_set.empty()) return findings;
  }
  for (const JscpdDuplicate& d : duplicates) {
    Location here{d.first_file, d.first_start, d.first_end};
    Location other{d.second_file, d.second_start, d.second_end};
    if (changed) {
      // When both files changed, only the first location gets a finding, so a pair is never
      // reported twice.
      if (changed_set.count(d.first_file)) {
        // reported at the first location as it is
      } else if (changed_set.count(d.second_file)) {
        std::swap(here, other);
      } else {
        continue;
      }
    }
    finding::Violation v;
    v.rule_id = "jscpd-clone";
    v.severity = "high";
    v.category = "duplication";
    v.file = here.name;
    v.line_text = lines.line_text(here.name, here.start);
    v.snippet = finding::message_snippet(fmt::format("duplicates {}:{}-{} ({} lines)", other.name, other.start, other.end, d.lines));
    v.resolution = "Extract a shared util / import the existing implementation.";
    v.engine = "checker:jscpd";
    v.line = here.start;
    findings.push_back(std::move(v));
  }
  return findings;
}

DetectOutcome jscpd_detect(const config::ProjectConfig& config, const CheckerOptions&) {
  if (!project_tool(config.repo_root, "jscpd")) return {false, "no local jscpd binary"};
  return {true, std::nullopt};
}

CheckerOutput jscpd_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context) {
  CheckerOutput out;
  const auto program = project_tool(config.repo_root, "jscpd");
  const fs::path& tree = run_root(config, context);
  // With no binary the output is empty and not failed.
  if (!program) return out;
  auto dir = util::TempDir::create("murkwall-jscpd-");
  if (!dir) {
    out.fail(fmt::format("jscpd temp dir failed: {}", dir.error()));
    return out;
  }
  const auto run = run_checker_tool(config, *program, jscpd_arguments(config.roots, options, dir->path()), tree);
  if (!run) {
    out.fail(fmt::format("jscpd failed: {}", util::spawn_error_text(run.error())));
    return out;
  }
  // A report left by a tool that did not finish is not to be trusted.
  if (auto ended = checker_tool_ended_note(config, "jscpd", *run)) {
    out.fail(std::move(*ended));
    return out;
  }
  const fs::path report_path = dir->path() / "jscpd-report.json";
  if (!util::path_exists(report_path)) {
    // A jscpd that broke (a bad option, a crash) leaves no report either: that is a failure.
    if (auto silent = silent_exit_note("jscpd", *run, 0)) {
      out.fail(std::move(*silent));
    } else {
      out.notices.emplace_back("jscpd produced no report");
    }
    return out;
  }
  auto text = util::read_file(report_path);
  // Invalid UTF-8 is treated like a read error, and both become a notice rather than a failure.
  if (text && !util::is_valid_utf8(*text)) text = util::make_error("the report is not valid UTF-8");
  if (!text) {
    out.notices.push_back(fmt::format("jscpd read error: {}", text.error()));
    return out;
  }
  auto duplicates = parse_jscpd_report(*text);
  if (!duplicates) {
    std::string note = fmt::format("jscpd JSON parse error: {}", duplicates.error());
    // The head of the tool's own output is appended when there is any, to help explain the parse
    // error.
    if (const std::string said = util::tool_output_head(*run); !said.empty()) note += " — tool said: " + said;
    out.fail(std::move(note));
    return out;
  }
  out.violations = jscpd_findings(*duplicates, context.changed_files, tree);
  // Any note that silent_exit_note derives from the exit and the finding count fails the run, and
  // the findings already gathered are kept.
  if (auto silent = silent_exit_note("jscpd", *run, out.violations.size())) out.fail(std::move(*silent));
  return out;
}

}  // namespace murkwall::checkers
