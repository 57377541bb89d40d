#include "cli/dispatch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "agent/hook.hpp"
#include "audit/run.hpp"
#include "checkers/health.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/notice.hpp"
#include "gate/baseline_command.hpp"
#include "gate/machine_report.hpp"
#include "gate/run.hpp"
#include "git/git.hpp"
#include "init/run.hpp"
#include "install/agent_hooks.hpp"
#include "install/hooks.hpp"
#include "install/skills.hpp"
#include "selftest/self_test.hpp"
#include "stats/checker_times.hpp"
#include "stats/dashboard.hpp"
#include "stats/record.hpp"
#include "stats/rows.hpp"
#include "stats/session.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::cli {

namespace {

constexpr const char* kConfigRequired = "murkwall: --config <path> required \xE2\x80\x94 run 'murkwall --help'";
constexpr const char* kUnknownCommand = "murkwall: unknown command \xE2\x80\x94 run 'murkwall --help'";
constexpr const char* kSinceMessage =
    "murkwall: --since must be a year, month, date or date-time (YYYY, YYYY-MM, YYYY-MM-DD or "
    "YYYY-MM-DDTHH:MM:SS[.mmm]Z)";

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
  ctx.out << help_text() << '\n';
  ctx.out.flush();
  if (!ctx.out) return util::make_error(std::string("failed to write help: ") + util::errno_text(EIO));
  return 0;
}

util::Result<int> print_version(const CommandContext& ctx) {
  // MURKWALL_VERSION: the project's version, given by the build (CMakeLists.txt).
  ctx.out << "murkwall-cli " MURKWALL_VERSION "\n";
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
  std::string checker_times;  // a project's recent checker times, for the text report
  if (const auto cfg_path = flag_value(ctx.args, "--config")) {
    MURKWALL_TRY_ASSIGN(const config::ProjectConfig cfg, config::load_config(*cfg_path, ctx.env));
    log = stats::project_stats_path(cfg);
    if (const auto health = checkers::read_health(cfg)) checker_times = stats::render_checker_times(*health);
  }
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
  const bool as_json = has_arg(ctx.args, "--json");
  const stats::StatsText report = stats::render_stats_log(log, by, since, as_json);
  // A log that cannot be used is said to be so: its zero is not the count of what it holds.
  if (report.notice) finding::write_gate_notice(ctx.err, *report.notice);
  ctx.out << report.text << (as_json ? "" : checker_times) << '\n';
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

// What to add to a missing revision's message in a shallow clone (CI checks out one commit by
// default): the revision may well exist, only not in this clone's history. Nothing otherwise.
std::string shallow_clone_hint(const std::filesystem::path& repo_root) {
  const auto shallow = git::git_stdout({"rev-parse", "--is-shallow-repository"}, repo_root);
  if (!shallow || util::trim(*shallow) != "true") return {};
  return " \xE2\x80\x94 this clone is shallow: fetch the history (git fetch --unshallow, or --deepen=<n>; in CI "
         "check out with full history, e.g. fetch-depth: 0) and the base branch";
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
    if (!commit) {
      return util::make_error(
          fmt::format("murkwall: --range: unknown revision {}{}", *rev, shallow_clone_hint(cfg.repo_root)));
    }
    (rev == &base ? mode.range_base : mode.range_head) = std::move(*commit);
  }
  if (merge_base) {
    auto fork = git::merge_base(cfg.repo_root, mode.range_base, mode.range_head);
    if (!fork) {
      return util::make_error(fmt::format("murkwall: --range: no merge base of {} and {}{}", base, head,
                                          shallow_clone_hint(cfg.repo_root)));
    }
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

// Who reads the report of a gate run and which caller made it, from the run's surroundings: an
// agent when the incident attribution finds one (MURKWALL_MODEL, or a live session file of the
// repository), a person otherwise; a file run made with PRE_COMMIT set (the pre-commit framework
// sets it for every hook it runs) gates the files of a commit.
gate::ReportContext report_context(const CommandContext& ctx, const config::ProjectConfig& cfg,
                                   const enumerate::GateMode& mode) {
  gate::ReportContext context;
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const stats::Attribution who =
      stats::resolve_attribution(ctx.env.home.string(), cfg.repo_root, ctx.env.model, now_ms);
  const bool agent = who.model != "unknown" || who.session_id.has_value();
  context.reader = agent ? gate::Reader::Agent : gate::Reader::Person;
  context.commit_framework =
      mode.kind == enumerate::GateModeKind::File && !util::env_var("PRE_COMMIT").value_or("").empty();
  context.colour = ctx.env.colour;
  return context;
}

// The gate run of `mode`, then the machine report on standard output when one was asked for.
int run_gate_command(const CommandContext& ctx, const config::ProjectConfig& cfg, const enumerate::GateMode& mode,
                     const GateFlags& flags) {
  const gate::GateOutcome outcome =
      gate::run_gate(mode, cfg, flags.tier, ctx.err, report_context(ctx, cfg, mode));
  // Only a staged run is a commit being made; a range was committed already.
  // Incident recording never changes the gate's outcome: a failure is reported and ignored.
  if (outcome.exit_status == 1 && mode.kind == enumerate::GateModeKind::Staged) {
    stats::record_blocked_run(outcome.violations, cfg, ctx.env, ctx.err);
  }
  if (!outcome.overridden.empty() && mode.kind == enumerate::GateModeKind::Staged && cfg.diff_shape_override) {
    stats::record_overridden_run(outcome.overridden, *cfg.diff_shape_override, cfg, ctx.env, ctx.err);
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

/// One command: how it is recognised, what runs it and how the help text shows it. The handler's
/// type says whether the command needs the configuration.
struct Command {
  Match match;
  std::string_view word;
  std::variant<PlainHandler, ConfigHandler> handler;
  HelpRow help{};
};

// Where a help row's description starts (see `HelpRow::column`).
constexpr uint8_t kAligned = kHelpDescriptionColumn;

// The rows tried in this order: the help rows of the commands appear in the help text in their
// `HelpRow::rank` order instead, the order users read them in.
constexpr std::array<Command, 18> kCommands = {{
    {Match::NoArguments, "", print_help},
    {Match::Anywhere, "--help", print_help, {13, "--help, -h", "show this help", kAligned}},
    {Match::Anywhere, "-h", print_help},
    {Match::First, "help", print_help},
    {Match::First, "--version", print_version, {14, "--version", "print the version", kAligned}},
    {Match::First, "hook", run_hook,
     {12, "hook edit|commit|session-start", "the agent hooks' work (the agent's JSON on stdin)", kAligned}},
    {Match::Anywhere, "init", run_init, {8, "init [dir]", "scaffold a murkwall config (default: cwd)", kAligned}},
    {Match::Anywhere, "stats", run_stats,
     {5, "stats [--by D] [--since <iso>] [--json] [--config <path>]",
      "show blocked-incident stats; default\n"
      "prints a rule+model+project dashboard.\n"
      "--by rule|model|project|severity|engine|category\n"
      "narrows to one dimension.",
      kHelpNextLine}},
    {Match::Anywhere, "install-hooks", run_install_hooks,
     {9, "install-hooks --config <path>", "install the git pre-commit hook", 51}},
    {Match::Anywhere, "agent-hooks", run_agent_hooks,
     {11, "agent-hooks [status|install|reinstall|remove] [--agent <id>]", "manage per-agent edit/commit hooks",
      kHelpNextLine}},
    {Match::Anywhere, "install-skills", run_install_skills,
     {10, "install-skills [--force]", "install bundled agent skills", kAligned}},
    {Match::Anywhere, "audit", run_audit,
     {7, "audit --config <path> [--since-days N] [--json]", "audit suppressions/baseline drift", kHelpAfterUsage}},
    {Match::Anywhere, "baseline", run_baseline,
     {6, "baseline --config <path> [--update|--prune]", "manage the ratchet baseline.json", kHelpAfterUsage}},
    {Match::Anywhere, "--self-test", run_self_test,
     {4, "--self-test --config <path>", "run the rule engine self-test", 49}},
    {Match::Anywhere, "--staged", run_staged,
     {1, "--staged --config <path> [--tier fast|commit]", "gate staged files (the pre-commit path)",
      kHelpAfterUsage}},
    {Match::Anywhere, "--range", run_range,
     {3, "--range <base>..<head> --config <path> [--tier fast|commit] [--format json|sarif]",
      "gate the commits of a range (CI: a pull request);\n"
      "<base>...<head> starts at their merge base.\n"
      "--format (any gate command): findings on stdout.",
      kHelpNextLine}},
    {Match::Anywhere, "--file", run_file,
     {2, "--file <path> --config <path> [--tier fast|commit]", "gate a single file", kHelpAfterUsage}},
    {Match::Always, "", run_unknown},
}};

// The help text around the command rows.
constexpr std::string_view kHelpHead =
    "murkwall \xE2\x80\x94 anti-murk commit gate\n"
    "\n"
    "USAGE\n"
    "  murkwall <command> [flags]\n"
    "\n"
    "  Gate commands need --config <path> (path to a murkwall config .toml).\n"
    "  init, stats, install-skills, agent-hooks and --help do not.\n"
    "\n"
    "COMMANDS\n";
constexpr std::string_view kHelpTail =
    "\n"
    "EXAMPLES\n"
    "  murkwall stats                           # dashboard: by rule, model, project\n"
    "  murkwall stats --by model --json         # one dimension as JSON\n"
    "  murkwall --staged --config .murkwall/config.toml\n"
    "  murkwall init";

// The lines of one help row: the usage after two spaces, the description's first line at the row's
// column (three spaces after a usage that reaches it; on the next line for `kHelpNextLine`), and
// its further lines at `kHelpDescriptionColumn`.
std::string format_help_row(const HelpRow& row) {
  const std::string indent(kHelpDescriptionColumn, ' ');
  std::string text = "  " + std::string(row.usage);
  const std::vector<std::string> lines = util::split(row.description, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 || row.column == kHelpNextLine) {
      text += "\n" + indent;
    } else if (row.column == kHelpAfterUsage || text.size() + 1 > row.column) {
      text += "   ";
    } else {
      text += std::string(row.column - text.size(), ' ');
    }
    text += lines[i];
  }
  return text + "\n";
}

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

std::vector<HelpRow> help_rows() {
  std::vector<HelpRow> rows;
  for (const Command& command : kCommands) {
    if (command.help.rank > 0) rows.push_back(command.help);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const HelpRow& a, const HelpRow& b) { return a.rank < b.rank; });
  return rows;
}

const std::string& help_text() {
  static const std::string text = [] {
    std::string built(kHelpHead);
    for (const HelpRow& row : help_rows()) built += format_help_row(row);
    return built + std::string(kHelpTail);
  }();
  return text;
}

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
