#include "agent/gate_call.hpp"

#include <cstdlib>
#include <sstream>

#include "config/config.hpp"
#include "gate/run.hpp"
#include "git/git.hpp"
#include "stats/record.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::agent {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_, previous_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

GateRun gate_in(const fs::path& root, const fs::path& config_path, const enumerate::GateMode& mode,
                const util::Environment& env, const std::optional<fs::path>& index) {
  GateRun run;
  std::ostringstream out;
  std::error_code ec;
  const fs::path previous = fs::current_path(ec);
  fs::current_path(root, ec);
  const ScopedEnv no_colour("NO_COLOR", std::string("1"));
  const ScopedEnv index_file("GIT_INDEX_FILE",
                             index ? std::optional(util::path_text(*index)) : util::env_var("GIT_INDEX_FILE"));
  auto cfg = config::load_config(util::path_text(config_path), env);
  if (!cfg) {
    // Configuration errors carry their own "murkwall: " prefix.
    out << cfg.error() << '\n';
    run.status = 1;
  } else {
    const gate::GateOutcome outcome = gate::run_gate(mode, *cfg, std::nullopt, out);
    run.status = outcome.exit_status;
    if (mode.kind == enumerate::GateModeKind::Staged && outcome.exit_status == 1) {
      // As the staged command does: a blocked commit is an incident, recorded under a guard that
      // never changes the outcome.
      stats::record_blocked_run(outcome.violations, *cfg, env, out);
    }
  }
  if (!previous.empty()) fs::current_path(previous, ec);
  run.text = out.str();
  return run;
}

std::optional<fs::path> work_tree_root(const fs::path& dir) {
  if (util::env_var("GIT_DIR") || util::env_var("GIT_WORK_TREE")) {
    if (auto top = git::show_toplevel(dir)) return fs::path(*top);
    return std::nullopt;
  }
  std::error_code ec;
  fs::path at = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  while (true) {
    if (fs::exists(at / ".git", ec)) return at;
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
}

std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace murkwall::agent
