#include "cli/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "agent/hook.hpp"
#include "audit/run.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "gate/baseline_command.hpp"
#include "gate/machine_report.hpp"
#include "gate/run.hpp"
#include "git/git.hpp"
#include "init/run.hpp"
#include "install/agent_hooks.hpp"
#include "install/hooks.hpp"
#include "install/skills.hpp"
#include "selftest/self_test.hpp"
#include "stats/dashboard.hpp"
#include "stats/record.hpp"
#include "stats/rows.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::cli {

const char* const kHelpText =
    "murkwall \xE2\x80\x94 anti-murk commit gate\n"
    "\n"
    "USAGE\n"
    "  murkwall <command> [flags]\n"
    "\n"
    "  Gate commands need --config <path> (path to a murkwall config .toml).\n"
    "  init, stats, install-skills, agent-hooks and --help do not.\n"
    "\n"
    "COMMANDS\n"
    "  --staged --config <path> [--tier fast|commit]   gate staged files (the pre-commit path)\n"
    "  --file <path> --config <path> [--tier fast|commit]   gate a single file\n"
    "  --self-test --config <path>                    run the rule engine self-test\n"
    "  stats [--by D] [--since <iso>] [--json] [--config <path>]\n"
    "                                           show blocked-incident stats; default\n"
    "                                           prints a rule+model+project dashboard.\n"
    "                                           --by rule|model|project|severity|engine|category\n"
    "                                           narrows to one dimension.\n"
    "  baseline --config <path> [--update|--prune]   manage the ratchet baseline.json\n"
    "  audit --config <path> [--since-days N] [--json]   audit suppressions/baseline drift\n"
    "  init [dir]                               scaffold a murkwall config (default: cwd)\n"
    "  install-hooks --config <path>                    install the git pre-commit hook\n"
    "  install-skills [--force]                 install bundled agent skills\n"
    "  agent-hooks [status|install|reinstall|remove] [--agent <id>]\n"
    "                                           manage per-agent edit/commit hooks\n"
    "  --help, -h                               show this help\n"
    "\n"
    "EXAMPLES\n"
    "  murkwall stats                           # dashboard: by rule, model, project\n"
    "  murkwall stats --by model --json         # one dimension as JSON\n"
    "  murkwall --staged --config murkwall.config.toml\n"
    "  murkwall init";

namespace {

constexpr const char* kConfigRequired = "murkwall: --config <path> required \xE2\x80\x94 run 'murkwall --help'";
constexpr const char* kUnknownCommand = "murkwall: unknown command \xE2\x80\x94 run 'murkwall --help'";
constexpr const char* kSinceMessage =
    "murkwall: --since must be a date or date-time (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS[.mmm]Z)";

// Flags whose value is the next argument.
constexpr std::array<std::string_view, 9> kValueFlags = {"--file",       "--config", "--tier",  "--by",    "--since",
                                                         "--since-days", "--agent",  "--range", "--format"};

// A value-taking flag written last, with nothing after it.
bool value_missing(const Args& args, std::string_view flag) { return has_arg(args, flag) && !flag_value(args, flag); }

int usage_error(std::ostream& err, std::string_view message) {
  err << message << '\n';
  return 2;
}

std::string missing_value_message(std::string_view flag) {
  return fmt::format("murkwall: {} needs a value \xE2\x80\x94 run 'murkwall --help'", flag);
}

struct CommandContext {
  const Args& args;
  const util::Environment& env;
  std::ostream& out;
  std::ostream& err;
};

/// Either a loaded configuration or the exit status that ends the command.
using ConfigOrExit = std::variant<config::ProjectConfig, int>;

ConfigOrExit require_config(const CommandContext& ctx) {
  const auto path = flag_value(ctx.args, "--config");
  if (!path) {
    ctx.err << kConfigRequired << '\n';
    return 2;
  }
  auto cfg = config::load_config(*path, ctx.env.engine_root);
  if (!cfg) {
    print_error(ctx.err, cfg.error());
    return 1;
  }
  return std::move(cfg).value();
}

DispatchResult print_help(std::ostream& out) {
  out << kHelpText << '\n';
  out.flush();
  if (!out) return std::string("failed to write help: ") + util::errno_text(EIO);
  return 0;
}

DispatchResult run_install_skills(const CommandContext& ctx) {
  const bool force = has_arg(ctx.args, "--force");
  const auto source = ctx.env.engine_root / "skills";
  auto results = install::install_skills(source, install::skills_destination(ctx.env.home), force);
  if (!results) return results.error();
  if (results->empty()) {
    ctx.out << "murkwall: no skills to install\n";
    return 0;
  }
  for (const auto& r : *results) {
    ctx.out << fmt::format("murkwall: skill {} \xE2\x80\x94 {}\n", r.name, install::skill_status_word(r.status));
  }
  return 0;
}

DispatchResult run_stats(const CommandContext& ctx) {
  if (value_missing(ctx.args, "--config")) return usage_error(ctx.err, kConfigRequired);
  std::filesystem::path log = stats::user_stats_path(ctx.env.home.string());
  if (const auto cfg_path = flag_value(ctx.args, "--config")) {
    auto cfg = config::load_config(*cfg_path, ctx.env.engine_root);
    if (!cfg) return cfg.error();
    log = stats::project_stats_path(*cfg);
  }
  const std::vector<stats::Row> rows = stats::read_stats_rows(log);
  std::optional<stats::Dimension> by;
  if (has_arg(ctx.args, "--by")) {
    const auto value = flag_value(ctx.args, "--by");
    by = value ? stats::parse_dimension(*value) : std::nullopt;
    if (!by) {
      ctx.err << "murkwall: --by must be " << stats::kDimensionChoices << '\n';
      return 2;
    }
  }
  const auto since = flag_value(ctx.args, "--since");
  if (has_arg(ctx.args, "--since") && !(since && stats::is_timestamp_bound(*since))) {
    return usage_error(ctx.err, kSinceMessage);
  }
  ctx.out << stats::render_stats(rows, by, since, has_arg(ctx.args, "--json")) << '\n';
  return 0;
}

DispatchResult run_install_hooks(const CommandContext& ctx) {
  auto loaded = require_config(ctx);
  if (auto* status = std::get_if<int>(&loaded)) return *status;
  auto installed = install::install_hooks(std::get<config::ProjectConfig>(loaded).repo_root);
  if (!installed) return installed.error();
  ctx.out << install::hook_install_message(installed.value()) << '\n';
  return 0;
}

// `--range <base>..<head>` (or `<base>...<head>`, from their merge base) with both sides resolved
// to commits; the usage error's message when it is malformed or names no commit.
util::Result<enumerate::GateMode> range_mode(const std::string& text, const config::ProjectConfig& cfg) {
  const size_t dots = text.find("..");
  const bool merge_base = dots != std::string::npos && text.compare(dots, 3, "...") == 0;
  const std::string base = dots == std::string::npos ? std::string() : text.substr(0, dots);
  const std::string head = dots == std::string::npos ? std::string() : text.substr(dots + (merge_base ? 3 : 2));
  if (base.empty() || head.empty()) return util::make_error("murkwall: --range must be <base>..<head>");
  enumerate::GateMode mode{enumerate::GateModeKind::Range, {}};
  for (const std::string* rev : {&base, &head}) {
    auto commit = git::resolve_commit(cfg.repo_root, *rev);
    if (!commit) return util::make_error(fmt::format("murkwall: --range: unknown revision {}", *rev));
    (rev == &base ? mode.range_base : mode.range_head) = std::move(*commit);
  }
  if (merge_base) {
    auto fork = git::merge_base(cfg.repo_root, mode.range_base, mode.range_head);
    if (!fork) return util::make_error(fmt::format("murkwall: --range: no merge base of {} and {}", base, head));
    mode.range_base = std::move(*fork);
  }
  return mode;
}

// The `--file` arguments as repository paths; the usage error's message when one names no file in
// the repository.
util::Result<enumerate::GateMode> file_mode(const Args& args, const config::ProjectConfig& cfg) {
  enumerate::GateMode mode{enumerate::GateModeKind::File, {}};
  for (const std::string& arg : flag_values(args, "--file")) {
    auto path = enumerate::resolve_file_argument(arg, cfg);
    if (!path) return util::make_error(path.error());
    mode.file_paths.push_back(std::move(*path));
  }
  return mode;
}

// The gate run of `mode`, then the machine report on standard output when one was asked for.
int run_gate_command(const CommandContext& ctx, const config::ProjectConfig& cfg, const enumerate::GateMode& mode,
                     std::optional<gate::Tier> tier, std::optional<gate::MachineFormat> format) {
  const gate::GateOutcome outcome = gate::run_gate(mode, cfg, tier, ctx.err);
  // Only a staged run is a commit being made; a range was committed already.
  // Incident recording never changes the gate's outcome: a failure is reported and ignored.
  if (outcome.exit_status == 1 && mode.kind == enumerate::GateModeKind::Staged) {
    stats::record_blocked_run(outcome.violations, cfg, ctx.env.home.string(), ctx.err);
  }
  if (format) {
    const gate::MachineReport report{std::string(mode.name()), &outcome.violations, &outcome.notices,
                                     outcome.baselined};
    ctx.out << gate::render_machine_report(report, *format);
    ctx.out.flush();
  }
  return outcome.exit_status;
}

DispatchResult gate_side(const CommandContext& ctx) {
  auto loaded = require_config(ctx);
  if (auto* status = std::get_if<int>(&loaded)) return *status;
  const auto& cfg = std::get<config::ProjectConfig>(loaded);
  if (has_arg(ctx.args, "--self-test")) return selftest::run_self_test(cfg, ctx.env.engine_root, ctx.err);

  std::optional<gate::Tier> gate_tier;
  if (has_arg(ctx.args, "--tier")) {
    const auto tier = flag_value(ctx.args, "--tier");
    gate_tier = tier ? gate::parse_tier(*tier) : std::nullopt;
    if (!gate_tier) return usage_error(ctx.err, "murkwall: --tier must be fast|commit");
  }
  std::optional<gate::MachineFormat> format;
  if (has_arg(ctx.args, "--format")) {
    const auto name = flag_value(ctx.args, "--format");
    format = name ? gate::parse_machine_format(*name) : std::nullopt;
    if (!format) return usage_error(ctx.err, "murkwall: --format must be json|sarif");
  }
  if (has_arg(ctx.args, "--staged")) {
    return run_gate_command(ctx, cfg, enumerate::GateMode{enumerate::GateModeKind::Staged, {}}, gate_tier, format);
  }
  if (has_arg(ctx.args, "--range")) {
    const auto text = flag_value(ctx.args, "--range");
    if (!text) return usage_error(ctx.err, missing_value_message("--range"));
    auto mode = range_mode(*text, cfg);
    if (!mode) return usage_error(ctx.err, mode.error());
    return run_gate_command(ctx, cfg, *mode, gate_tier, format);
  }
  if (has_arg(ctx.args, "--file")) {
    if (value_missing(ctx.args, "--file")) return usage_error(ctx.err, missing_value_message("--file"));
    auto mode = file_mode(ctx.args, cfg);
    if (!mode) return usage_error(ctx.err, mode.error());
    return run_gate_command(ctx, cfg, *mode, gate_tier, format);
  }
  return usage_error(ctx.err, kUnknownCommand);
}

}  // namespace

bool is_value_flag(std::string_view arg) {
  return std::find(kValueFlags.begin(), kValueFlags.end(), arg) != kValueFlags.end();
}

std::optional<std::string> flag_value(const Args& args, std::string_view flag) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<std::string> flag_values(const Args& args, std::string_view flag) {
  std::vector<std::string> values;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == flag && i + 1 < args.size()) {
      values.push_back(args[i + 1]);
      ++i;
    } else if (is_value_flag(args[i])) {
      ++i;  // another flag's value is never a flag of its own
    }
  }
  return values;
}

std::optional<uint32_t> parse_since_days(const std::string& text) {
  // A plain decimal number: no blanks, no hexadecimal forms (strtod would take both).
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  const std::string& s = text;
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(value) || !(value > 0)) return std::nullopt;
  const double clamped = std::min(value, 4294967295.0);
  return static_cast<uint32_t>(clamped);
}

bool has_arg(const Args& args, std::string_view word) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == word) return true;
    // The value of a value-taking flag is never a command word or flag: `--file init` gates a
    // file named "init".
    if (i > 0 && is_value_flag(args[i])) ++i;
  }
  return false;
}

void print_error(std::ostream& err, const std::string& message) {
  if (message.rfind("murkwall:", 0) == 0) {
    err << message << '\n';
  } else {
    err << "murkwall: " << message << '\n';
  }
}

DispatchResult dispatch(const Args& args, const util::Environment& env, std::ostream& out, std::ostream& err) {
  const CommandContext ctx{args, env, out, err};
  if (args.size() <= 1) return print_help(out);
  if (has_arg(args, "--help") || has_arg(args, "-h") || args[1] == "help") return print_help(out);
  if (args[1] == "--version") {
    out << "murkwall-cli 0.1.0\n";
    return 0;
  }
  if (args[1] == "hook") {
    auto status = agent::run_hook_command(args, env, err);
    if (!status) return status.error();
    return *status;
  }
  if (has_arg(args, "init")) {
    std::string target = ".";
    if (auto dir = flag_value(args, "init")) {
      target = *dir;
    } else if (auto cwd = util::current_dir()) {
      target = cwd->string();
    }
    return init::run_init(target, env, out, err);
  }
  if (has_arg(args, "stats")) return run_stats(ctx);
  if (has_arg(args, "install-hooks")) return run_install_hooks(ctx);
  if (has_arg(args, "agent-hooks")) {
    if (value_missing(args, "--agent")) return usage_error(err, missing_value_message("--agent"));
    return install::run_agent_hooks_command(flag_value(args, "agent-hooks"), flag_value(args, "--agent"), env.home,
                                            env.engine_root, out, err);
  }
  if (has_arg(args, "install-skills")) return run_install_skills(ctx);
  if (has_arg(args, "audit")) {
    auto loaded = require_config(ctx);
    if (auto* status = std::get_if<int>(&loaded)) return *status;
    const auto days = value_missing(args, "--since-days")
                          ? std::nullopt
                          : parse_since_days(flag_value(args, "--since-days").value_or("90"));
    if (!days) {
      err << "murkwall: --since-days must be a positive number\n";
      return 2;
    }
    out << audit::run_audit(std::get<config::ProjectConfig>(loaded), *days, has_arg(args, "--json")) << '\n';
    return 0;
  }
  if (has_arg(args, "baseline")) {
    auto loaded = require_config(ctx);
    if (auto* status = std::get_if<int>(&loaded)) return *status;
    auto status = gate::baseline_command(std::get<config::ProjectConfig>(loaded), has_arg(args, "--update"),
                                            has_arg(args, "--prune"), out, err);
    if (!status) return status.error();
    return *status;
  }
  return gate_side(ctx);
}

}  // namespace murkwall::cli
