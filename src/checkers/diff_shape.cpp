/*
 * Flags a staged commit whose non-test files touch more source areas than the `maxDirs` option
 * allows. An area is a root plus the first directory below it, worked out by diff_shape_area.
 * diff_shape_run collects the distinct areas of the changed files into a sorted set and compares
 * their number with diff_shape_max_dirs. It then emits a single finding whose resolution names the
 * areas through diff_shape_area_list. No external tool runs, and detection always succeeds.
 */
#include "checkers/diff_shape.hpp"

#include <nlohmann/json.hpp>

#include <set>

#include <fmt/format.h>

#include "checkers/toolkit.hpp"
#include "enumerate/file_set.hpp"
#include "regex_engine/glob.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

namespace {
// The limit used when `maxDirs` is absent or not a usable whole number.
constexpr uint64_t kDefaultMaxDirs = 5;
// The most areas named in the resolution text; the rest are only counted.
constexpr size_t kListedAreas = 8;
}  // namespace

// Roots are tried in their given order and the first match wins. With roots {"src"},
// "src/ui/button.ts" gives "src/ui" and "src/main.ts" gives "src/(root)". "srcx/a.ts" fails the
// '/' check, so a root never matches a sibling that merely shares its prefix.
std::optional<std::string> diff_shape_area(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    if (path == root) return root + "/(root)";
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
      const std::string_view rest = path.substr(root.size() + 1);
      const size_t slash = rest.find('/');
      if (slash == std::string_view::npos) return root + "/(root)";
      return root + "/" + std::string(rest.substr(0, slash));
    }
  }
  return std::nullopt;
}

std::string diff_shape_area_list(const std::set<std::string>& areas) {
  std::vector<std::string> listed;
  for (const std::string& area : areas) {
    // The set iterates in byte order, so the names kept are the first eight. For example, eleven
    // areas give eight names followed by " and 3 more".
    if (listed.size() == kListedAreas) break;
    listed.push_back(area);
  }
  std::string text = util::join(listed, ", ");
  if (areas.size() > listed.size()) text += fmt::format(" and {} more", areas.size() - listed.size());
  return text;
}

uint64_t diff_shape_max_dirs(const CheckerOptions& options) {
  const nlohmann::json* value = option_member(options, "maxDirs");
  if (!value) return kDefaultMaxDirs;
  // Unsigned and non-negative signed integers are both accepted. A negative number, a float or a
  // string falls back to 5, while 0 makes any single area trigger the finding.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return kDefaultMaxDirs;
}

DetectOutcome diff_shape_detect(const config::ProjectConfig&, const CheckerOptions&) { return {true, std::nullopt}; }

CheckerOutput diff_shape_run(const config::ProjectConfig& config, const CheckerOptions& options,
                             const CheckerContext& context) {
  CheckerOutput out;
  // Only a commit has a shape: file runs and full scans never get this finding.
  if (context.mode != enumerate::GateModeKind::Staged || !context.changed_files) return out;
  const uint64_t max_dirs = diff_shape_max_dirs(options);
  const std::vector<std::string>& files = *context.changed_files;

  std::set<std::string> areas;  // byte order, as the resolution lists them
  for (const std::string& file : files) {
    // Test files, whether recognised by the built-in check or by the configured globs, add no
    // area. Files outside every root are dropped by the nullopt from diff_shape_area.
    if (enumerate::is_test_file(file) || regex_engine::glob_matches_any(file, config.test_files)) continue;
    if (auto area = diff_shape_area(file, config.roots)) areas.insert(std::move(*area));
  }
  // Reaching the limit still passes: with maxDirs 5, five areas pass and six produce the finding.
  if (areas.size() <= max_dirs) return out;

  finding::Violation v;
  v.rule_id = std::string(kDiffShapeRuleId);
  v.severity = "high";
  v.category = "hygiene";
  // At least one area came from `files`, so it is non-empty and front() is valid. The finding is
  // anchored to the first changed file.
  v.file = files.front();
  v.snippet = fmt::format("staged files span {} areas (max {})", areas.size(), max_dirs);
  v.resolution = fmt::format(
      "Split into focused commits. Areas: {}. One deliberate change across them all (a header in every file): "
      "commit it with {}=\"<why>\" set, which lets this check pass once and records an override",
      diff_shape_area_list(areas), config::kDiffShapeOverrideVariable);
  v.engine = "checker:diff-shape";
  v.line = 1;
  out.violations.push_back(std::move(v));
  return out;
}

}  // namespace murkwall::checkers
