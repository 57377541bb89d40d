/*
 * Gathers the process's variables and the engine root into one Environment value. Each variable is
 * read through env_var, which gives nothing when a variable is unset but keeps one that is set and
 * empty as an empty string. discover_engine_root prefers MURKWALL_ENGINE_ROOT and otherwise climbs
 * from the running executable's resolved path.
 */
#include "util/environment.hpp"

#include <cstdlib>
#include <system_error>

#include "util/fs.hpp"
#include "util/process.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;

// The one reader of the process environment (see fs.hpp), so that its use stays at the edge.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Environment process_environment() {
  Environment env{fs::path(env_var("HOME").value_or("/")), discover_engine_root(), default_search_path()};
  // Colour is off only when NO_COLOR is set to something non-empty.
  env.colour = env_var("NO_COLOR").value_or("").empty();
  env.model = env_var("MURKWALL_MODEL");
  env.allow_diff_shape = env_var(std::string(kAllowDiffShapeVariable).c_str());
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"}) {
    env.git_search_moved = env.git_search_moved || env_var(name).has_value();
  }
  // Only presence counts, so an empty GIT_DIR still counts as set.
  env.git_dir_without_work_tree = env_var("GIT_DIR").has_value() && !env_var("GIT_WORK_TREE").has_value();
  env.git_index_file = env_var("GIT_INDEX_FILE");
  env.agent_project_dir = env_var("CLAUDE_PROJECT_DIR");
  env.murkwall_bin = env_var("MURKWALL_BIN");
  return env;
}

fs::path engine_root_for_executable(const fs::path& exe) {
  std::error_code ec;
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) resolved = exe;
  // Climbs from the executable's directory up to the root, checking the root too:
  // "/opt/mw/bin/murkwall" tries /opt/mw/bin, /opt/mw, /opt and /. An empty parent ends a relative
  // path's climb.
  for (fs::path dir = resolved.parent_path();; dir = dir.parent_path()) {
    if (is_file(dir / "hooks" / "session-start.sh")) return dir;
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  // Falls back to the directory of the executable as given, not of its canonical form.
  return exe.parent_path();
}

fs::path discover_engine_root() {
  if (auto env = env_var("MURKWALL_ENGINE_ROOT")) return fs::path(*env);
  std::error_code ec;
  // The path the system reports for the running executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the current directory stands in.
  if (ec || exe.empty()) return fs::path(".");
  return engine_root_for_executable(exe);
}

}  // namespace murkwall::util
