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
#include "finding/stage_output.hpp"

namespace murkwall::checkers {

/// The value stored under a checker's name in the configuration's `checkers` table. Any value
/// enables the checker; settings are read from it only when it is an object (see option readers in
/// toolkit.hpp).
using CheckerOptions = nlohmann::json;

/// What every `run` is told about the gate run it serves.
struct CheckerContext {
  std::string mode_name;                                  ///< "file", "staged" or "full"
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

using DetectFn = std::function<DetectOutcome(const config::ProjectConfig&, const CheckerOptions&)>;
/// A checker's run: its findings and notes (a checker never fails as such: everything that goes
/// wrong is a note).
using RunFn = std::function<finding::StageOutput(const config::ProjectConfig&, const CheckerOptions&, const CheckerContext&)>;

/// One row of the checker table.
struct CheckerSpec {
  std::string name;
  DetectFn detect;
  RunFn run;
};

/// One finished `run`: the checker's name, its output and how long it took (monotonic seconds).
struct CheckerResult {
  std::string name;
  finding::StageOutput output;
  double seconds = 0;
};

/// What the health file learns of one configured checker in one stage.
struct CheckerRunRecord {
  std::string name;
  std::optional<double> duration_seconds;  ///< absent when the checker did not run
  std::optional<std::string> last_error;
  bool infra_failed = false;
};

}  // namespace murkwall::checkers
