#include "agent/gate_call.hpp"

#include <sstream>

#include "config/config.hpp"
#include "gate/run.hpp"
#include "stats/record.hpp"
#include "util/fs.hpp"

namespace murkwall::agent {

namespace fs = std::filesystem;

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
