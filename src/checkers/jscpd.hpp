#pragma once
// The "jscpd" checker: copy-paste duplication. In file and staged runs only duplicates that touch a
// changed file are reported, at the changed side.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"
#include "util/result.hpp"

namespace murkwall::checkers {

/// One duplicated block: two locations and the duplicated line count.
struct JscpdDuplicate {
  std::string first_file;
  std::string second_file;
  uint32_t first_start = 1;
  uint32_t first_end = 1;
  uint32_t second_start = 1;
  uint32_t second_end = 1;
  uint32_t lines = 0;
};

/// The duplicates of "jscpd-report.json"; the error is the JSON reader's text. A report of another
/// shape gives no duplicates.
util::Result<std::vector<JscpdDuplicate>> parse_jscpd_report(std::string_view text);

/// The tool's arguments: the source roots, then the minimum token count, the JSON reporter, the
/// report directory and "--silent".
std::vector<std::string> jscpd_arguments(const std::vector<std::string>& roots, const CheckerOptions& options,
                                         const std::filesystem::path& report_dir);

/// Maps duplicates to findings: with `changed` files only those touching one (at that side), without
/// them (mode "full") all of them at their first location.
std::vector<finding::Violation> jscpd_findings(const std::vector<JscpdDuplicate>& duplicates,
                                            const std::optional<std::vector<std::string>>& changed,
                                            const std::filesystem::path& repo_root);

DetectOutcome jscpd_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput jscpd_run(const config::ProjectConfig& config, const CheckerOptions& options, const CheckerContext& context);

}  // namespace murkwall::checkers
