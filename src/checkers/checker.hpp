#pragma once
// The records every checker shares: what a checker is given, what it answers, and what the stage
// keeps of each run for the health file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/stage_output.hpp"

namespace murkwall::checkers {

/// The value stored under a checker's name in the configuration's `checkers` table. Any value
/// enables the checker; settings are read from it only when it is an object (see option readers in
/// toolkit.hpp).
using CheckerOptions = nlohmann::json;

/// What every `run` is told about the gate run it serves.
struct CheckerContext {
  enumerate::GateModeKind mode = enumerate::GateModeKind::Staged;
  std::optional<std::vector<std::string>> changed_files;  ///< the gate's file set; absent in mode "full"
  /// Where the tools run and read source lines: the working tree, or in a staged run the tree of
  /// the index (shadow_tree.hpp). Findings still name repository-relative paths.
  std::filesystem::path tree_root = {};
  /// True when `tree_root` holds the index's content rather than the working tree's.
  bool sees_index = false;
};

/// The directory a checker runs its tool in: the context's tree, or the repository root when the
/// context names none.
inline const std::filesystem::path& run_root(const config::ProjectConfig& config, const CheckerContext& context) {
  return context.tree_root.empty() ? config.repo_root : context.tree_root;
}

/// The answer of a cheap availability test.
struct DetectOutcome {
  bool available = false;
  std::optional<std::string> reason;  ///< shown as "unavailable" when absent
};

/// What a checker's run answers: its findings and notes, and whether it could check at all. A
/// checker never fails as such: what goes wrong is a note, and a note that says the tool could not
/// do its work (it did not start, crashed, was stopped, printed no report) is also kept as the
/// run's infrastructure failure, which the health file counts.
struct CheckerOutput : finding::StageOutput {
  /// The first note that told of an infrastructure failure; nothing when the tool did its work.
  std::optional<std::string> infra_failure;

  CheckerOutput() = default;
  /// Findings and plain notes, no failure.
  CheckerOutput(finding::StageOutput output) : finding::StageOutput(std::move(output)) {}  // NOLINT: implicit on purpose
  CheckerOutput(std::vector<finding::Violation> findings, std::vector<std::string> notes)
      : finding::StageOutput{std::move(findings), std::move(notes)} {}

  /// Adds `note` and, when it is the first, keeps it as the run's infrastructure failure.
  void fail(std::string note) {
    if (!infra_failure) infra_failure = note;
    notices.push_back(std::move(note));
  }
  bool infra_failed() const { return infra_failure.has_value(); }
};

/// An output that is only the failure `note`.
inline CheckerOutput failed_output(std::string note) {
  CheckerOutput out;
  out.fail(std::move(note));
  return out;
}

using DetectFn = std::function<DetectOutcome(const config::ProjectConfig&, const CheckerOptions&)>;
/// A checker's run: its findings, notes and infrastructure failure.
using RunFn = std::function<CheckerOutput(const config::ProjectConfig&, const CheckerOptions&, const CheckerContext&)>;

/// One row of the checker table.
struct CheckerSpec {
  std::string name;
  DetectFn detect;
  RunFn run;
};

/// How a configured checker's result was had.
enum class CheckerSource {
  Ran,       ///< the tool ran
  Cached,    ///< its inputs were unchanged: the last run's result was served without the tool
  MovedToCi, ///< `ciOnly`: not run at commit time
};

/// One finished `run`: the checker's name, its output and how long it took (monotonic seconds).
struct CheckerResult {
  std::string name;
  CheckerOutput output;
  double seconds = 0;
  CheckerSource source = CheckerSource::Ran;
};

/// What the stage tells of one checker's time, for the report's timing line.
struct CheckerTime {
  std::string name;
  double seconds = 0;
  CheckerSource source = CheckerSource::Ran;
};

/// What the health file learns of one configured checker in one stage.
struct CheckerRunRecord {
  std::string name;
  std::optional<double> duration_seconds;  ///< absent when the checker did not run
  std::optional<std::string> last_error;
  bool infra_failed = false;
};

}  // namespace murkwall::checkers
