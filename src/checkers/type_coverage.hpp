#pragma once
// The "type-coverage" checker: every expression whose type is implicitly `any` is a finding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"

namespace murkwall::checkers {

/// One uncovered expression of `type-coverage --detail`. The column is not kept.
struct TypeCoverageEntry {
  std::string file;  ///< backslashes as "/", relative to the root when it lies below it
  uint32_t line = 1;
  std::string name;  ///< the uncovered expression
};

/// Lines "file.ts:line:col: name" (also ".tsx", ".mts", ".cts", the colon after col optional); a
/// file below `root` loses the root's text and "/". Other lines are ignored.
std::vector<TypeCoverageEntry> parse_type_coverage_output(std::string_view output,
                                                          const std::optional<std::string>& root);

std::vector<finding::Violation> type_coverage_findings(const std::vector<TypeCoverageEntry>& entries,
                                                    const std::filesystem::path& repo_root);

DetectOutcome type_coverage_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput type_coverage_run(const config::ProjectConfig& config, const CheckerOptions& options,
                                const CheckerContext& context);

}  // namespace murkwall::checkers
