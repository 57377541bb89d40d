#pragma once
// The "seeptrap" checker: the in-house boundary scanner, which flags UI components that perform I/O
// directly instead of through a service layer.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "checkers/checker.hpp"

namespace murkwall::checkers {

/// How the scanner is built, quoted when it cannot be found.
inline constexpr const char* kSeeptrapBuildCommand = "cmake --build build --target seeptrap";

/// The scanner executable: the option `bin` (relative to the repository root), SEEPTRAP_BIN when set
/// and not empty, `engine_root`'s "bin/seeptrap", then the repository's
/// "tools/seeptrap/target/release/seeptrap" and ".../debug/seeptrap"; the first that exists.
std::optional<std::filesystem::path> locate_seeptrap(const std::filesystem::path& repo_root,
                                                      const std::filesystem::path& engine_root,
                                                      const CheckerOptions& options);

/// The scanner's arguments: "--config" and the scanner configuration (the option `rules`, else
/// "seeptrap.json", in the configuration directory) when that file exists, then the source roots.
std::vector<std::string> seeptrap_arguments(const config::ProjectConfig& config, const CheckerOptions& options);

/// The scanner's report as findings and notes: every string of "errors" is a note; every object of
/// "violations" with a severity of critical, high or medium (critical when absent) and a file is a
/// finding.
finding::StageOutput seeptrap_output(const nlohmann::json& report);

DetectOutcome seeptrap_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput seeptrap_run(const config::ProjectConfig& config, const CheckerOptions& options,
                           const CheckerContext& context);

}  // namespace murkwall::checkers
