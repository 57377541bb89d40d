#include "checkers/tsc.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "checkers/project_layout.hpp"
#include "checkers/shadow_tree.hpp"
#include "checkers/toolkit.hpp"
#include "finding/snippet.hpp"
#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

namespace {

using regex_engine::Regex;
using regex_engine::RegexPtr;

// Compiled once per process; the expressions are fixed, so a failure is a programming error that the
// stage's failure guard reports.
const Regex& fixed_regex(const RegexPtr& compiled) {
  if (!compiled) throw std::logic_error("fixed regular expression failed to compile");
  return *compiled;
}

RegexPtr compile_or_null(std::string_view pattern) {
  auto r = Regex::compile(pattern);
  return r ? *r : nullptr;
}

const Regex& head_regex() {
  static const RegexPtr re = compile_or_null(R"(^(.+?)\((\d+),(\d+)\): error (TS\d+): (.*)$)");
  return fixed_regex(re);
}
const Regex& continuation_regex() {
  static const RegexPtr re = compile_or_null(R"(^\s+\S)");
  return fixed_regex(re);
}
const Regex& general_regex() {
  static const RegexPtr re = compile_or_null(R"(^error (TS\d+): (.*)$)");
  return fixed_regex(re);
}
const Regex& build_info_regex() {
  static const RegexPtr re = compile_or_null(R"([^\w.-]+)");
  return fixed_regex(re);
}

std::string_view group(std::string_view subject, const regex_engine::Captures& caps, size_t index) {
  if (index >= caps.size() || !caps[index]) return {};
  return subject.substr(caps[index]->begin, caps[index]->end - caps[index]->begin);
}

constexpr std::string_view kResolution = "Fix the type error — do not suppress.";

}  // namespace

std::optional<LocatedTsc> locate_tsc(const fs::path& repo_root, uint32_t timeout_seconds) {
  if (auto local = project_tool(repo_root, "tsc")) return LocatedTsc{*local, false};
  const auto probe = util::run_tool("tsc", {"--version"}, std::nullopt, timeout_seconds);
  if (probe && probe->success()) return LocatedTsc{"tsc", true};
  return std::nullopt;
}

std::vector<std::string> tsc_tsconfigs(const CheckerOptions& options) {
  const nlohmann::json* value = option_member(options, "tsconfig");
  if (value && value->is_string()) return {value->get<std::string>()};
  if (value && value->is_array()) {
    std::vector<std::string> list;
    for (const auto& element : *value) {
      if (element.is_string()) list.push_back(element.get<std::string>());
    }
    return list;
  }
  return {"tsconfig.json"};
}

std::vector<std::string> tsc_projects(const CheckerOptions& options) {
  std::vector<std::string> list;
  const nlohmann::json* value = option_member(options, "projects");
  if (!value || !value->is_array()) return list;
  for (const auto& element : *value) {
    if (element.is_string()) list.push_back(element.get<std::string>());
  }
  return list;
}

std::vector<std::string> tsc_listed(const fs::path& root, const CheckerOptions& options) {
  std::vector<std::string> listed = tsc_tsconfigs(options);
  const std::vector<std::string> projects = tsc_projects(options);
  if (!projects.empty() && !option_member(options, "tsconfig") && !util::path_exists(root / "tsconfig.json")) {
    listed.clear();
  }
  for (const std::string& project : projects) {
    if (std::find(listed.begin(), listed.end(), project) == listed.end()) listed.push_back(project);
  }
  return listed;
}

std::string tsc_build_info_name(std::string_view tsconfig) {
  const Regex& re = build_info_regex();
  std::string name = "tsc-";
  size_t pos = 0;
  if (util::is_valid_utf8(tsconfig)) {
    while (auto m = re.search(tsconfig, pos)) {
      name.append(tsconfig.substr(pos, m->begin - pos));
      name += '_';
      pos = m->end;
      if (m->end == m->begin) break;  // cannot happen ("+" needs one character); never loop forever
    }
  }
  name.append(tsconfig.substr(pos));
  return name + ".tsbuildinfo";
}

std::vector<std::string> tsc_arguments(const fs::path& repo_root, const std::string& tsconfig,
                                       const std::optional<fs::path>& build_info) {
  std::vector<std::string> args = {"--noEmit", "--pretty", "false", "-p", util::join_path(repo_root, tsconfig).string()};
  if (build_info) {
    args.insert(args.end(), {"--incremental", "--tsBuildInfoFile", build_info->string()});
  }
  return args;
}

std::vector<TscDiagnostic> parse_tsc_output(std::string_view output) {
  const std::string text = util::utf8_lossy(output);
  std::vector<TscDiagnostic> diagnostics;
  for (const std::string& line : split_lines(text)) {
    if (auto caps = head_regex().captures(line)) {
      TscDiagnostic d;
      d.file = forward_slashes(group(line, *caps, 1));
      d.line = parse_line_number(group(line, *caps, 2));
      d.code = std::string(group(line, *caps, 4));
      d.message = std::string(group(line, *caps, 5));
      diagnostics.push_back(std::move(d));
    } else if (!diagnostics.empty() && continuation_regex().is_match(line)) {
      // Elaborations ("  Type 'x' is not assignable ...") belong to the diagnostic above them, even
      // after an unindented line that is not a diagnostic head.
      std::string& message = diagnostics.back().message;
      if (!message.empty()) message += ' ';
      message.append(util::trim(line));
    }
  }
  return diagnostics;
}

std::vector<std::string> parse_tsc_general_errors(std::string_view output) {
  const std::string text = util::utf8_lossy(output);
  std::vector<std::string> errors;
  for (const std::string& line : split_lines(text)) {
    if (auto caps = general_regex().captures(line)) {
      errors.push_back(fmt::format("{}: {}", group(line, *caps, 1), group(line, *caps, 2)));
    }
  }
  return errors;
}

std::vector<finding::Violation> tsc_findings(const std::vector<TscDiagnostic>& diagnostics, const fs::path& repo_root) {
  LineReader lines(repo_root);
  std::vector<finding::Violation> findings;
  for (const TscDiagnostic& d : diagnostics) {
    finding::Violation v;
    v.rule_id = "tsc-" + d.code;
    v.severity = "high";
    v.category = "types";
    v.file = d.file;
    v.line_text = lines.line_text(d.file, d.line);
    v.snippet = finding::message_snippet(util::trim(d.message));
    v.resolution = std::string(kResolution);
    v.engine = "checker:tsc";
    v.line = d.line;
    findings.push_back(std::move(v));
  }
  return findings;
}

DetectOutcome tsc_detect(const config::ProjectConfig& config, const CheckerOptions& options) {
  for (const std::string& tsconfig : tsc_listed(config.repo_root, options)) {
    if (!util::path_exists(util::join_path(config.repo_root, tsconfig))) return {false, "no " + tsconfig};
  }
  if (!locate_tsc(config.repo_root, config.tool_timeout_seconds)) return {false, "no tsc binary (local or PATH)"};
  return {true, std::nullopt};
}

namespace {

// The source files of a compiler run's program ("--listFiles" prints one absolute path a line),
// repository-relative (a file reached through a link into the working tree counts as its own).
std::set<std::string> listed_program_files(std::string_view printed, const fs::path& tree, const fs::path& repo_root) {
  std::set<std::string> files;
  for (const std::string& line : split_lines(printed)) {
    if (line.starts_with('/')) files.insert(map_to_repository(line, tree, repo_root));
  }
  return files;
}

// The changed TypeScript files that no compiler run had in its program: they were not checked.
std::optional<std::string> unchecked_note(const CheckerContext& context, const fs::path& tree,
                                          const std::set<std::string>& program) {
  if (!context.changed_files) return std::nullopt;
  std::vector<std::string> missed;
  for (const std::string& file : *context.changed_files) {
    if (!is_typescript_source(file) || !util::path_exists(util::join_path(tree, file))) continue;
    if (!program.contains(file)) missed.push_back(file);
  }
  if (missed.empty()) return std::nullopt;
  const size_t shown = std::min<size_t>(missed.size(), 5);
  std::string list = util::join(std::vector<std::string>(missed.begin(), missed.begin() + static_cast<long>(shown)), ", ");
  if (missed.size() > shown) list.append(fmt::format(" and {} more", missed.size() - shown));
  return fmt::format("{} gated file(s) in no checked tsconfig's program were not type-checked: {}", missed.size(), list);
}

}  // namespace

CheckerOutput tsc_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context) {
  CheckerOutput out;
  const auto tsc = locate_tsc(config.repo_root, config.tool_timeout_seconds);
  if (!tsc) return out;
  if (tsc->from_path) out.notices.emplace_back("tsc: using PATH binary (version not pinned — results may differ from CI)");

  // Incremental unless turned off explicitly; without a cache directory it quietly runs cold.
  std::optional<fs::path> cache;
  if (option_bool(options, "incremental").value_or(true) && !is_temporary_tree(run_root(config, context))) {
    if (auto dir = cache_dir(config)) cache = *dir;
  }

  // The tsconfigs that cover the gated files (all listed ones in a full scan), run in the tree the
  // stage was given; a commit run also learns which files each program held.
  const fs::path& tree = run_root(config, context);
  const bool list_files = context.changed_files.has_value();
  std::set<std::string> program;
  for (const std::string& tsconfig : tsconfigs_for(tree, tsc_listed(config.repo_root, options), context.changed_files)) {
    std::optional<fs::path> build_info;
    if (cache) build_info = *cache / tsc_build_info_name(tsconfig);
    const std::string name = fmt::format("tsc({})", tsconfig);
    std::vector<std::string> args = tsc_arguments(tree, tsconfig, build_info);
    if (list_files) args.emplace_back("--listFiles");
    const auto run = run_checker_tool(config, tsc->program, args, tree);
    if (!run) {
      out.fail(fmt::format("{} failed: {}", name, util::spawn_error_text(run.error())));
      continue;
    }
    // A compiler that did not finish checked nothing reliably: say so, and report what it printed.
    if (auto ended = checker_tool_ended_note(config, name, *run)) out.fail(std::move(*ended));
    // Exit 2 on a fresh run with errors, 1 on a cached one: a non-zero exit alone is no failure.
    const std::string printed = util::utf8_lossy(run->out);
    const std::vector<std::string> general = parse_tsc_general_errors(printed);
    for (const std::string& error : general) out.fail(fmt::format("{} failed: {}", name, error));
    std::vector<finding::Violation> found = tsc_findings(parse_tsc_output(printed), tree);
    // But one that printed nothing it could read (a missing compiler module, a crash, a format
    // this parser does not know) has checked nothing.
    if (general.empty()) {
      if (auto silent = silent_exit_note(name, *run, found.size())) out.fail(std::move(*silent));
    }
    if (list_files) program.merge(listed_program_files(printed, tree, config.repo_root));
    for (finding::Violation& v : found) out.violations.push_back(std::move(v));
  }
  // Only a listing from compilers that all ran to the end says what went unchecked; a failed run
  // already has its own note.
  if (list_files && !program.empty() && !out.infra_failure) {
    if (auto note = unchecked_note(context, tree, program)) out.notices.push_back(std::move(*note));
  }
  return out;
}

}  // namespace murkwall::checkers
