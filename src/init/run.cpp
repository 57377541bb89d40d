#include "init/run.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/toml_reader.hpp"
#include "init/detect_stack.hpp"
#include "init/migrate.hpp"
#include "init/scaffold.hpp"
#include "install/agent_hooks.hpp"
#include "install/hooks.hpp"
#include "install/setup_error.hpp"
#include "install/skills.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::init {

namespace fs = std::filesystem;
using util::path_text;

namespace {

constexpr std::string_view kNextSteps =
    "\nNEXT STEPS:\n"
    "  1. Review .murkwall/convention-sources.json for project rule candidates\n"
    "  2. Author regex rules as JSON rule packs listed in `rules = [...]`; structural AST rules go in "
    ".murkwall/rules/ast/ as ast-grep YAML\n"
    "  3. Run a dry-run gate pass before enabling blocking mode\n"
    "  4. Drive each new rule to zero hits before enabling blocking mode\n"
    "  5. Run: murkwall baseline --config .murkwall/config.toml (absorb pre-existing violations)\n";

/// How the configuration file came about in this run.
struct ConfigOutcome {
  bool existed = false;                  ///< an existing config.toml was preserved
  std::optional<std::string> legacy;     ///< the legacy candidate found, relative to the project
  MigrationOutcome migration;
};

/// Everything the summary reports.
struct InitReport {
  ConfigOutcome config;
  DetectedStack stack;
  std::string hook_status;
  std::optional<std::string> hook_warning;  ///< the installed hook will find no engine to run
  std::vector<install::AgentResult> agent_hooks;
  std::string settings_status;
};

util::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return install::io_error(fmt::format("mkdir {}: {}", path_text(dir), ec.message()));
  return util::Unit{};
}

/// Writes `content` to `path`; a failure is an "io: " error whose message names the file as `shown`.
util::Status write_text(const fs::path& path, std::string_view content, std::string_view shown) {
  if (auto written = util::write_file_atomic(path, content); !written) {
    return install::io_error(fmt::format("write {}: {}", shown, written.error()));
  }
  return util::Unit{};
}

std::string compact(const std::vector<std::string>& items) { return nlohmann::json(items).dump(); }

bool wants_depcruise_config(const DetectedStack& stack) {
  if (!stack.checkers) return false;
  const auto it = stack.checkers->find("depcruise");
  return it != stack.checkers->end() && it->is_boolean() && it->get<bool>();
}

/// The settings status of the project's own ".claude/settings.json" after pruning stale hooks.
util::Result<std::string> prune_project_settings(const fs::path& project, const fs::path& engine_root,
                                                 std::ostream& err) {
  const fs::path settings = project / ".claude" / "settings.json";
  if (!util::is_file(settings)) return std::string("not written (global hooks enforce)");
  MURKWALL_TRY_ASSIGN(const install::AgentStatus pruned, install::prune_settings_file(settings, engine_root));
  if (pruned == install::AgentStatus::Removed) return std::string("pruned stale murkwall hooks");
  if (pruned == install::AgentStatus::InvalidJson) {
    err << fmt::format("murkwall: {} is not valid JSON — left untouched\n", path_text(settings));
    return std::string("invalid-json (untouched)");
  }
  return std::string("no murkwall hooks (untouched)");
}

/// Keeps what the gate writes for this machine alone (the incident log with its absolute paths, the
/// checker cache) out of `git add -A`: ".murkwall/.gitignore" gets the entries it lacks appended;
/// one already complete is not touched at all.
util::Status ensure_gitignore(const fs::path& dir) {
  const fs::path path = dir / ".gitignore";
  std::string text;
  if (util::path_exists(path)) {
    auto existing = util::read_file(path);
    if (!existing) return install::io_error(fmt::format("read {}: {}", path_text(path), existing.error()));
    text = std::move(*existing);
  }
  std::vector<std::string> present;
  for (const std::string& line : util::split(text, '\n')) present.emplace_back(util::trim(line));
  auto has = [&](std::initializer_list<std::string_view> forms) {
    return std::any_of(present.begin(), present.end(), [&](const std::string& line) {
      return std::find(forms.begin(), forms.end(), line) != forms.end();
    });
  };
  std::string missing;
  if (!has({"stats.jsonl", "/stats.jsonl"})) missing += "stats.jsonl\n";
  if (!has({"cache/", "/cache/", "cache", "/cache"})) missing += "cache/\n";
  if (missing.empty()) return util::Unit{};
  if (!text.empty() && text.back() != '\n') text += '\n';
  return write_text(path, text + missing, path_text(path));
}

/// Steps 3 to 13: the project files and the installers. Stops at the first failing project write.
util::Status scaffold(const fs::path& project, const util::Environment& env, InitReport& report, std::ostream& err) {
  const fs::path& home = env.home;
  const fs::path& engine_root = env.engine_root;
  const fs::path dir = project / ".murkwall";
  report.stack = detect_stack(project);
  MURKWALL_TRY(make_dirs(dir / "rules" / "ast"));

  if (!report.config.existed && !report.config.migration.migrated) {
    const fs::path config = dir / "config.toml";
    MURKWALL_TRY(write_text(config, render_fresh_config(report.stack), path_text(config)));
  }
  MURKWALL_TRY(make_dirs(dir / "fixtures" / "src"));
  // git keeps no empty directories: without a file in it the fixtures directory is gone in a
  // teammate's clone.
  if (const fs::path keep = dir / "fixtures" / "src" / ".gitkeep"; !util::path_exists(keep)) {
    MURKWALL_TRY(write_text(keep, "", path_text(keep)));
  }
  MURKWALL_TRY(ensure_gitignore(dir));
  if (!util::is_file(dir / "suppressions.json")) {
    MURKWALL_TRY(write_text(dir / "suppressions.json", fresh_suppressions_json(), "suppressions.json"));
  }
  if (wants_depcruise_config(report.stack) && !util::is_file(dir / "depcruise.cjs")) {
    const fs::path depcruise = dir / "depcruise.cjs";
    MURKWALL_TRY(write_text(depcruise, kDepcruiseConfig, path_text(depcruise)));
  }

  // A project outside git still gets its files; only the hook is skipped.
  auto hook = install::install_hooks(project);
  report.hook_status = hook ? install::hook_summary(*hook) : "skipped (not a git repo)";
  if (hook) report.hook_warning = install::hook_engine_warning(hook->work_tree, env);
  if (!hook && !install::is_not_a_repository(hook.error())) {
    report.hook_status = "NOT installed (see the message above)";
    report.hook_warning = fmt::format("murkwall: WARNING — pre-commit hook not installed: {}\n", hook.error());
  }
  // Skills are a convenience: whatever happens here does not concern the project.
  (void)install::install_skills(engine_root / "skills", install::skills_destination(home), false);
  report.agent_hooks = install::install_agent_hooks(home, engine_root, std::nullopt);

  const std::string sources = convention_sources_json(report.stack.convention_sources);
  MURKWALL_TRY(write_text(dir / "convention-sources.json", sources, "convention-sources.json"));

  MURKWALL_TRY_ASSIGN(report.settings_status, prune_project_settings(project, engine_root, err));
  return util::Unit{};
}

void print_config_outcome(const fs::path& project, const ConfigOutcome& config, std::ostream& out,
                          std::ostream& err) {
  const fs::path dir = project / ".murkwall";
  if (config.existed) {
    err << fmt::format("murkwall: {} already exists — preserved (not overwritten)\n", path_text(dir / "config.toml"));
    return;
  }
  if (!config.legacy) {
    out << fmt::format("murkwall: scaffolded {}/\n", path_text(dir));
    return;
  }
  const std::string legacy = path_text(project / *config.legacy);
  if (!config.migration.migrated) {
    err << fmt::format(
        "murkwall: WARNING — found legacy config {} but could not migrate it: {} — scaffolded a fresh config "
        "instead; reconcile your old settings manually\n",
        legacy, config.migration.reason);
    out << fmt::format("murkwall: scaffolded {}/\n", path_text(dir));
    return;
  }
  out << fmt::format("murkwall: migrated legacy JS config {} → {}\n", legacy, path_text(dir / "config.toml"));
  const auto& dropped = config.migration.dropped;
  if (!dropped.empty()) {
    err << fmt::format(
        "murkwall: WARNING — dropped {} legacy JS rule pack(s) the native engine cannot execute: {} — re-author "
        "each as a JSON regex rule pack and list it in `rules = [...]` in config.toml\n",
        dropped.size(), util::join(dropped, ", "));
  }
  err << fmt::format(
      "murkwall: legacy {} is now unused — delete it (the pre-commit hook was rewritten to read config.toml)\n",
      legacy);
}

/// What the summary shows of the configuration: the file as it stands after this run, with the
/// loader's defaults for the keys it leaves out, so a re-run shows what the gate will use. The
/// detected values when the file cannot be read.
struct ShownConfig {
  std::vector<std::string> roots;
  std::vector<std::string> exts;
  std::vector<std::string> skip_dirs;
  std::vector<std::string> test_files;
  std::vector<std::string> checkers;
};

ShownConfig shown_config(const fs::path& config, const DetectedStack& stack) {
  ShownConfig shown{stack.roots, stack.exts, stack.skip_dirs, stack.test_files, stack.checker_names()};
  const auto text = util::read_file(config);
  if (!text) return shown;
  auto raw = config::parse_raw_config(*text, path_text(config));
  if (!raw) return shown;
  shown.roots = raw->roots.value_or(std::vector<std::string>{});
  if (shown.roots.empty()) shown.roots = {"src"};
  shown.exts = raw->exts.value_or(std::vector<std::string>{".ts", ".tsx", ".astro"});
  shown.skip_dirs = raw->skip_dirs.value_or(std::vector<std::string>{"node_modules", "dist", "tests"});
  shown.test_files = raw->test_files.value_or(std::vector<std::string>{});
  shown.checkers.clear();
  if (raw->checkers) {
    for (const auto& [name, value] : raw->checkers->items()) shown.checkers.push_back(name);
  }
  return shown;
}

/// The warning for a configuration whose roots name nothing in the project, with what to edit.
std::optional<std::string> roots_warning(const fs::path& project, const fs::path& config,
                                         const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (util::path_exists(util::join_path(project, root))) return std::nullopt;
  }
  return fmt::format(
      "murkwall: WARNING — no source roots detected: roots = {} names nothing in this project, so the gate "
      "checks no file — edit `roots` in {} to list the folders that hold your source, relative to the "
      "repository root\n",
      toml_string_array(roots), path_text(config));
}

void print_summary(const InitReport& report, const ShownConfig& shown, std::ostream& out) {
  out << "\n--- murkwall init summary ---\n";
  out << "roots:     " << compact(shown.roots) << "\n";
  out << "exts:      " << compact(shown.exts) << "\n";
  out << "skipDirs:  " << compact(shown.skip_dirs) << "\n";
  out << "testFiles: " << compact(shown.test_files) << "\n";
  out << "settings:  .claude/settings.json — " << report.settings_status << "\n";
  out << "checkers:  " << compact(shown.checkers) << "\n";
  out << "pre-commit hook: " << report.hook_status << "\n";
  if (report.agent_hooks.empty()) out << "agent hooks:     no agent CLIs detected\n";
  for (const auto& r : report.agent_hooks) {
    out << "agent hooks:     " << r.label << " — " << install::status_word(r.status);
    if (r.status == install::AgentStatus::Failed) out << ": " << r.error;
    out << "\n";
  }
  out << kNextSteps;
}

}  // namespace

int run_init(const fs::path& project_dir, const util::Environment& env, std::ostream& out, std::ostream& err) {
  const fs::path& engine_root = env.engine_root;
  InitReport report;
  const fs::path config = project_dir / ".murkwall" / "config.toml";
  report.config.existed = util::is_file(config);
  if (!report.config.existed) {
    report.config.legacy = find_legacy_config(project_dir);
    if (report.config.legacy) {
      report.config.migration = migrate_legacy_config(project_dir / *report.config.legacy, config, engine_root);
    }
  }

  if (auto done = scaffold(project_dir, env, report, err); !done) {
    err << "murkwall: init failed: " << done.error() << "\n";
    return 1;
  }
  print_config_outcome(project_dir, report.config, out, err);
  const ShownConfig shown = shown_config(config, report.stack);
  // The warning comes before the summary even where both streams reach one terminal or file.
  out.flush();
  if (auto warning = roots_warning(project_dir, config, shown.roots)) err << *warning;
  if (report.hook_warning) err << *report.hook_warning;
  print_summary(report, shown, out);
  return 0;
}

}  // namespace murkwall::init
