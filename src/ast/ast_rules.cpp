#include "ast/ast_rules.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "finding/snippet.hpp"
#include "rules/builtin.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"
#include "util/temp_dir.hpp"
#include "util/tool.hpp"

namespace murkwall::ast {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kStderrChars = 500;

// "Exists" means the path's metadata can be read (links followed).
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// The repository's own ast-grep, else the search path's. Nothing when neither is there; the
// search-path notice is added to `run` when that one is chosen.
std::optional<fs::path> locate_executable(const config::ProjectConfig& config, AstRun& run) {
  if (auto local = util::local_tool(config.repo_root, "ast-grep")) return local;
  // Looked up, not probed: starting the tool once more only to ask its version costs every edit
  // a process. A tool that is there but broken shows in the scan's own output.
  auto found = config.search_path ? util::find_on_path("ast-grep", *config.search_path)
                                  : util::find_on_path("ast-grep");
  if (!found) return std::nullopt;
  run.notices.emplace_back(kPathBinaryNotice);
  return found;
}

// The languages the rule directories have rules for, lower-cased, from the rule files'
// "language:" lines ("typescript", "tsx", ...).
std::set<std::string> rule_languages(const std::vector<fs::path>& rule_dirs) {
  std::set<std::string> languages;
  for (const fs::path& dir : rule_dirs) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (ext != ".yml" && ext != ".yaml") continue;
      auto text = util::read_file(it->path());
      if (!text) continue;
      for (const std::string& line : util::split(*text, '\n')) {
        const std::string_view trimmed = util::trim(line);
        if (!trimmed.starts_with("language:")) continue;
        std::string_view value = util::trim(trimmed.substr(9));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        languages.insert(util::ascii_lower(value));
      }
    }
  }
  return languages;
}

// ast-grep's TypeScript language covers ".ts", its Tsx language ".tsx"; no other file is handed
// over. Rule files whose languages cannot be read leave every such file in.
bool has_rules_for(std::string_view path, const std::set<std::string>& languages) {
  if (languages.empty()) return path.ends_with(".ts") || path.ends_with(".tsx");
  if (path.ends_with(".ts")) return languages.contains("typescript") || languages.contains("ts");
  if (path.ends_with(".tsx")) return languages.contains("tsx");
  return false;
}

bool is_typescript_path(std::string_view path) { return path.ends_with(".ts") || path.ends_with(".tsx"); }

// The size of a target: its committed content when given, else the file on disk (0 when unknown).
uintmax_t target_size(const config::ProjectConfig& config, const AstTargets& targets, size_t index,
                      const std::string& path) {
  if (targets.contents) return (*targets.contents)[index] ? (*targets.contents)[index]->size() : 0;
  std::error_code ec;
  const uintmax_t size = fs::file_size(config.repo_root / path, ec);
  return ec ? 0 : size;
}

/// What ast-grep is asked to check.
struct ScanPlan {
  std::vector<std::string> paths;            ///< the path arguments; empty means nothing to check
  std::vector<std::string> exclusions;       ///< "--globs=!…" arguments leaving files out of a walk of `paths`
  std::vector<const std::string*> contents;  ///< parallel to `paths` when committed contents are checked
  std::vector<std::string> oversized;        ///< left out for their size
};

// The ast-grep argument that leaves `path` (relative to the working directory) out of its walk: a
// negated glob, anchored there, every glob character escaped. Nothing for a path with a control
// character, which the glob syntax cannot hold.
std::optional<std::string> exclusion_argument(std::string_view path) {
  std::string argument = "--globs=!/";
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (std::string_view("\\*?[]{} ").find(c) != std::string_view::npos) argument.push_back('\\');
    argument.push_back(c);
  }
  return argument;
}

// An all-files run lets ast-grep walk the roots. A file there too large to hand over is left out
// of the walk by name; only a path no glob can name makes the run name every other file instead
// (which a large repository's command line may not hold).
ScanPlan plan_walk(const config::ProjectConfig& config, const AstTargets& targets) {
  ScanPlan plan;
  std::vector<std::string> named;
  if (targets.walk_files) {
    for (const std::string& path : *targets.walk_files) {
      if (!is_typescript_path(path)) continue;
      std::error_code ec;
      const uintmax_t size = fs::file_size(config.repo_root / path, ec);
      if (!ec && size > config.ast_max_file_bytes) {
        plan.oversized.push_back(path);
      } else {
        named.push_back(path);
      }
    }
  }
  for (const std::string& path : plan.oversized) {
    auto argument = exclusion_argument(path);
    if (!argument) {
      plan.exclusions.clear();
      plan.paths = std::move(named);
      return plan;
    }
    plan.exclusions.push_back(std::move(*argument));
  }
  plan.paths = config.roots;
  return plan;
}

ScanPlan plan_scan(const config::ProjectConfig& config, const AstTargets& targets,
                   const std::set<std::string>& languages) {
  if (!targets.paths) return plan_walk(config, targets);
  ScanPlan plan;
  const std::vector<std::string>& given = *targets.paths;
  for (size_t i = 0; i < given.size(); ++i) {
    const std::string& path = given[i];
    if (!targets.unfiltered && !has_rules_for(path, languages)) continue;
    if (targets.contents && !(*targets.contents)[i]) continue;
    if (target_size(config, targets, i, path) > config.ast_max_file_bytes) {
      plan.oversized.push_back(path);
      continue;
    }
    plan.paths.push_back(path);
    if (targets.contents) plan.contents.push_back(&*(*targets.contents)[i]);
  }
  return plan;
}

// Writes the committed contents under `tree` at their relative paths. The copy is scratch, gone
// when the run ends: nothing is flushed to disk, and each directory is made once.
util::Status lay_out_tree(const fs::path& tree, const ScanPlan& plan) {
  std::set<fs::path> made;
  for (size_t i = 0; i < plan.paths.size(); ++i) {
    const fs::path target = tree / plan.paths[i];
    const fs::path dir = target.parent_path();
    if (!made.contains(dir)) {
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (ec) return util::make_error(fmt::format("mkdir {}: {}", dir.string(), ec.message()));
      made.insert(dir);
    }
    if (auto written = util::write_scratch_file(target, *plan.contents[i]); !written) return written;
  }
  return util::ok_status();
}

std::optional<std::string> string_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// range.start.line (0-based) as a 1-based line; 1 when absent or not a non-negative integer.
uint32_t match_line(const json& match) {
  const json* value = &match;
  for (const char* key : {"range", "start", "line"}) {
    if (!value->is_object()) return 1;
    const auto it = value->find(key);
    if (it == value->end()) return 1;
    value = &*it;
  }
  if (value->is_number_unsigned() || (value->is_number_integer() && value->get<int64_t>() >= 0)) {
    const uint64_t zero_based = value->get<uint64_t>();
    // A line past the record's range cannot be shown truthfully; the last representable one is
    // the closest.
    if (zero_based >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(zero_based + 1);
  }
  return 1;
}

// The rule's metadata carried in its note: a JSON object text. A note that is not JSON gives a
// notice and no overrides; a missing or non-text note (ast-grep writes null) counts as "{}".
json note_overrides(const json& match, const std::string& rule_id, AstRun& run) {
  const auto note = string_member(match, "note");
  if (!note) return json::object();
  auto parsed = util::parse_tool_json(*note);
  if (!parsed) {
    run.notices.push_back(fmt::format("rule {}: note is not valid JSON", rule_id));
    return json::object();
  }
  return parsed->is_object() ? std::move(*parsed) : json::object();
}

finding::Violation map_match(const json& match, AstRun& run) {
  finding::Violation v;
  v.rule_id = string_member(match, "ruleId").value_or("unknown");
  const json note = note_overrides(match, v.rule_id, run);
  if (auto severity = string_member(note, "severity")) {
    v.severity = std::move(*severity);
  } else {
    v.severity = string_member(match, "severity") == "error" ? "high" : "medium";
  }
  v.category = string_member(note, "category").value_or("convention");
  if (auto resolution = string_member(note, "resolution")) {
    v.resolution = std::move(*resolution);
  } else {
    v.resolution = string_member(match, "message").value_or("");
  }
  v.file = string_member(match, "file").value_or("");
  v.line = match_line(match);
  const std::string lines = string_member(match, "lines").value_or("");
  v.line_text = lines.substr(0, lines.find('\n'));
  v.snippet = finding::message_snippet(util::trim(v.line_text));
  v.engine = "ast";
  return v;
}

// The configuration's rule directories that exist. ast-grep resolves relative rule directories
// against the configuration file's own (temporary) directory, so they are made absolute, as this
// process sees them.
std::vector<fs::path> existing_rule_dirs(const config::ProjectConfig& config) {
  std::vector<fs::path> rule_dirs;
  for (const fs::path& dir : config.ast_rule_dirs) {
    if (!metadata_readable(dir)) continue;
    std::error_code ec;
    const fs::path absolute = fs::absolute(dir, ec);
    rule_dirs.push_back(ec ? dir : absolute);
  }
  return rule_dirs;
}

/// Where one scan runs: a temporary directory holding its "sgconfig.yml" (and the committed
/// contents, when checked), removed when this goes.
struct Scratch {
  util::TempDir temp;
  fs::path sgconfig;
  fs::path workdir;  ///< the repository root, or the tree of committed contents
};

// Writes the configuration (and the committed contents, when checked) into `temp`. Committed
// contents are checked where they are laid out, under the same relative paths, so the reported
// files read as repository paths.
util::Result<Scratch> fill_scratch(util::TempDir temp, const config::ProjectConfig& config,
                                   const std::vector<fs::path>& rule_dirs, const ScanPlan& plan, bool committed) {
  Scratch scratch{std::move(temp), {}, config.repo_root};
  scratch.sgconfig = scratch.temp.path() / "sgconfig.yml";
  if (auto written = util::write_scratch_file(scratch.sgconfig, sgconfig_text(rule_dirs)); !written) {
    return util::make_error(written.error());
  }
  if (committed) {
    scratch.workdir = scratch.temp.path() / "tree";
    if (auto laid = lay_out_tree(scratch.workdir, plan); !laid) return util::make_error(laid.error());
  }
  return scratch;
}

// The scratch directory is made in memory when it can be: removing a laid-out tree from a disk
// file system can cost more than the scan itself. A memory file system too small for the contents
// (a container's /dev/shm) leaves them to the system's temporary directory.
util::Result<Scratch> prepare_scratch(const config::ProjectConfig& config, const std::vector<fs::path>& rule_dirs,
                                      const ScanPlan& plan, bool committed) {
  if (auto in_memory = util::TempDir::create_in_memory("murkwall-sg-")) {
    if (auto filled = fill_scratch(std::move(*in_memory), config, rule_dirs, plan, committed)) return filled;
  }
  auto temp = util::TempDir::create("murkwall-sg-");
  if (!temp) return util::make_error(temp.error());
  return fill_scratch(std::move(*temp), config, rule_dirs, plan, committed);
}

// Runs one scan over the plan's paths (less its exclusions) and reads its report into `run`.
void scan_files(const fs::path& program, const Scratch& scratch, ScanPlan plan, const config::ProjectConfig& config,
                AstRun& run) {
  std::vector<std::string> args = {"scan", "--config", scratch.sgconfig.string(), "--json"};
  std::vector<std::string>& paths = plan.paths;
  args.reserve(args.size() + plan.exclusions.size() + paths.size());
  for (std::string& exclusion : plan.exclusions) args.push_back(std::move(exclusion));
  for (std::string& path : paths) {
    // A path that begins with "-" would be read as an option: "./-…" is the same file.
    args.push_back(path.starts_with("-") ? "./" + path : std::move(path));
  }
  const auto scan = util::run_tool(program, args, scratch.workdir, config.tool_timeout_seconds);
  if (!scan) {
    run.notices.push_back("ast-grep failed: " + util::spawn_error_text(scan.error()));
    run.available = false;
    return;
  }
  // A scan ended by its deadline or a signal left no report to read.
  // Shown as "ast-grep: scan timed out …" or "ast-grep: scan killed by signal …".
  if (auto ended = util::tool_failure_note("scan", *scan, config.tool_timeout_seconds)) {
    run.notices.push_back(std::move(*ended));
    return;
  }
  read_scan_output(util::utf8_lossy(scan->out), util::utf8_lossy(scan->err), run);
}

}  // namespace

std::string sgconfig_text(const std::vector<fs::path>& rule_dirs) {
  std::string text = "ruleDirs:\n";
  for (const fs::path& dir : rule_dirs) text += "  - " + dir.string() + "\n";
  return text;
}

void read_scan_output(std::string_view stdout_text, std::string_view stderr_text, AstRun& run) {
  auto report = util::parse_tool_json(util::trim(stdout_text));
  if (!report) {
    run.notices.push_back("ast-grep JSON parse error: " + report.error());
  } else if (!report->is_array()) {
    run.notices.emplace_back("ast-grep output was not an array");
  } else {
    for (const json& match : *report) {
      if (match.is_object()) run.violations.push_back(map_match(match, run));
    }
  }

  // Error-level matches make ast-grep print its own "N error(s) found in code" summary; that is
  // not a failure of the tool.
  const std::string lowered = util::ascii_lower(stderr_text);
  if (lowered.find("error") != std::string::npos && lowered.find("error(s) found in code") == std::string::npos) {
    const std::string head = util::cut_chars(util::trim(stderr_text), kStderrChars);
    run.notices.push_back("ast-grep stderr: " + std::string(util::trim_end(head)));
  }
}

AstRun run_ast_rules(const config::ProjectConfig& config, const AstTargets& targets) {
  AstRun run;
  const std::vector<fs::path> rule_dirs = existing_rule_dirs(config);
  if (rule_dirs.empty()) return run;

  const std::optional<fs::path> program = locate_executable(config, run);
  if (!program) {
    run.notices.assign(1, std::string(kNotFoundNotice));
    run.available = false;
    return run;
  }

  ScanPlan plan = plan_scan(config, targets, rule_languages(rule_dirs));
  if (!plan.oversized.empty()) {
    run.notices.push_back(fmt::format("{} file(s) larger than {} bytes (astMaxFileBytes) not checked: {}",
                                      plan.oversized.size(), config.ast_max_file_bytes,
                                      util::join(plan.oversized, ", ")));
  }
  // Nothing to check: without paths ast-grep would walk its working directory instead.
  if (plan.paths.empty()) return run;

  auto scratch = prepare_scratch(config, rule_dirs, plan, targets.contents != nullptr);
  if (!scratch) {
    run.notices.push_back("ast-grep failed: " + scratch.error());
    run.available = false;
    return run;
  }
  scan_files(*program, *scratch, std::move(plan), config, run);
  return run;
}

finding::StageOutput filter_ast_violations(std::vector<finding::Violation> violations,
                                           const config::ProjectConfig& config) {
  // Nothing to filter: the UX catalogue need not be read (the common case of every edit).
  if (violations.empty()) return {};
  std::set<std::string> ux_ids;
  for (const auto& [name, module] : rules::builtin_ux_modules()) ux_ids.insert(module.ast_ids.begin(), module.ast_ids.end());

  finding::StageOutput kept;
  kept.violations.reserve(violations.size());
  for (finding::Violation& v : violations) {
    if (config.ast_disable.contains(v.rule_id)) continue;
    if (ux_ids.contains(v.rule_id)) {
      // UX rules report only when their sub-module is switched on, at the sub-module's severity.
      const auto mapped = config.ux_ast_severity.find(v.rule_id);
      if (mapped == config.ux_ast_severity.end()) continue;
      v.severity = mapped->second;
    }
    kept.violations.push_back(std::move(v));
  }
  return kept;
}

std::vector<std::string> gate_notices(const AstRun& run) {
  if (!run.available) {
    if (run.notices.empty()) return {};
    return {util::join(run.notices, "; ")};
  }
  std::vector<std::string> out;
  out.reserve(run.notices.size());
  // A notice that names ast-grep already ("ast-grep: using PATH binary", "ast-grep stderr: …")
  // is not prefixed a second time.
  for (const std::string& notice : run.notices) {
    out.push_back(notice.starts_with("ast-grep") ? notice : "ast-grep: " + notice);
  }
  return out;
}

finding::StageOutput run_ast_stage(const config::ProjectConfig& config, const AstTargets& targets) {
  AstRun run = run_ast_rules(config, targets);
  finding::StageOutput out = filter_ast_violations(std::move(run.violations), config);
  out.notices = gate_notices(run);
  return out;
}

}  // namespace murkwall::ast
