#pragma once
// The "knip" checker: unused files, exports, types and dependencies.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "checkers/checker.hpp"
#include "util/result.hpp"

namespace murkwall::checkers {

/// One knip issue.
struct KnipIssue {
  std::string type;  ///< "files", "dependencies", "devDependencies", "unlisted", "exports", "types", "duplicates"
  std::string file;
  std::string name;
  uint32_t line = 1;
};

/// The issues of a knip JSON report (knip 5 and knip 6 shapes): the unused files first, then per
/// "issues" element its entries in the order dependencies, devDependencies, unlisted, exports,
/// types, duplicates. An error for a report that is not an object with an "issues" list.
util::Result<std::vector<KnipIssue>> parse_knip_report(const nlohmann::json& report);

/// The fix text shown for an issue type.
std::string_view knip_resolution(std::string_view type);

std::vector<finding::Violation> knip_findings(const std::vector<KnipIssue>& issues, const std::filesystem::path& repo_root);

DetectOutcome knip_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput knip_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context);

}  // namespace murkwall::checkers
