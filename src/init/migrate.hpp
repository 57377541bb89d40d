#pragma once
// Migration of a configuration left by the earlier JavaScript-based generation of the tool: the
// legacy module is evaluated by `node`, its exported object rendered as TOML, validated with the
// configuration loader's rules and written as ".murkwall/config.toml".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::init {

/// The legacy configuration files, relative to the project directory, in search order.
inline constexpr std::string_view kLegacyCandidates[] = {".murkwall/config.mjs", ".murkwall/config.cjs",
                                                         ".murk-wall/config.mjs", ".murk-wall/config.cjs"};

/// The script `node -e` runs with the module's path as its one argument: it imports the module
/// through its file URL (ESM and CommonJS alike), takes the default export when there is one, refuses
/// anything but an object ("config default export is not an object"), and prints the value as JSON
/// on stdout. Any error goes to stderr with exit status 3.
extern const std::string_view kLegacyEvalScript;

/// The first legacy candidate of `project_dir` that is a regular file, relative to it.
std::optional<std::string> find_legacy_config(const std::filesystem::path& project_dir);

/// What a migration came to.
struct MigrationOutcome {
  bool migrated = false;
  std::string reason;                ///< why it failed (when not migrated)
  std::vector<std::string> dropped;  ///< legacy JavaScript rule packs not carried over
};

/// Migrates the legacy module at `legacy_path` into `config_path` (normally
/// "<project>/.murkwall/config.toml"). Nothing is written unless the rendered configuration
/// resolves; the legacy file is never changed. `engine_root` resolves the built-in packs.
MigrationOutcome migrate_legacy_config(const std::filesystem::path& legacy_path,
                                       const std::filesystem::path& config_path,
                                       const std::filesystem::path& engine_root);

}  // namespace murkwall::init
