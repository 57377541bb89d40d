#include "util/environment.hpp"

#include <system_error>

#include "util/fs.hpp"
#include "util/process.hpp"

namespace murkwall::util {

namespace fs = std::filesystem;

Environment process_environment() {
  return Environment{fs::path(env_var("HOME").value_or("/")), discover_engine_root(), default_search_path()};
}

fs::path engine_root_for_executable(const fs::path& exe) {
  std::error_code ec;
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) resolved = exe;
  for (fs::path dir = resolved.parent_path();; dir = dir.parent_path()) {
    if (is_file(dir / "hooks" / "session-start.sh")) return dir;
    if (dir == dir.parent_path() || dir.empty()) break;
  }
  return exe.parent_path();
}

fs::path discover_engine_root() {
  if (auto env = env_var("MURKWALL_ENGINE_ROOT")) return fs::path(*env);
  std::error_code ec;
  // The path the system reports for the running executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return fs::path(".");
  return engine_root_for_executable(exe);
}

}  // namespace murkwall::util
