#include "agent/gate_call.hpp"

#include <cstdlib>
#include <sstream>

#include "config/config.hpp"
#include "gate/run.hpp"
#include "stats/record.hpp"
#include "util/fs.hpp"

namespace murkwall::agent {

namespace fs = std::filesystem;

namespace {

/// Names `index` in this process's GIT_INDEX_FILE for as long as it lives, then puts back what was
/// there. The checkers lay out and key their work by running git themselves, and only an index
/// named in the environment reaches every one of those processes, as git itself passes one to its
/// hooks. Made and dropped on the one thread that runs the gate, with no other thread started yet
/// or still running, so nothing reads the environment while it changes.
class IndexInEnvironment {
 public:
  explicit IndexInEnvironment(const std::optional<fs::path>& index) : set_(index.has_value()) {
    if (!set_) return;
    saved_ = util::env_var("GIT_INDEX_FILE");
    ::setenv("GIT_INDEX_FILE", util::path_text(*index).c_str(), 1);
  }
  ~IndexInEnvironment() {
    if (!set_) return;
    if (saved_) {
      ::setenv("GIT_INDEX_FILE", saved_->c_str(), 1);
    } else {
      ::unsetenv("GIT_INDEX_FILE");
    }
  }
  IndexInEnvironment(const IndexInEnvironment&) = delete;
  IndexInEnvironment& operator=(const IndexInEnvironment&) = delete;

 private:
  bool set_;
  std::optional<std::string> saved_;
};

}  // namespace

GateRun gate_in(const fs::path& config_path, const enumerate::GateMode& mode, const util::Environment& env,
                const std::optional<fs::path>& index) {
  GateRun run;
  std::ostringstream out;
  auto cfg = config::load_config(util::path_text(config_path), env);
  if (!cfg) {
    // Configuration errors carry their own "murkwall: " prefix.
    out << cfg.error() << '\n';
    run.status = 1;
  } else {
    cfg->index_file = index;
    const IndexInEnvironment scoped(index);
    const gate::GateOutcome outcome = gate::run_gate(mode, *cfg, std::nullopt, out);
    run.status = outcome.exit_status;
    if (mode.kind == enumerate::GateModeKind::Staged && outcome.exit_status == 1) {
      // As the staged command does: a blocked commit is an incident, recorded under a guard that
      // never changes the outcome.
      stats::record_blocked_run(outcome.violations, *cfg, env, out);
    }
  }
  run.text = out.str();
  return run;
}

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace murkwall::agent
