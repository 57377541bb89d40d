#pragma once
// Running the gate from inside an agent hook: in the configuration's repository, over a chosen index
// file, its output collected as text without colour. Nothing here changes the process's working
// directory or environment: the index file travels to git through each process's own environment.
#include <filesystem>
#include <optional>
#include <string>

#include "enumerate/file_set.hpp"
#include "util/environment.hpp"

namespace murkwall::agent {

/// What one gate run printed (notices, report, error message) and its exit status.
struct GateRun {
  int status = 0;
  std::string text;
};

/// Runs the gate in `mode` as `murkwall --staged|--file|--range … --config <config>` would in the
/// configuration's repository. `index`, when given, is the index file a staged run reads. A
/// blocked staged run is recorded as an incident under `env.home`.
GateRun gate_in(const std::filesystem::path& config_path, const enumerate::GateMode& mode,
                const util::Environment& env, const std::optional<std::filesystem::path>& index = std::nullopt);

/// Strips trailing line feeds, as a shell's command substitution does with captured output.
std::string without_trailing_newlines(std::string text);

}  // namespace murkwall::agent
