#include "cli/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <variant>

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

util::Result<int> print_help(const CommandContext& ctx) {
  ctx.out << kHelpText << '\n';
  ctx.out.flush();
  if (!ctx.out) return util::make_error(std::string("failed to write help: ") + util::errno_text(EIO));
  return 0;
}

util::Result<int> print_version(const CommandContext& ctx) {
  ctx.out << "murkwall-cli 0.1.0\n";
  return 0;
}

util::Result<int> run_hook(const CommandContext& ctx) { return agent::run_hook_command(ctx.args, ctx.env, ctx.err); }

util::Result<int> run_init(const CommandContext& ctx) {
  std::string target = ".";
  if (auto dir = flag_value(ctx.args, "init")) {
    target = *dir;
  } else if (auto cwd = util::current_dir()) {
    target = cwd->string();
  }
  return init::run_init(target, ctx.env, ctx.out, ctx.err);
}

util::Result<int> run_stats(const CommandContext& ctx) {
  if (value_missing(ctx.args, "--config")) return usage_error(ctx.err, kConfigRequired);
  std::filesystem::path log = stats::user_stats_path(ctx.env.home.string());
  if (const auto cfg_path = flag_value(ctx.args, "--config")) {
    MURKWALL_TRY_ASSIGN(const config::ProjectConfig cfg, config::load_config(*cfg_path, ctx.env));
    log = stats::project_stats_path(cfg);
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

util::Result<int> run_install_hooks(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  MURKWALL_TRY_ASSIGN(const install::HookInstall installed, install::install_hooks(cfg.repo_root));
  ctx.out << install::hook_install_message(installed) << '\n';
  return 0;
}

util::Result<int> run_agent_hooks(const CommandContext& ctx) {
  if (value_missing(ctx.args, "--agent")) return usage_error(ctx.err, missing_value_message("--agent"));
  return install::run_agent_hooks_command(flag_value(ctx.args, "agent-hooks"), flag_value(ctx.args, "--agent"),
                                          ctx.env.home, ctx.env.engine_root, ctx.out, ctx.err);
}

util::Result<int> run_install_skills(const CommandContext& ctx) {
  const bool force = has_arg(ctx.args, "--force");
  const auto source = ctx.env.engine_root / "skills";
  MURKWALL_TRY_ASSIGN(const std::vector<install::SkillResult> results,
                      install::install_skills(source, install::skills_destination(ctx.env.home), force));
  if (results.empty()) {
    ctx.out << "murkwall: no skills to install\n";
    return 0;
  }
  for (const auto& r : results) {
    ctx.out << fmt::format("murkwall: skill {} \xE2\x80\x94 {}\n", r.name, install::skill_status_word(r.status));
  }
  return 0;
}

util::Result<int> run_audit(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  const auto days = value_missing(ctx.args, "--since-days")
                        ? std::nullopt
                        : parse_since_days(flag_value(ctx.args, "--since-days").value_or("90"));
  if (!days) return usage_error(ctx.err, "murkwall: --since-days must be a positive number");
  ctx.out << audit::run_audit(cfg, *days, has_arg(ctx.args, "--json")) << '\n';
  return 0;
}

util::Result<int> run_baseline(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  return gate::baseline_command(cfg, has_arg(ctx.args, "--update"), has_arg(ctx.args, "--prune"), ctx.out, ctx.err);
}

util::Result<int> run_self_test(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  return selftest::run_self_test(cfg, ctx.env.engine_root, ctx.err);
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
    MURKWALL_TRY_ASSIGN(std::string path, enumerate::resolve_file_argument(arg, cfg));
    mode.file_paths.push_back(std::move(path));
  }
  return mode;
}

// What `--tier` and `--format` ask of a gate run.
struct GateFlags {
  std::optional<gate::Tier> tier;
  std::optional<gate::MachineFormat> format;
};

// The gate flags; the usage error's message when one is given without a valid value.
util::Result<GateFlags> gate_flags(const Args& args) {
  GateFlags flags;
  if (has_arg(args, "--tier")) {
    const auto tier = flag_value(args, "--tier");
    flags.tier = tier ? gate::parse_tier(*tier) : std::nullopt;
    if (!flags.tier) return util::make_error("murkwall: --tier must be fast|commit");
  }
  if (has_arg(args, "--format")) {
    const auto name = flag_value(args, "--format");
    flags.format = name ? gate::parse_machine_format(*name) : std::nullopt;
    if (!flags.format) return util::make_error("murkwall: --format must be json|sarif");
  }
  return flags;
}

// The gate run of `mode`, then the machine report on standard output when one was asked for.
int run_gate_command(const CommandContext& ctx, const config::ProjectConfig& cfg, const enumerate::GateMode& mode,
                     const GateFlags& flags) {
  const gate::GateOutcome outcome = gate::run_gate(mode, cfg, flags.tier, ctx.err);
  // Only a staged run is a commit being made; a range was committed already.
  // Incident recording never changes the gate's outcome: a failure is reported and ignored.
  if (outcome.exit_status == 1 && mode.kind == enumerate::GateModeKind::Staged) {
    stats::record_blocked_run(outcome.violations, cfg, ctx.env.home.string(), ctx.err);
  }
  if (!outcome.overridden.empty() && mode.kind == enumerate::GateModeKind::Staged && cfg.diff_shape_override) {
    stats::record_overridden_run(outcome.overridden, *cfg.diff_shape_override, cfg, ctx.env.home.string(), ctx.err);
  }
  if (flags.format) {
    const gate::MachineReport report{std::string(mode.name()), &outcome.violations, &outcome.notices,
                                     outcome.baselined};
    ctx.out << gate::render_machine_report(report, *flags.format);
    ctx.out.flush();
  }
  return outcome.exit_status;
}

// The gate modes check the gate flags first, so a malformed flag is reported before anything else.
util::Result<int> run_staged(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  const auto flags = gate_flags(ctx.args);
  if (!flags) return usage_error(ctx.err, flags.error());
  return run_gate_command(ctx, cfg, enumerate::GateMode{enumerate::GateModeKind::Staged, {}}, *flags);
}

util::Result<int> run_range(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  const auto flags = gate_flags(ctx.args);
  if (!flags) return usage_error(ctx.err, flags.error());
  const auto text = flag_value(ctx.args, "--range");
  if (!text) return usage_error(ctx.err, missing_value_message("--range"));
  const auto mode = range_mode(*text, cfg);
  if (!mode) return usage_error(ctx.err, mode.error());
  return run_gate_command(ctx, cfg, *mode, *flags);
}

util::Result<int> run_file(const CommandContext& ctx, const config::ProjectConfig& cfg) {
  const auto flags = gate_flags(ctx.args);
  if (!flags) return usage_error(ctx.err, flags.error());
  if (value_missing(ctx.args, "--file")) return usage_error(ctx.err, missing_value_message("--file"));
  const auto mode = file_mode(ctx.args, cfg);
  if (!mode) return usage_error(ctx.err, mode.error());
  return run_gate_command(ctx, cfg, *mode, *flags);
}

// No command word: a gate-side command line without a mode.
util::Result<int> run_unknown(const CommandContext& ctx, const config::ProjectConfig&) {
  const auto flags = gate_flags(ctx.args);
  return usage_error(ctx.err, flags ? std::string(kUnknownCommand) : flags.error());
}

/// A command that runs without a configuration.
using PlainHandler = util::Result<int> (*)(const CommandContext&);
/// A command that needs `--config`: it runs with the configuration loaded.
using ConfigHandler = util::Result<int> (*)(const CommandContext&, const config::ProjectConfig&);

/// How a row recognises its command in the argument list.
enum class Match {
  NoArguments,  ///< the program name alone
  First,        ///< `word` is the first argument
  Anywhere,     ///< `word` is an argument, not the value of a value-taking flag (see `has_arg`)
  Always,       ///< every command line (the last row)
};

/// One command: how it is recognised and what runs it. The handler's type says whether the
/// command needs the configuration.
struct Command {
  Match match;
  std::string_view word;
  std::variant<PlainHandler, ConfigHandler> handler;
};

/// The commands in the order they are tried: the first row that matches runs. The gate modes come
/// last, and a command line that names none of them is a gate-side command without a mode.
constexpr std::array<Command, 18> kCommands = {{
    {Match::NoArguments, "", print_help},
    {Match::Anywhere, "--help", print_help},
    {Match::Anywhere, "-h", print_help},
    {Match::First, "help", print_help},
    {Match::First, "--version", print_version},
    {Match::First, "hook", run_hook},
    {Match::Anywhere, "init", run_init},
    {Match::Anywhere, "stats", run_stats},
    {Match::Anywhere, "install-hooks", run_install_hooks},
    {Match::Anywhere, "agent-hooks", run_agent_hooks},
    {Match::Anywhere, "install-skills", run_install_skills},
    {Match::Anywhere, "audit", run_audit},
    {Match::Anywhere, "baseline", run_baseline},
    {Match::Anywhere, "--self-test", run_self_test},
    {Match::Anywhere, "--staged", run_staged},
    {Match::Anywhere, "--range", run_range},
    {Match::Anywhere, "--file", run_file},
    {Match::Always, "", run_unknown},
}};

bool matches(const Command& command, const Args& args) {
  switch (command.match) {
    case Match::NoArguments: return args.size() <= 1;
    case Match::First: return args.size() > 1 && args[1] == command.word;
    case Match::Anywhere: return has_arg(args, command.word);
    case Match::Always: return true;
  }
  return false;
}

// A command that needs the configuration: without `--config` that is a usage error (status 2, the
// message printed); a configuration that does not load is the command's error text.
util::Result<int> run_command(const Command& command, const CommandContext& ctx) {
  if (const auto* plain = std::get_if<PlainHandler>(&command.handler)) return (*plain)(ctx);
  const auto path = flag_value(ctx.args, "--config");
  if (!path) return usage_error(ctx.err, kConfigRequired);
  MURKWALL_TRY_ASSIGN(const config::ProjectConfig cfg, config::load_config(*path, ctx.env));
  return std::get<ConfigHandler>(command.handler)(ctx, cfg);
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

util::Result<int> dispatch(const Args& args, const util::Environment& env, std::ostream& out, std::ostream& err) {
  const CommandContext ctx{args, env, out, err};
  // The last row matches every command line, so a row is always found.
  const auto command =
      std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& row) { return matches(row, args); });
  return run_command(*command, ctx);
}

}  // namespace murkwall::cli
