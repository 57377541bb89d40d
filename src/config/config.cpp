#include "config/config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/toml_reader.hpp"
#include "git/git.hpp"
#include "rules/packs.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::config {
namespace {

using util::make_error;
using util::path_text;

std::string legacy_message(const fs::path& path) {
  return fmt::format(
      "murkwall: {} is a legacy JavaScript config; the engine reads TOML.\n"
      "  Run `murkwall init` in the repo to migrate it to .murkwall/config.toml, then remove the stale "
      "pre-commit hook block (re-run `murkwall init` rewrites it).",
      path_text(path));
}

bool looks_like_javascript(std::string_view text) {
  return text.find("export default") != std::string_view::npos ||
         text.find("module.exports") != std::string_view::npos;
}

// The extension after the last ".", unless that dot starts the name (".toml") or the name is "..".
std::string extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return util::ascii_lower(name.substr(dot + 1));
}

std::set<std::string> to_set(const std::vector<std::string>& items) { return {items.begin(), items.end()}; }

// The work tree holding `dir`, found the way git finds it in the plain case, without starting git:
// the nearest directory, links resolved, with a ".git" directory that has a HEAD or a ".git" file
// naming a git directory. Nothing when nothing is found. Only for a plain case: the caller asks git
// itself when git's environment moves the search.
std::optional<fs::path> work_tree_without_git(const fs::path& dir) {
  std::error_code ec;
  fs::path current = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  for (;;) {
    const fs::path marker = current / ".git";
    if (util::is_file(marker)) {
      auto text = util::read_file(marker);
      if (text && text->starts_with("gitdir: ")) return current;
      return std::nullopt;
    }
    if (fs::is_directory(marker, ec)) {
      if (util::is_file(marker / "HEAD")) return current;
      return std::nullopt;
    }
    // Inside a git directory itself there is no work tree; let git say so.
    if (current.filename() == ".git" || !current.has_parent_path() || current.parent_path() == current) {
      return std::nullopt;
    }
    current = current.parent_path();
  }
}

// How the work tree is found: by hand first (where that gives git's own answer), or by git alone;
// and whether GIT_DIR is set with no GIT_WORK_TREE.
struct WorkTreeSearch {
  bool by_hand_first = true;
  bool git_dir_alone = false;
};

// With GIT_DIR set and no GIT_WORK_TREE, git takes the directory it is asked in for the top of the
// work tree, so asked in the configuration directory it names that directory. The work tree of such
// a git directory is then the one it belongs to: a linked worktree's (its "gitdir" file names the
// worktree's ".git" file) or a main checkout's (the parent of ".git").
std::optional<fs::path> work_tree_of_git_dir(const fs::path& config_dir, const fs::path& top) {
  std::error_code ec;
  if (!fs::equivalent(top, config_dir, ec) || ec) return std::nullopt;
  const auto dir = git::git_stdout({"rev-parse", "--path-format=absolute", "--git-dir"}, config_dir);
  if (!dir) return std::nullopt;
  const fs::path git_dir = fs::path(std::string(util::trim(*dir))).lexically_normal();
  if (auto back = util::read_file(git_dir / "gitdir")) {
    const fs::path marker(std::string(util::trim(*back)));
    if (marker.is_absolute() && util::is_dir(marker.parent_path())) return marker.parent_path();
  }
  if (git_dir.filename() == ".git" && util::is_dir(git_dir.parent_path())) return git_dir.parent_path();
  return std::nullopt;
}

fs::path repository_root(const fs::path& config_dir, WorkTreeSearch search) {
  // Every gate run loads the configuration, and a git process costs as much as the rest of an edit
  // hook's run: the work tree is found by hand where that gives git's own answer.
  if (auto found = find_work_tree(config_dir, !search.by_hand_first, search.git_dir_alone)) return *found;
  return config_dir.has_parent_path() && config_dir.parent_path() != config_dir ? config_dir.parent_path()
                                                                                 : config_dir;
}

// A rule meant for tests: it sets `scanTestFiles`, or its include globs name one of the test globs.
bool rule_for_tests(const rules::Pattern& p, const std::vector<std::string>& test_files) {
  if (p.scan_test_files) return true;
  if (!p.include_globs) return false;
  return std::any_of(p.include_globs->begin(), p.include_globs->end(), [&](const std::string& glob) {
    return std::find(test_files.begin(), test_files.end(), glob) != test_files.end();
  });
}

// The source rules leave the project's test files alone.
void exclude_test_files(std::vector<rules::Pattern>& patterns, const std::vector<std::string>& test_files) {
  if (test_files.empty()) return;
  for (rules::Pattern& p : patterns) {
    if (rule_for_tests(p, test_files)) continue;
    if (!p.exclude_globs) p.exclude_globs.emplace();
    p.exclude_globs->insert(p.exclude_globs->end(), test_files.begin(), test_files.end());
  }
}

ProjectConfig apply_defaults(RawConfig& raw, const fs::path& config_dir, const fs::path& repo_root) {
  ProjectConfig cfg;
  cfg.repo_root = repo_root;
  cfg.config_dir = config_dir;
  cfg.roots = raw.roots.value_or(std::vector<std::string>{});
  if (cfg.roots.empty()) cfg.roots = {"src"};
  for (const auto& root : cfg.roots) cfg.root_paths.push_back(util::join_path(repo_root, root));
  cfg.exts = to_set(raw.exts.value_or(std::vector<std::string>{".ts", ".tsx", ".astro"}));
  cfg.skip_dirs = to_set(raw.skip_dirs.value_or(std::vector<std::string>{"node_modules", "dist", "tests"}));
  cfg.test_files = raw.test_files.value_or(std::vector<std::string>{});
  cfg.ast_disable = to_set(raw.ast_disable.value_or(std::vector<std::string>{}));
  cfg.checkers = raw.checkers ? raw.checkers : std::make_shared<const nlohmann::json>(nlohmann::json::object());
  if (raw.gate) {
    cfg.gate.file = to_set(raw.gate->file.value_or(std::vector<std::string>{}));
    cfg.gate.staged = to_set(raw.gate->staged.value_or(std::vector<std::string>{}));
  } else {
    cfg.gate.file = {"critical", "high"};
    cfg.gate.staged = {"critical", "high"};
  }
  cfg.suppressions = raw.suppressions ? util::join_path(config_dir, *raw.suppressions)
                                      : config_dir / "suppressions.json";
  cfg.baseline_path = config_dir / "baseline.json";
  cfg.checker_concurrency = raw.checker_concurrency.value_or(3);
  cfg.tool_timeout_seconds = raw.tool_timeout_seconds.value_or(cfg.tool_timeout_seconds);
  cfg.ast_max_file_bytes = raw.ast_max_file_bytes.value_or(cfg.ast_max_file_bytes);
  cfg.block_on_checker_failure = raw.block_on_checker_failure.value_or(false);
  cfg.max_file_bytes = raw.max_file_bytes.value_or(cfg.max_file_bytes);
  cfg.max_tool_output_bytes = raw.max_tool_output_bytes.value_or(cfg.max_tool_output_bytes);
  cfg.notices = std::move(raw.notices);
  return cfg;
}

util::Result<ProjectConfig> load_project(const std::string& path_arg, const fs::path& engine_root,
                                         WorkTreeSearch search) {
  fs::path path(path_arg);
  if (path.is_relative()) {
    auto cwd = util::current_dir();
    if (!cwd) return make_error(fmt::format("murkwall: cwd unavailable: {}", cwd.error()));
    path = *cwd / path;
  }
  if (!util::is_file(path)) return make_error(fmt::format("murkwall: config not found: {}", path_text(path)));

  const fs::path config_dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::path repo_root = repository_root(config_dir, search);

  auto bytes = util::read_file(path);
  if (!bytes) return make_error(fmt::format("murkwall: read config {}: {}", path_text(path), bytes.error()));
  if (!util::is_valid_utf8(*bytes)) {
    return make_error(fmt::format("murkwall: read config {}: stream did not contain valid UTF-8", path_text(path)));
  }
  const std::string& text = *bytes;

  const std::string ext = extension_of(path);
  if (ext == "js" || ext == "mjs" || ext == "cjs") return make_error(legacy_message(path));
  if (ext != "toml" && looks_like_javascript(text)) return make_error(legacy_message(path));

  auto raw = parse_raw_config(text, path_text(path));
  if (!raw) {
    if (looks_like_javascript(text)) return make_error(legacy_message(path));
    return make_error(fmt::format("murkwall: parse config {}: {}", path_text(path), raw.error()));
  }

  ProjectConfig cfg = apply_defaults(*raw, config_dir, repo_root);
  cfg.engine_root = engine_root;
  // Everything the configuration names (rule packs first) is read under its own cap.
  util::set_max_file_bytes(cfg.max_file_bytes == 0 ? UINT64_MAX : cfg.max_file_bytes);
  MURKWALL_TRY_ASSIGN(rules::ResolvedPacks packs, rules::resolve_packs(*raw, config_dir, engine_root));
  cfg.patterns = std::move(packs.patterns);
  exclude_test_files(cfg.patterns, cfg.test_files);
  cfg.ux_ast_severity = std::move(packs.ux_ast_severity);
  cfg.ast_rule_dirs = std::move(packs.ast_rule_dirs);
  cfg.fixture_dirs = std::move(packs.fixture_dirs);
  return cfg;
}

}  // namespace

util::Result<ProjectConfig> load_config(const std::string& path, const fs::path& engine_root) {
  return load_project(path, engine_root, WorkTreeSearch{});
}

util::Result<ProjectConfig> load_config(const std::string& path, const util::Environment& env) {
  const WorkTreeSearch search{!env.git_search_moved, env.git_dir_without_work_tree};
  return load_project(path, env.engine_root, search).map([&](ProjectConfig cfg) {
    cfg.search_path = env.search_path;
    if (const auto& reason = env.allow_diff_shape; reason && !util::trim(*reason).empty())
      cfg.diff_shape_override = std::string(util::trim(*reason));
    return cfg;
  });
}

std::optional<fs::path> find_work_tree(const fs::path& dir, bool git_search_moved, bool git_dir_alone) {
  if (!git_search_moved) {
    if (auto found = work_tree_without_git(dir); found && util::is_valid_utf8(found->string())) return *found;
  }
  auto top = git::show_toplevel(dir);
  if (!top) return std::nullopt;
  if (git_dir_alone) {
    if (auto own = work_tree_of_git_dir(dir, fs::path(*top))) return *own;
  }
  return fs::path(*top);
}

}  // namespace murkwall::config
