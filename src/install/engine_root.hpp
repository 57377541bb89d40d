#pragma once
// The directory beside the executable that holds hook scripts, skills, AST rules, fixtures and the
// in-house scanner.
#include <filesystem>

namespace murkwall::install {

/// MURKWALL_ENGINE_ROOT when set (even empty); else the nearest ancestor of the canonical
/// executable path holding "hooks/session-start.sh"; else the executable's directory; else ".".
/// Never fails.
std::filesystem::path engine_root();

/// The same search from a given executable path (exposed for tests).
std::filesystem::path engine_root_for_executable(const std::filesystem::path& exe);

}  // namespace murkwall::install
