#include "checkers/shared.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "checkers/depcruise.hpp"
#include "checkers/diff_shape.hpp"
#include "checkers/health.hpp"
#include "checkers/jscpd.hpp"
#include "checkers/knip.hpp"
#include "checkers/result_cache.hpp"
#include "checkers/seeptrap.hpp"
#include "checkers/shadow_tree.hpp"
#include "checkers/toolkit.hpp"
#include "checkers/tsc.hpp"
#include "checkers/type_coverage.hpp"
#include "finding/snippet.hpp"
#include "util/parallel_map.hpp"
#include "util/progress.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

namespace {

using Clock = std::chrono::steady_clock;
using enumerate::GateModeKind;

// The failure guard's text of whatever escaped a checker.
std::string failure_message(std::exception_ptr failure) {
  std::string text = util::failure_text(failure);
  return text.empty() ? "unknown panic" : text;
}

// One available checker to run, with what the stage worked out for it beforehand.
struct Job {
  const CheckerSpec* spec;
  const CheckerOptions* options;
  /// The configuration it runs under: the gate's, or a copy with its own tool deadline.
  std::shared_ptr<const config::ProjectConfig> config;
  std::optional<std::string> cache_key;  ///< its result-cache key; nothing = not cached
};

// What detection leaves for the rest of the stage.
struct Detected {
  std::vector<Job> jobs;
  std::vector<CheckerRunRecord> records;  // unavailable and crashed-in-detect checkers
  std::vector<CheckerTime> moved;         // checkers kept for CI
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool gates_commit(GateModeKind mode) { return mode == GateModeKind::Staged || mode == GateModeKind::Range; }

// `ciOnly` checkers stay out of the runs a person waits for: commits and edited files.
bool kept_for_ci(const CheckerOptions& options, GateModeKind mode) {
  return option_bool(options, kCiOnlyOption).value_or(false) &&
         (mode == GateModeKind::Staged || mode == GateModeKind::File);
}

// The configuration a checker runs under: its own `timeoutSeconds`, when set, replaces
// `toolTimeoutSeconds` for its tools.
std::shared_ptr<const config::ProjectConfig> job_config(const std::shared_ptr<const config::ProjectConfig>& shared,
                                                        const CheckerOptions& options) {
  const nlohmann::json* value = option_member(options, kTimeoutOption);
  if (!value) return shared;
  const auto seconds = json_u32(*value);
  // A deadline past what the option can hold is no deadline the person meant: keep the global one.
  if (!seconds || value->get<double>() > static_cast<double>(UINT32_MAX)) return shared;
  auto own = std::make_shared<config::ProjectConfig>(*shared);
  own->tool_timeout_seconds = *seconds;
  return own;
}

// 1. Detection, on this thread, in table order.
Detected detect_checkers(const std::vector<CheckerSpec>& table, const config::ProjectConfig& config,
                         const CheckerContext& context, finding::StageOutput& out) {
  static const nlohmann::json kNoCheckers = nlohmann::json::object();
  const nlohmann::json& configured = config.checkers && config.checkers->is_object() ? *config.checkers : kNoCheckers;
  // Jobs share the gate's configuration unless they need their own deadline.
  const auto shared = std::shared_ptr<const config::ProjectConfig>(&config, [](const config::ProjectConfig*) {});
  Detected detected;
  for (const CheckerSpec& spec : table) {
    const auto it = configured.find(spec.name);
    if (it == configured.end()) continue;
    const CheckerOptions& options = *it;
    if (kept_for_ci(options, context.mode)) {
      out.notices.push_back(fmt::format("moved to CI: {} (ciOnly) \u2014 not run at commit time; a range run checks it",
                                        spec.name));
      detected.moved.push_back({spec.name, 0.0, CheckerSource::MovedToCi});
      continue;
    }
    DetectOutcome outcome;
    try {
      outcome = spec.detect(config, options);
    } catch (...) {
      const std::string message = failure_message(std::current_exception());
      out.notices.push_back(fmt::format("{} detect crashed: {}", spec.name, message));
      detected.records.push_back({spec.name, std::nullopt, "detect crashed: " + message, true});
      continue;
    }
    if (!outcome.available) {
      const std::string reason = outcome.reason.value_or("unavailable");
      out.notices.push_back(fmt::format("skipped: {} ({})", spec.name, reason));
      // An enabled checker that cannot run gates nothing: that is an infrastructure failure.
      detected.records.push_back({spec.name, std::nullopt, "skipped: " + reason, true});
      continue;
    }
    detected.jobs.push_back({&spec, &options, job_config(shared, options), std::nullopt});
  }
  return detected;
}

// The result-cache keys of the jobs that can be cached, over one fingerprint of the tree; the
// fingerprint itself (nothing when no job is cached or git cannot list the tree).
std::optional<std::string> key_jobs(std::vector<Job>& jobs, const config::ProjectConfig& config,
                                    const CheckerContext& context) {
  std::optional<std::string> tree;
  bool fingerprinted = false;
  for (Job& job : jobs) {
    if (!is_cacheable_checker(job.spec->name, *job.options)) continue;
    if (!fingerprinted) {
      tree = tree_fingerprint(config, context);
      fingerprinted = true;
    }
    if (!tree) return std::nullopt;
    job.cache_key = result_key(job.spec->name, *job.options, config, context, *tree);
  }
  return tree;
}

// 2-3. One job: its cached result when its inputs are unchanged, else its run under the failure
// guard.
CheckerResult run_job(const Job& job, const CheckerContext& context) {
  const util::Progress::Item shown = util::Progress::track(job.spec->name);
  const Clock::time_point start = Clock::now();
  if (job.cache_key) {
    if (auto cached = load_cached_result(*job.config, job.spec->name, *job.cache_key)) {
      return CheckerResult{job.spec->name, std::move(*cached), seconds_since(start), CheckerSource::Cached};
    }
  }
  CheckerOutput output;
  try {
    output = job.spec->run(*job.config, *job.options, context);
  } catch (...) {
    output = failed_output(fmt::format("{} crashed: {}", job.spec->name, failure_message(std::current_exception())));
  }
  return CheckerResult{job.spec->name, std::move(output), seconds_since(start), CheckerSource::Ran};
}

std::vector<CheckerResult> run_jobs(const std::vector<Job>& jobs, const config::ProjectConfig& config,
                                    const CheckerContext& context) {
  // On a terminal, one status line names the checkers running and how long each has run (inside
  // a longer command's line, such as the audit's, the checkers join that one).
  util::Progress stage_line("murkwall: checkers");
  const size_t limit = std::min<size_t>(jobs.size(), std::max<uint32_t>(config.checker_concurrency, 1));
  auto ran = util::map_limit(jobs, limit, [&](const Job& job) { return run_job(job, context); });
  if (ran) return std::move(*ran);
  // Cannot happen while every job guards itself; should it, no checker's results are trusted.
  std::vector<CheckerResult> results;
  for (const Job& job : jobs) {
    results.push_back({job.spec->name, failed_output(fmt::format("{} crashed: {}", job.spec->name, ran.error())), 0.0});
  }
  return results;
}

// Keeps the fresh results of cached jobs, unless the tree changed while the tools ran (their
// findings may then belong to neither state).
void keep_results(const std::vector<Job>& jobs, const std::vector<CheckerResult>& results,
                  const std::optional<std::string>& tree_before, const config::ProjectConfig& config,
                  const CheckerContext& context) {
  bool fresh = false;
  for (size_t i = 0; i < jobs.size(); ++i) {
    fresh = fresh || (jobs[i].cache_key && results[i].source == CheckerSource::Ran && !results[i].output.infra_failed());
  }
  if (!fresh || !tree_before || tree_fingerprint(config, context) != tree_before) return;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].cache_key && results[i].source == CheckerSource::Ran) {
      store_result(config, jobs[i].spec->name, *jobs[i].cache_key, results[i].output);
    }
  }
}

// Every "<tree>/" in the output's notes becomes repository-relative.
void repository_paths_in_notes(CheckerOutput& output, const fs::path& tree) {
  std::string prefix = tree.generic_string();
  prefix.push_back('/');
  for (std::string& note : output.notices) note = util::replace_all(note, prefix, "");
  if (output.infra_failure) output.infra_failure = util::replace_all(*output.infra_failure, prefix, "");
}

// The checkers whose runs, as recorded with this one, typically take over half the budget.
std::vector<std::pair<std::string, double>> ci_candidates(const std::vector<CheckerResult>& results,
                                                          const config::ProjectConfig& config, double budget_seconds) {
  std::vector<std::pair<std::string, double>> slow;
  const auto health = read_health(config);
  for (const CheckerResult& result : results) {
    if (result.source != CheckerSource::Ran) continue;
    CheckerHealthEntry entry;
    if (health) {
      if (auto it = health->checkers.find(result.name); it != health->checkers.end()) entry = it->second;
    }
    entry.recent_durations_seconds.push_back(result.seconds);
    const double typical = typical_duration(entry).value_or(result.seconds);
    if (typical > budget_seconds / 2) slow.emplace_back(result.name, typical);
  }
  return slow;
}

// 5. Merge in job (table) order: notes prefixed with the checker's name, findings under its name,
// one health record each.
void merge_results(std::vector<CheckerResult>& results, finding::StageOutput& out,
                   std::vector<CheckerRunRecord>& records) {
  for (CheckerResult& result : results) {
    for (const std::string& note : result.output.notices) out.notices.push_back(fmt::format("{}: {}", result.name, note));
    const bool ran = result.source == CheckerSource::Ran;
    records.push_back({result.name, ran ? std::optional<double>(result.seconds) : std::nullopt,
                       result.output.infra_failure, result.output.infra_failed()});
    for (finding::Violation& finding : result.output.violations) {
      // A checker reports under its own name only.
      finding.engine = "checker:" + result.name;
      out.violations.push_back(std::move(finding));
    }
  }
}

// With `blockOnCheckerFailure`, a commit run turns each infrastructure failure into a finding of
// its own, so the commit is blocked with the reason in the report. Only runs that gate a commit do
// this: a full scan must never write such a failure into the baseline.
void block_on_failures(const std::vector<CheckerRunRecord>& records, const config::ProjectConfig& config,
                       const CheckerContext& context, finding::StageOutput& out) {
  if (!config.block_on_checker_failure || !gates_commit(context.mode)) return;
  fs::path where = config.config_dir.lexically_relative(config.repo_root);
  if (where.empty()) where = config.config_dir;
  for (const CheckerRunRecord& record : records) {
    if (!record.infra_failed) continue;
    finding::Violation v;
    v.rule_id = "checker-infra-failure";
    v.severity = "critical";
    v.category = "infrastructure";
    v.file = where.generic_string();
    v.snippet = finding::message_snippet(fmt::format("{} did not run: {}", record.name, record.last_error.value_or("unknown")));
    v.resolution = "Repair the checker (the notice above says what broke), or set blockOnCheckerFailure = false to let "
                   "commits pass while it is off.";
    v.engine = "checker:" + record.name;
    v.line = 1;
    out.violations.push_back(std::move(v));
  }
}

// 6. The health file remembers commit runs only.
void record_health(const config::ProjectConfig& config, const std::vector<CheckerRunRecord>& records,
                   finding::StageOutput& out) {
  try {
    for (std::string& note : update_health(config, records)) out.notices.push_back(std::move(note));
  } catch (...) {
    // Bookkeeping beside the gate never changes its outcome.
  }
}

// Every configured checker's time, in table order.
std::vector<CheckerTime> stage_times(const std::vector<CheckerSpec>& table, const std::vector<CheckerResult>& results,
                                     const std::vector<CheckerTime>& moved) {
  std::vector<CheckerTime> times;
  for (const CheckerSpec& spec : table) {
    for (const CheckerResult& r : results) {
      if (r.name == spec.name) times.push_back({r.name, r.seconds, r.source});
    }
    for (const CheckerTime& m : moved) {
      if (m.name == spec.name) times.push_back(m);
    }
  }
  return times;
}

}  // namespace

const std::vector<CheckerSpec>& checker_table() {
  static const std::vector<CheckerSpec> table = {
      {"tsc", tsc_detect, tsc_run},
      {"knip", knip_detect, knip_run},
      {"jscpd", jscpd_detect, jscpd_run},
      {"depcruise", depcruise_detect, depcruise_run},
      {"seeptrap", seeptrap_detect, seeptrap_run},
      {"type-coverage", type_coverage_detect, type_coverage_run},
      {"diff-shape", diff_shape_detect, diff_shape_run},
  };
  return table;
}

CheckerContext make_checker_context(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                    const config::ProjectConfig& config) {
  CheckerContext context;
  context.mode = mode.kind;
  if (mode.kind != GateModeKind::Full) context.changed_files = files;
  context.tree_root = config.repo_root;
  return context;
}

CheckerStageOutput run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                     const config::ProjectConfig& config) {
  // A commit records the index: its checkers run in the index's tree (diff-shape alone reads git).
  bool tools = false;
  if (config.checkers && config.checkers->is_object()) {
    for (const CheckerSpec& spec : checker_table()) {
      tools = tools || (spec.name != "diff-shape" && config.checkers->contains(spec.name));
    }
  }
  const CheckTree tree =
      prepare_check_tree(config.repo_root, tools && mode.kind == enumerate::GateModeKind::Staged, config.index_file);
  CheckerContext context = make_checker_context(mode, files, config);
  context.tree_root = tree.root;
  context.sees_index = tree.sees_index;
  CheckerStageOutput out = run_checker_stage_with(checker_table(), context, config);
  if (tree.sees_index) {
    for (finding::Violation& v : out.violations) v.file = map_to_repository(v.file, tree.root, config.repo_root);
  }
  out.notices.insert(out.notices.begin(), tree.notices.begin(), tree.notices.end());
  return out;
}

std::string budget_note(double elapsed, const std::vector<CheckerTime>& times,
                        const std::vector<std::pair<std::string, double>>& ci_candidates) {
  std::string note = fmt::format("commit-tier checkers took {:.0f}s (budget ~{:.0f}s)", elapsed, kCheckerBudgetSeconds);
  std::vector<CheckerTime> ran;
  for (const CheckerTime& t : times) {
    if (t.source == CheckerSource::Ran) ran.push_back(t);
  }
  std::stable_sort(ran.begin(), ran.end(), [](const CheckerTime& a, const CheckerTime& b) { return a.seconds > b.seconds; });
  if (ran.size() > 3) ran.resize(3);
  for (size_t i = 0; i < ran.size(); ++i) {
    note.append(i == 0 ? " \u2014 slowest: " : ", ").append(fmt::format("{} {:.0f}s", ran[i].name, ran[i].seconds));
  }
  for (const auto& [name, seconds] : ci_candidates) {
    note.append(fmt::format("; {} typically takes {:.0f}s, over half the budget: set ciOnly = true under "
                            "[checkers.{}] to run it in CI (--range) only",
                            name, seconds, name));
  }
  return note;
}

CheckerStageOutput run_checker_stage_with(const std::vector<CheckerSpec>& table, const CheckerContext& context,
                                          const config::ProjectConfig& config, double budget_seconds) {
  CheckerStageOutput out;
  Detected detected = detect_checkers(table, config, context, out);
  const Clock::time_point stage_start = Clock::now();
  const std::optional<std::string> tree = key_jobs(detected.jobs, config, context);
  std::vector<CheckerResult> results = run_jobs(detected.jobs, config, context);
  // What a tool says of the tree it ran in (a compiler that cannot read a file of the shadow tree)
  // speaks of the repository, in the report, the health file and the cache alike.
  const fs::path& ran_in = run_root(config, context);
  if (ran_in != config.repo_root) {
    for (CheckerResult& result : results) repository_paths_in_notes(result.output, ran_in);
  }
  keep_results(detected.jobs, results, tree, config, context);
  out.seconds = seconds_since(stage_start);
  out.times = stage_times(table, results, detected.moved);

  // 4. The soft budget, with what to do about it.
  if (out.seconds > budget_seconds) {
    const auto slow = context.mode == GateModeKind::Staged ? ci_candidates(results, config, budget_seconds)
                                                           : std::vector<std::pair<std::string, double>>{};
    out.notices.push_back(budget_note(out.seconds, out.times, slow));
  }
  std::vector<CheckerRunRecord> records = std::move(detected.records);
  merge_results(results, out, records);
  block_on_failures(records, config, context, out);
  if (context.mode == GateModeKind::Staged) record_health(config, records, out);
  return out;
}

}  // namespace murkwall::checkers
