#include "agent/hook.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "agent/commit_gate.hpp"
#include "agent/gate_call.hpp"
#include "agent/shell_command.hpp"
#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "git/git.hpp"
#include "stats/session.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"

namespace murkwall::agent {
namespace {

namespace fs = std::filesystem;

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

/// The directory the agent worked in: the event's `cwd` when it is a directory, else the agent's
/// project directory (CLAUDE_PROJECT_DIR), else the current directory.
std::string working_dir(const nlohmann::json& event, const util::Environment& env) {
  std::string cwd = field(event, "cwd");
  if (!cwd.empty() && util::is_dir(cwd)) return cwd;
  if (const auto& project = env.agent_project_dir; project && !project->empty()) return *project;
  if (auto here = util::current_dir()) return util::path_text(*here);
  return ".";
}

}  // namespace

int run_edit_hook(std::string_view input, const util::Environment& env, std::ostream& err) {
  const auto event = parse_event(input);
  if (!event) return 0;
  std::string file = field(*event, "tool_input.file_path");
  if (file.empty()) file = field(*event, "tool_input.path");
  if (file.empty()) return 0;
  const fs::path path = util::join_path(working_dir(*event, env), file);
  if (!util::is_file(path)) return 0;
  std::error_code ec;
  const fs::path dir = fs::canonical(path.parent_path(), ec);
  if (ec) return 0;
  const auto root = config::find_work_tree(dir, env.git_search_moved, env.git_dir_without_work_tree);
  if (!root) return 0;
  const fs::path config_path = *root / ".murkwall" / "config.toml";
  if (!util::is_file(config_path)) return 0;
  // The path relative to the repository root, as the gate takes it.
  const fs::path relative_dir = dir.lexically_relative(*root);
  if (relative_dir.empty() || *relative_dir.begin() == "..") return 0;
  const std::string rel =
      util::path_text(relative_dir == "." ? path.filename() : relative_dir / path.filename());

  const GateRun run = gate_in(config_path, enumerate::GateMode{enumerate::GateModeKind::File, {rel}}, env);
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
  const std::string cwd = working_dir(*event, env);
  const std::string home = env.home.empty() ? std::string(1, '/') : env.home.string();
  std::error_code ec;
  const fs::path absolute_cwd = fs::absolute(cwd, ec);
  const std::vector<GitStep> steps =
      find_git_steps(command, ShellContext{util::path_text(ec ? fs::path(cwd) : absolute_cwd), home});
  if (steps.empty()) return 0;
  return gate_git_steps(steps, env, err);
}

int run_session_start_hook(std::string_view input, const util::Environment& env) {
  const auto event = parse_event(input);
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& e = event ? *event : empty;
  std::string model = env.model.value_or("");
  for (const char* path : {"model", "model.id", "model.display_name"}) {
    if (model.empty()) model = field(e, path);
  }
  const std::string session_id = field(e, "session_id");
  const std::string cwd = working_dir(e, env);
  const auto top = git::show_toplevel(cwd);
  if (!top || top->empty()) return 0;
  const std::string home = env.home.empty() ? std::string(1, '/') : env.home.string();
  // Never fails the agent: a session file that cannot be written only leaves incidents unattributed.
  (void)stats::write_session_file(home, *top, stats::SessionStart{model, session_id, util::now_timestamp()});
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
