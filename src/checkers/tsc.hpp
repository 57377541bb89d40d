#pragma once
// The "tsc" checker: the TypeScript compiler in check-only mode, one run per configured tsconfig,
// every compiler error a finding; an incremental build-info file in the cache keeps commits fast.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"

namespace murkwall::checkers {

/// One compiler diagnostic. The column is parsed but not kept.
struct TscDiagnostic {
  std::string file;  ///< every backslash replaced by "/"
  std::string code;  ///< "TS2322"
  std::string message;
  uint32_t line = 1;
};

/// The compiler to start and where it came from.
struct LocatedTsc {
  std::filesystem::path program;
  bool from_path = false;  ///< "path" origin (searched on PATH) rather than "local"
};

/// node_modules/.bin/tsc of the project, else a "tsc" on PATH that answers "--version" with status 0.
std::optional<LocatedTsc> locate_tsc(const std::filesystem::path& repo_root, uint32_t timeout_seconds = 0);

/// The tsconfig files of the options: `tsconfig` as a string, or the strings of an array (other
/// elements skipped); "tsconfig.json" when the key is absent or of another type.
std::vector<std::string> tsc_tsconfigs(const CheckerOptions& options);

/// The tsconfig files `projects` lists (the per-package tsconfigs of a workspace that `init`
/// found), strings only.
std::vector<std::string> tsc_projects(const CheckerOptions& options);

/// Every tsconfig the options name: `tsconfig` (above), then `projects`. The default
/// "tsconfig.json" is left out when `projects` names some and the root has none.
std::vector<std::string> tsc_listed(const std::filesystem::path& root, const CheckerOptions& options);

/// "tsc-{name}.tsbuildinfo", the tsconfig path with every run of characters other than word
/// characters, "." and "-" replaced by "_".
std::string tsc_build_info_name(std::string_view tsconfig);

/// The compiler's arguments for one tsconfig; the last three only when `build_info` is given.
std::vector<std::string> tsc_arguments(const std::filesystem::path& repo_root, const std::string& tsconfig,
                                       const std::optional<std::filesystem::path>& build_info);

/// Diagnostics "file(line,col): error TSnnnn: message", with indented continuation lines appended to
/// the message of the diagnostic before them.
std::vector<TscDiagnostic> parse_tsc_output(std::string_view output);

/// General errors "error TSnnnn: text" as "TSnnnn: text".
std::vector<std::string> parse_tsc_general_errors(std::string_view output);

/// Maps diagnostics to findings, reading each line's text below `repo_root`.
std::vector<finding::Violation> tsc_findings(const std::vector<TscDiagnostic>& diagnostics,
                                          const std::filesystem::path& repo_root);

DetectOutcome tsc_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput tsc_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context);

}  // namespace murkwall::checkers
