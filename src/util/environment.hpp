#pragma once
// The process's surroundings that commands need, read once by the entry point and passed down:
// nothing below the command line reads HOME or looks for the engine root on its own.
#include <filesystem>
#include <string>

namespace murkwall::util {

/// Where this run lives.
struct Environment {
  /// The home directory: HOME as set (even empty), "/" when unset.
  std::filesystem::path home;
  /// The directory that holds hook scripts, skills, AST rules, fixtures and the in-house scanner
  /// (see `discover_engine_root`).
  std::filesystem::path engine_root;
  /// Where programs named without a directory are looked up in process: PATH as set, or
  /// "/usr/local/bin:/usr/bin:/bin" when unset. (Started programs inherit the process's own PATH.)
  std::string search_path;
};

/// The environment of this process: HOME, the discovered engine root and PATH.
Environment process_environment();

/// MURKWALL_ENGINE_ROOT when set (even empty); else the nearest ancestor of the canonical
/// executable path holding "hooks/session-start.sh"; else the executable's directory; else ".".
/// Never fails.
std::filesystem::path discover_engine_root();

/// The search of `discover_engine_root` from a given executable path, without the variable.
std::filesystem::path engine_root_for_executable(const std::filesystem::path& exe);

}  // namespace murkwall::util
