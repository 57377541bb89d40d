#pragma once
// The "diff-shape" checker: a staged change that spans more areas of the source tree than
// `maxDirs` (default 5) gets one finding asking for focused commits. Starts no tool.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checkers/checker.hpp"

namespace murkwall::checkers {

/// The rule id of the one finding this checker gives.
inline constexpr std::string_view kDiffShapeRuleId = "diff-shape-mixed-concerns";

/// The first eight areas in byte order joined with ", ", then " and N more" for the rest.
std::string diff_shape_area_list(const std::set<std::string>& areas);

/// The area of `path` under the first root of `roots` (as written) that holds it: "root/first-dir",
/// or "root/(root)" for a file directly in the root or the root itself; nothing when no root does.
std::optional<std::string> diff_shape_area(std::string_view path, const std::vector<std::string>& roots);

/// `maxDirs` of the options: a whole number 0 or greater; 5 for anything else.
uint64_t diff_shape_max_dirs(const CheckerOptions& options);

DetectOutcome diff_shape_detect(const config::ProjectConfig& config, const CheckerOptions& options);
CheckerOutput diff_shape_run(const config::ProjectConfig& config, const CheckerOptions& options,
                             const CheckerContext& context);

}  // namespace murkwall::checkers
