/*
 * Turns the output of the repository's local type-coverage tool into gate findings. Detect needs a
 * tsconfig.json and that local binary. Run finds the binary again and runs it with --detail in the
 * run root. Each matching output line becomes an entry whose path is made relative to that root,
 * and each entry becomes a high-severity violation carrying the source line's text. A spawn
 * failure, a tool-ended note and a silent-exit note go through out.fail; only the spawn failure
 * returns without violations.
 */
#include "checkers/type_coverage.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include <fmt/format.h>

#include "checkers/project_layout.hpp"
#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

namespace {

const regex_engine::Regex& entry_regex() {
  static const regex_engine::RegexPtr re = [] {
    // Groups are 1 the path, 2 the line, 3 the column and 4 the name, so "/r/src/a.ts:12:5: foo"
    // gives "/r/src/a.ts", 12 and "foo"; the column is never read.
    auto r = regex_engine::Regex::compile(R"(^(.+?\.(?:ts|tsx|mts|cts)):(\d+):(\d+):? (.*)$)");
    return r ? *r : nullptr;
  }();
  // The static is built once, so a failed compile leaves nullptr and every later call throws.
  if (!re) throw std::logic_error("fixed regular expression failed to compile");
  return *re;
}

std::string_view group(std::string_view subject, const regex_engine::Captures& caps, size_t index) {
  // An absent or out-of-range group reads as an empty view, not an error.
  if (index >= caps.size() || !caps[index]) return {};
  return subject.substr(caps[index]->begin, caps[index]->end - caps[index]->begin);
}

}  // namespace

std::vector<TypeCoverageEntry> parse_type_coverage_output(std::string_view output,
                                                          const std::optional<std::string>& root) {
  const std::string text = util::utf8_lossy(output);
  std::vector<TypeCoverageEntry> entries;
  for (const std::string& raw : split_lines(text)) {
    const std::string_view line = util::trim(raw);
    const auto caps = entry_regex().captures(line);
    // Any line not in the path:line:col form is skipped.
    if (!caps) continue;
    TypeCoverageEntry entry;
    entry.file = forward_slashes(group(line, *caps, 1));
    if (root) {
      // The trailing "/" keeps root "/r" from stripping "/r2/x.ts"; with root "/r", "/r/src/a.ts"
      // becomes "src/a.ts", while a path outside the root stays as printed.
      const std::string prefix = *root + "/";
      if (entry.file.starts_with(prefix)) entry.file.erase(0, prefix.size());
    }
    entry.line = parse_line_number(group(line, *caps, 2));
    entry.name = std::string(group(line, *caps, 4));
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<finding::Violation> type_coverage_findings(const std::vector<TypeCoverageEntry>& entries,
                                                    const fs::path& repo_root) {
  LineReader lines(repo_root);
  std::vector<finding::Violation> findings;
  for (const TypeCoverageEntry& e : entries) {
    finding::Violation v;
    v.rule_id = "type-coverage-uncovered";
    v.severity = "high";
    v.category = "types";
    v.file = e.file;
    // The text is read relative to `repo_root`, which the run passes as the run root, so stripped
    // paths resolve there.
    v.line_text = lines.line_text(e.file, e.line);
    v.snippet = finding::message_snippet("implicitly any: " + e.name);
    v.resolution = "Type this expression precisely.";
    v.engine = "checker:type-coverage";
    v.line = e.line;
    findings.push_back(std::move(v));
  }
  return findings;
}

DetectOutcome type_coverage_detect(const config::ProjectConfig& config, const CheckerOptions&) {
  if (!util::path_exists(config.repo_root / "tsconfig.json")) return {false, "no tsconfig.json"};
  if (!project_tool(config.repo_root, "type-coverage")) return {false, "no local type-coverage binary"};
  return {true, std::nullopt};
}

CheckerOutput type_coverage_run(const config::ProjectConfig& config, const CheckerOptions&,
                                const CheckerContext& context) {
  CheckerOutput out;
  const auto program = project_tool(config.repo_root, "type-coverage");
  // Without a local binary the output is empty and records no failure.
  if (!program) return out;
  const fs::path& tree = run_root(config, context);
  const auto run = run_checker_tool(config, *program, {"--detail"}, tree);
  if (!run) {
    out.fail(fmt::format("type-coverage failed: {}", util::spawn_error_text(run.error())));
    return out;
  }
  // A tool-ended note is recorded, but parsing still goes on.
  if (auto ended = checker_tool_ended_note(config, "type-coverage", *run)) {
    out.fail(std::move(*ended));
  }
  // The tool prints absolute paths; findings want them repository-relative.
  out.violations = type_coverage_findings(parse_type_coverage_output(util::utf8_lossy(run->out), tree.string()), tree);
  // This is checked after parsing because the note is given the number of violations found.
  if (auto silent = silent_exit_note("type-coverage", *run, out.violations.size())) {
    out.fail(std::move(*silent));
  }
  return out;
}

}  // namespace murkwall::checkers
