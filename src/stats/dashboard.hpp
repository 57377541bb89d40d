#pragma once
// The `stats` report: incidents grouped by one dimension, or the dashboard of three groupings,
// rendered as aligned text or as JSON.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/rows.hpp"

namespace murkwall::stats {

/// The Row member that incidents are grouped by.
enum class Dimension { Rule, Model, Project, Severity, Engine, Category };

/// The dimension named exactly (lower case) `name`, or nothing.
std::optional<Dimension> parse_dimension(std::string_view name);

/// True when `text` can bound incident time stamps (compared as text): a year "YYYY", a month
/// "YYYY-MM" or a date "YYYY-MM-DD", the date optionally followed by "T" and "HH:MM", ":SS", a
/// fraction and "Z" or an offset.
bool is_timestamp_bound(std::string_view text);

/// "rule", "model", "project", "severity", "engine" or "category".
const char* dimension_name(Dimension dimension);

/// "rule|model|project|severity|engine|category": the valid `--by` values, as usage errors list them.
extern const char* const kDimensionChoices;

struct StatsGroup {
  std::string key;
  uint32_t count = 0;
  std::optional<std::string> last_seen;   ///< largest "ts" of the group
  std::optional<std::string> first_seen;  ///< smallest "ts" of the group
};

struct StatsSection {
  Dimension by = Dimension::Rule;
  uint32_t total = 0;  ///< rows kept by the since filter
  std::optional<std::string> last_seen;
  std::optional<std::string> first_seen;
  std::vector<StatsGroup> groups;  ///< count descending, then key ascending (byte order)
};

struct StatsDashboard {
  uint32_t total = 0;
  std::optional<std::string> last_seen;
  std::optional<std::string> first_seen;
  std::vector<StatsSection> sections;  ///< rule, model, project
};

/// Groups `rows` by `by`. With `since`, only rows whose "ts" is present, not empty and not smaller
/// (compared as text) take part. An absent member groups under "unknown", an empty one under "".
/// Empty time stamps never count as last or first seen.
StatsSection group_rows(const std::vector<Row>& rows, Dimension by, const std::optional<std::string>& since);

/// The rule, model and project sections over the same rows and since text; the totals are the
/// first section's.
StatsDashboard build_dashboard(const std::vector<Row>& rows, const std::optional<std::string>& since);

/// The section as text (a headline, then an aligned table when there are incidents) or as
/// pretty-printed JSON. No final newline.
std::string render_section(const StatsSection& section, bool as_json);

/// The dashboard as text (a headline, then "BY RULE", "BY MODEL", "BY PROJECT" tables) or as
/// pretty-printed JSON. No final newline.
std::string render_dashboard(const StatsDashboard& dashboard, bool as_json);

/// What `stats` prints (before its newline): the section of `by` when given, else the dashboard.
std::string render_stats(const std::vector<Row>& rows, std::optional<Dimension> by,
                         const std::optional<std::string>& since, bool as_json);

/// What `stats` prints for the log at `log`, counted as it is read (the log is never held), and
/// why the log could not be used when it could not.
struct StatsText {
  std::string text;                   ///< as `render_stats`
  std::optional<std::string> notice;  ///< e.g. "stats log \"/p/.murkwall/stats.jsonl\" not read (not a
                                      ///< regular file (a symbolic link?)) — no incidents counted from it"
};
StatsText render_stats_log(const std::filesystem::path& log, std::optional<Dimension> by,
                           const std::optional<std::string>& since, bool as_json);

}  // namespace murkwall::stats
