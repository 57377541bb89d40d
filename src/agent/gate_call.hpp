#pragma once
// Running the gate from inside an agent hook: in the repository's root, with its configuration,
// over a chosen index file, its output collected as text without colour.
#include <filesystem>
#include <optional>
#include <string>

#include "enumerate/file_set.hpp"
#include "util/environment.hpp"

namespace murkwall::agent {

/// Sets an environment variable for the rest of this process and restores it when done.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

/// What one gate run printed (notices, report, error message) and its exit status.
struct GateRun {
  int status = 0;
  std::string text;
};

/// Runs the gate in `mode` as `murkwall --staged|--file|--range … --config <config>` would from
/// `root`. `index`, when given, is the index file a staged run reads (GIT_INDEX_FILE). A blocked
/// staged run is recorded as an incident under `env.home`.
GateRun gate_in(const std::filesystem::path& root, const std::filesystem::path& config_path,
                const enumerate::GateMode& mode, const util::Environment& env,
                const std::optional<std::filesystem::path>& index = std::nullopt);

/// The work-tree root holding `dir` (an existing directory), as `git rev-parse --show-toplevel`
/// answers. Without git's environment overrides that is the nearest ancestor holding ".git",
/// found without starting git (this runs on every edit); with them, git is asked.
std::optional<std::filesystem::path> work_tree_root(const std::filesystem::path& dir);

/// Strips trailing line feeds, as a shell's command substitution does with captured output.
std::string without_trailing_newlines(std::string text);

}  // namespace murkwall::agent
