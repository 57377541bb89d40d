#include "agent/hook.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/shell_command.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "gate/run.hpp"
#include "git/git.hpp"
#include "stats/record.hpp"
#include "stats/session.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"
#include "util/temp_dir.hpp"
#include "util/time.hpp"

namespace murkwall::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommitBlocked =
    "murkwall: commit blocked \xE2\x80\x94 fix the violations above, stage the fixes and commit again (never bypass "
    "the gate with --no-verify)";

/// The agent's event, read strictly; nothing when it is not a JSON object.
std::optional<nlohmann::json> parse_event(std::string_view input) {
  auto parsed = util::parse_json_strict(input);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

/// The string at a dotted path of the event; empty for a missing member or another type. NUL
/// characters are dropped (no path or command can hold one).
std::string field(const nlohmann::json& event, std::string_view path) {
  const nlohmann::json* value = &event;
  for (const std::string& key : util::split(path, '.')) {
    if (!value->is_object()) return {};
    const auto it = value->find(key);
    if (it == value->end()) return {};
    value = &*it;
  }
  if (!value->is_string()) return {};
  std::string text = value->get<std::string>();
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

/// The directory the agent worked in: the event's `cwd` when it is a directory, else
/// CLAUDE_PROJECT_DIR, else the current directory.
std::string working_dir(const nlohmann::json& event) {
  std::string cwd = field(event, "cwd");
  if (!cwd.empty() && util::is_dir(cwd)) return cwd;
  if (auto project = util::env_var("CLAUDE_PROJECT_DIR"); project && !project->empty()) return *project;
  if (auto here = util::current_dir()) return util::path_text(*here);
  return ".";
}

/// The work-tree root holding `dir` (an existing directory), as `git rev-parse --show-toplevel`
/// answers. Without git's environment overrides that is the nearest ancestor holding ".git",
/// found without starting git (this runs on every edit); with them, git is asked.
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

/// Strips trailing line feeds, as a shell's command substitution does with captured output.
std::string without_trailing_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// Sets an environment variable for the rest of this process and restores it when done.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

/// Runs the gate in `mode` as `murkwall --staged|--file … --config <config>` would from `root`,
/// its whole output (notices, report, error message) collected as text; the report without colour.
struct GateRun {
  int status = 0;
  std::string text;
};

GateRun gate_in(const fs::path& root, const fs::path& config_path, const enumerate::GateMode& mode,
                const util::Environment& env) {
  GateRun run;
  std::ostringstream out;
  std::error_code ec;
  const fs::path previous = fs::current_path(ec);
  fs::current_path(root, ec);
  const ScopedEnv no_colour("NO_COLOR", std::string("1"));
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
      stats::record_blocked_run(outcome.violations, *cfg, env.home.string(), out);
    }
  }
  if (!previous.empty()) fs::current_path(previous, ec);
  run.text = out.str();
  return run;
}

// ---------------------------------------------------------------------------------------------
// Commit hook

/// The index file of the repository at `root`, absolute.
std::optional<fs::path> index_path(const fs::path& root) {
  const auto out = git::git_stdout({"rev-parse", "--git-path", "index"}, root);
  if (!out) return std::nullopt;
  const std::string text(util::trim(*out));
  if (text.empty()) return std::nullopt;
  return util::join_path(root, text);
}

bool git_with_index(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& index) {
  const ScopedEnv scratch("GIT_INDEX_FILE", util::path_text(index));
  return git::git_stdout(args, cwd).has_value();
}

/// Builds, in `scratch_dir`, the index that `commit` would record from, when it differs from the
/// repository's own index: the index plus every tracked change (`-a`, or paths the reader cannot
/// see), HEAD's tree plus the named paths (paths without `-i`), or the index plus the named paths
/// (`-i`). Nothing when the commit records the index as it is, or when the scratch index cannot be
/// built (the index itself is gated then, as the pre-commit hook would).
std::optional<fs::path> scratch_index(const CommitCommand& commit, const fs::path& root, const fs::path& scratch_dir) {
  const bool tracked_changes = commit.all || commit.pathspecs_unknown;
  if (!tracked_changes && commit.pathspecs.empty()) return std::nullopt;
  const auto index = index_path(root);
  if (!index) return std::nullopt;
  const fs::path scratch = scratch_dir / "index";
  std::error_code ec;
  const bool from_index = tracked_changes || commit.include;
  if (from_index && util::is_file(*index)) {
    fs::copy_file(*index, scratch, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::nullopt;
  }
  if (tracked_changes) {
    if (!git_with_index({"add", "-u"}, root, scratch)) return std::nullopt;
    return scratch;
  }
  if (!from_index && !git_with_index({"read-tree", "HEAD"}, root, scratch) &&
      !git_with_index({"read-tree", "--empty"}, root, scratch)) {
    return std::nullopt;
  }
  // Paths are relative to where git runs the commit.
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), commit.pathspecs.begin(), commit.pathspecs.end());
  const fs::path where = util::is_dir(commit.directory) ? fs::path(commit.directory) : root;
  if (!git_with_index(add, where, scratch)) return std::nullopt;
  return scratch;
}

/// Whether `git <alias>` in `dir` runs a commit: the alias is defined and its text names commit.
bool alias_commits(const std::string& alias, const std::string& dir) {
  const auto out = git::git_stdout({"config", "--get", "alias." + alias}, dir);
  return out && out->find("commit") != std::string::npos;
}

}  // namespace

int run_edit_hook(std::string_view input, const util::Environment& env, std::ostream& err) {
  const auto event = parse_event(input);
  if (!event) return 0;
  std::string file = field(*event, "tool_input.file_path");
  if (file.empty()) file = field(*event, "tool_input.path");
  if (file.empty()) return 0;
  const fs::path path = util::join_path(working_dir(*event), file);
  if (!util::is_file(path)) return 0;
  std::error_code ec;
  const fs::path dir = fs::canonical(path.parent_path(), ec);
  if (ec) return 0;
  const auto root = work_tree_root(dir);
  if (!root) return 0;
  const fs::path config_path = *root / ".murkwall" / "config.toml";
  if (!util::is_file(config_path)) return 0;
  // The path relative to the repository root, as the gate takes it.
  const fs::path relative_dir = dir.lexically_relative(*root);
  if (relative_dir.empty() || *relative_dir.begin() == "..") return 0;
  const std::string rel =
      util::path_text(relative_dir == "." ? path.filename() : relative_dir / path.filename());

  const GateRun run = gate_in(*root, config_path, enumerate::GateMode{enumerate::GateModeKind::File, {rel}}, env);
  if (run.status != 1) return 0;
  err << without_trailing_newlines(run.text) << '\n'
      << fmt::format("murkwall: {} violates the gate \xE2\x80\x94 fix it now; the commit will be blocked otherwise\n",
                     rel);
  err.flush();
  return 2;
}

int run_commit_hook(std::string_view input, const util::Environment& env, std::ostream& err) {
  const auto event = parse_event(input);
  if (!event) return 0;
  const std::string command = field(*event, "tool_input.command");
  if (command.empty()) return 0;
  const std::string cwd = working_dir(*event);
  std::string home = env.home.string();
  if (home.empty()) home = "/";
  std::error_code ec;
  const fs::path absolute_cwd = fs::absolute(cwd, ec);
  const std::vector<CommitCommand> commits =
      find_commits(command, ShellContext{util::path_text(ec ? fs::path(cwd) : absolute_cwd), home});

  // One gate per repository and scratch-index recipe.
  std::set<std::tuple<std::string, bool, bool, std::vector<std::string>, std::string>> gated;
  for (const CommitCommand& commit : commits) {
    // A directory that does not exist: git fails there before committing anything.
    if (!util::is_dir(commit.directory)) continue;
    if (!commit.alias.empty() && !alias_commits(commit.alias, commit.directory)) continue;
    const auto root = work_tree_root(commit.directory);
    if (!root) continue;
    const fs::path config_path = *root / ".murkwall" / "config.toml";
    if (!util::is_file(config_path)) continue;
    const bool tracked = commit.all || commit.pathspecs_unknown;
    const auto key = std::make_tuple(util::path_text(*root), tracked, commit.include,
                                     tracked ? std::vector<std::string>{} : commit.pathspecs,
                                     commit.pathspecs.empty() ? std::string() : commit.directory);
    if (!gated.insert(key).second) continue;

    auto scratch_dir = util::TempDir::create("murkwall-index-");
    std::optional<fs::path> scratch;
    if (scratch_dir) scratch = scratch_index(commit, *root, scratch_dir->path());
    GateRun run;
    {
      const ScopedEnv index("GIT_INDEX_FILE",
                            scratch ? std::optional(util::path_text(*scratch)) : util::env_var("GIT_INDEX_FILE"));
      run = gate_in(*root, config_path, enumerate::GateMode{enumerate::GateModeKind::Staged, {}}, env);
    }
    if (run.status == 0) continue;
    err << without_trailing_newlines(run.text) << '\n' << kCommitBlocked << '\n';
    err.flush();
    return 2;
  }
  return 0;
}

int run_session_start_hook(std::string_view input, const util::Environment& env) {
  const auto event = parse_event(input);
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& e = event ? *event : empty;
  std::string model = util::env_var("MURKWALL_MODEL").value_or("");
  for (const char* path : {"model", "model.id", "model.display_name"}) {
    if (model.empty()) model = field(e, path);
  }
  const std::string session_id = field(e, "session_id");
  const std::string cwd = working_dir(e);
  const auto top = git::show_toplevel(cwd);
  if (!top || top->empty()) return 0;
  std::string home = env.home.string();
  if (home.empty()) home = "/";
  const fs::path file = stats::session_file_path(home, *top);

  // A JSON string body: backslashes and quotes escaped, control characters dropped.
  const auto esc = [](const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20) continue;
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  };
  std::string text = "{\n";
  if (!model.empty()) text += fmt::format("  \"model\": \"{}\",\n", esc(model));
  if (!session_id.empty()) text += fmt::format("  \"sessionId\": \"{}\",\n", esc(session_id));
  text += fmt::format("  \"startedAt\": \"{}\"\n}}\n", util::now_timestamp());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return 0;
  // Private to the user, as the session's identifiers are.
  (void)util::write_file_atomic(file, text, fs::perms::owner_read | fs::perms::owner_write);
  return 0;
}

util::Result<int> run_hook_command(const std::vector<std::string>& args, const util::Environment& env,
                                   std::ostream& err) {
  const std::string kind = args.size() > 2 ? args[2] : std::string();
  if (kind != "edit" && kind != "commit" && kind != "session-start") {
    return util::make_error(fmt::format("unknown hook \"{}\" (edit, commit or session-start)", kind));
  }
  // The event whole, straight from the descriptor (an edit's event carries the file's content).
  std::string input;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      input.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  // Fail open: whatever goes wrong inside a hook must not stop the agent.
  try {
    if (kind == "edit") return run_edit_hook(input, env, err);
    if (kind == "commit") return run_commit_hook(input, env, err);
    return run_session_start_hook(input, env);
  } catch (...) {
    return 0;
  }
}

}  // namespace murkwall::agent
