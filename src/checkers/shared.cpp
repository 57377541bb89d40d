#include "checkers/shared.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "checkers/depcruise.hpp"
#include "checkers/diff_shape.hpp"
#include "checkers/health.hpp"
#include "checkers/jscpd.hpp"
#include "checkers/knip.hpp"
#include "checkers/seeptrap.hpp"
#include "checkers/shadow_tree.hpp"
#include "checkers/toolkit.hpp"
#include "checkers/tsc.hpp"
#include "checkers/type_coverage.hpp"
#include "finding/snippet.hpp"
#include "util/parallel_map.hpp"
#include "util/progress.hpp"

namespace murkwall::checkers {

namespace {

using Clock = std::chrono::steady_clock;

// The failure guard's text of whatever escaped a checker.
std::string failure_message(std::exception_ptr failure) {
  std::string text = util::failure_text(failure);
  return text.empty() ? "unknown panic" : text;
}

struct Job {
  const CheckerSpec* spec;
  const CheckerOptions* options;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// With `blockOnCheckerFailure`, a commit run turns each infrastructure failure into a finding of
// its own, so the commit is blocked with the reason in the report. Only runs that gate a commit do
// this: a full scan must never write such a failure into the baseline.
void block_on_failures(const std::vector<CheckerRunRecord>& records, const config::ProjectConfig& config,
                       const CheckerContext& context, finding::StageOutput& out) {
  if (!config.block_on_checker_failure || (context.mode_name != "staged" && context.mode_name != "range")) return;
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

CheckerContext make_checker_context(const enumerate::GateMode& mode, const enumerate::FileSet& files) {
  CheckerContext context;
  context.mode_name = std::string(mode.name());
  if (mode.kind != enumerate::GateModeKind::Full) context.changed_files = files;
  return context;
}

finding::StageOutput run_checker_stage(const enumerate::GateMode& mode, const enumerate::FileSet& files,
                                     const config::ProjectConfig& config) {
  // A commit records the index: its checkers run in the index's tree (diff-shape alone reads git).
  bool tools = false;
  if (config.checkers && config.checkers->is_object()) {
    for (const CheckerSpec& spec : checker_table()) {
      tools = tools || (spec.name != "diff-shape" && config.checkers->contains(spec.name));
    }
  }
  const CheckTree tree = prepare_check_tree(config.repo_root, tools && mode.kind == enumerate::GateModeKind::Staged);
  CheckerContext context = make_checker_context(mode, files);
  context.tree_root = tree.root;
  context.sees_index = tree.sees_index;
  finding::StageOutput out = run_checker_stage_with(checker_table(), context, config);
  if (tree.sees_index) {
    for (finding::Violation& v : out.violations) v.file = map_to_repository(v.file, tree.root, config.repo_root);
  }
  out.notices.insert(out.notices.begin(), tree.notices.begin(), tree.notices.end());
  return out;
}

finding::StageOutput run_checker_stage_with(const std::vector<CheckerSpec>& table, const CheckerContext& context,
                                          const config::ProjectConfig& config, double budget_seconds) {
  finding::StageOutput out;
  std::vector<CheckerRunRecord> records;
  std::vector<Job> jobs;
  static const nlohmann::json kNoCheckers = nlohmann::json::object();
  const nlohmann::json& configured = config.checkers && config.checkers->is_object() ? *config.checkers : kNoCheckers;

  // 1. Detection, on this thread, in table order.
  for (const CheckerSpec& spec : table) {
    const auto it = configured.find(spec.name);
    if (it == configured.end()) continue;
    const CheckerOptions& options = *it;
    DetectOutcome outcome;
    try {
      outcome = spec.detect(config, options);
    } catch (...) {
      const std::string message = failure_message(std::current_exception());
      out.notices.push_back(fmt::format("{} detect crashed: {}", spec.name, message));
      records.push_back({spec.name, std::nullopt, "detect crashed: " + message, true});
      continue;
    }
    if (!outcome.available) {
      const std::string reason = outcome.reason.value_or("unavailable");
      out.notices.push_back(fmt::format("skipped: {} ({})", spec.name, reason));
      // An enabled checker that cannot run gates nothing: that is an infrastructure failure.
      records.push_back({spec.name, std::nullopt, "skipped: " + reason, true});
      continue;
    }
    jobs.push_back({&spec, &options});
  }

  // 2-3. The jobs, at most max(checkerConcurrency, 1) at once.
  const Clock::time_point stage_start = Clock::now();
  // On a terminal, one status line names the checkers running and how long each has run (inside
  // a longer command's line, such as the audit's, the checkers join that one).
  util::Progress stage_line("murkwall: checkers");
  auto run_job = [&](const Job& job) {
    const util::Progress::Item shown = util::Progress::track(job.spec->name);
    const Clock::time_point start = Clock::now();
    finding::StageOutput output;
    try {
      output = job.spec->run(config, *job.options, context);
    } catch (...) {
      output = finding::StageOutput{{}, {fmt::format("{} crashed: {}", job.spec->name, failure_message(std::current_exception()))}};
    }
    return CheckerResult{job.spec->name, std::move(output), seconds_since(start)};
  };
  const size_t limit = std::min<size_t>(jobs.size(), std::max<uint32_t>(config.checker_concurrency, 1));
  auto ran = util::map_limit(jobs, limit, run_job);
  std::vector<CheckerResult> results;
  if (ran) {
    results = std::move(*ran);
  } else {
    // Cannot happen while every job guards itself; should it, no checker's results are trusted.
    for (const Job& job : jobs) {
      results.push_back({job.spec->name, {{}, {fmt::format("{} crashed: {}", job.spec->name, ran.error())}}, 0.0});
    }
  }

  // 4. The soft budget.
  if (const double elapsed = seconds_since(stage_start); elapsed > budget_seconds) {
    out.notices.push_back(fmt::format(
        "commit-tier checkers took {:.0f}s (budget ~30s) — check tsc incremental cache / disable slow checkers", elapsed));
  }

  // 5. Merge in job (table) order.
  for (CheckerResult& result : results) {
    std::optional<std::string> last_error;
    for (const std::string& note : result.output.notices) {
      out.notices.push_back(fmt::format("{}: {}", result.name, note));
      if (!last_error && is_infra_failure_note(note)) last_error = note;
    }
    const bool infra_failed = last_error.has_value();
    records.push_back({result.name, result.seconds, std::move(last_error), infra_failed});
    for (finding::Violation& finding : result.output.violations) {
      // A checker reports under its own name only.
      finding.engine = "checker:" + result.name;
      out.violations.push_back(std::move(finding));
    }
  }

  block_on_failures(records, config, context, out);

  // 6. The health file remembers commit runs only.
  if (context.mode_name == "staged") {
    try {
      for (std::string& note : update_health(config, records)) out.notices.push_back(std::move(note));
    } catch (...) {
      // Bookkeeping beside the gate never changes its outcome.
    }
  }
  return out;
}

}  // namespace murkwall::checkers
