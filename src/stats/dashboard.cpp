/*
 * Counts incident rows into groups for each dimension and renders them as aligned text or JSON. A
 * Tally takes one row at a time, applies the since bound and keeps a key-ordered map of groups;
 * take() turns that map into a StatsSection sorted by count. group_rows and build_dashboard tally
 * rows held in memory, while render_stats_log feeds Tallies straight from the log reader. The
 * resulting sections go to section_json or table_lines, and the dashboard reuses its first
 * section's totals.
 */
#include "stats/dashboard.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/strings.hpp"

namespace murkwall::stats {

namespace {

using nlohmann::ordered_json;

// Every Dimension, in enum order. parse_dimension searches only this array, so a new enumerator
// must be added here to become parsable.
constexpr std::array<Dimension, 6> kDimensions = {Dimension::Rule,     Dimension::Model,  Dimension::Project,
                                                  Dimension::Severity, Dimension::Engine, Dimension::Category};

const std::optional<std::string>& member_of(const Row& row, Dimension by) {
  switch (by) {
    case Dimension::Rule: return row.rule;
    case Dimension::Model: return row.model;
    case Dimension::Project: return row.project;
    case Dimension::Severity: return row.severity;
    case Dimension::Engine: return row.engine;
    case Dimension::Category: return row.category;
  }
  // Reached only for a value outside the enumerators; it falls back to the rule member.
  return row.rule;
}

/// Widens [first, last] to take in `ts`. Time stamps compare as text: the UTC format written by
/// the recorder has a fixed width, so text order is time order.
void see(std::optional<std::string>& first, std::optional<std::string>& last, const std::string& ts) {
  // Example: with first "2024-05-02" and last "2024-05-04", ts "2024-05-01" moves only first. The
  // very first call sets both to ts.
  if (!last || ts > *last) last = ts;
  if (!first || ts < *first) first = ts;
}

/// Columns a text takes: one per Unicode scalar value (the text is valid UTF-8).
size_t char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). So "é" (two bytes)
    // counts 1 and "—" (three bytes) counts 1.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string pad_right(std::string_view text, size_t width) {
  std::string out(text);
  const size_t n = char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view text, size_t width) {
  const size_t n = char_count(text);
  std::string out = n < width ? std::string(width - n, ' ') : std::string();
  out += text;
  return out;
}

std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string headline(uint32_t total, const std::optional<std::string>& last_seen) {
  // With no incidents the "(last …)" part is left out. With incidents but no time stamp at all,
  // last shows "—".
  if (total == 0) return fmt::format("{} incident(s) stopped", total);
  return fmt::format("{} incident(s) stopped (last {})", total, last_seen.value_or("—"));
}

/// The header line and one line per group, aligned on the widest key and count.
std::vector<std::string> table_lines(const StatsSection& section) {
  const std::string title = upper(dimension_name(section.by));
  size_t key_width = char_count(title);
  uint32_t max_count = 0;
  for (const StatsGroup& g : section.groups) {
    key_width = std::max(key_width, char_count(g.key));
    max_count = std::max(max_count, g.count);
  }
  // At least five columns, the width of "COUNT"; a largest count of 123456 makes it six.
  const size_t count_width = std::max<size_t>(5, std::to_string(max_count).size());

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}  {}  LAST SEEN", pad_right(title, key_width), pad_left("COUNT", count_width)));
  for (const StatsGroup& g : section.groups) {
    lines.push_back(fmt::format("{}  {}  {}", pad_right(g.key, key_width),
                                pad_left(std::to_string(g.count), count_width), g.last_seen.value_or("—")));
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

ordered_json optional_text(const std::optional<std::string>& text) {
  // Absent time stamps serialize as JSON null rather than being left out, so every group and
  // section carries both keys.
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json section_json(const StatsSection& section) {
  ordered_json groups = ordered_json::array();
  for (const StatsGroup& g : section.groups) {
    ordered_json group = ordered_json::object();
    group["key"] = g.key;
    group["count"] = g.count;
    group["lastSeen"] = optional_text(g.last_seen);
    group["firstSeen"] = optional_text(g.first_seen);
    groups.push_back(std::move(group));
  }
  // ordered_json keeps insertion order, so the keys print as total, by, lastSeen, firstSeen,
  // groups.
  ordered_json out = ordered_json::object();
  out["total"] = section.total;
  out["by"] = dimension_name(section.by);
  out["lastSeen"] = optional_text(section.last_seen);
  out["firstSeen"] = optional_text(section.first_seen);
  out["groups"] = std::move(groups);
  return out;
}

std::string pretty(const ordered_json& value) {
  // Indents by two spaces. Invalid UTF-8 in a key or time stamp is replaced instead of making dump
  // throw.
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

const char* const kDimensionChoices = "rule|model|project|severity|engine|category";

const char* dimension_name(Dimension dimension) {
  switch (dimension) {
    case Dimension::Rule: return "rule";
    case Dimension::Model: return "model";
    case Dimension::Project: return "project";
    case Dimension::Severity: return "severity";
    case Dimension::Engine: return "engine";
    case Dimension::Category: return "category";
  }
  return "rule";
}

std::optional<Dimension> parse_dimension(std::string_view name) {
  for (const Dimension d : kDimensions) {
    // Exact, case-sensitive match: "Rule" or " rule" gives nothing.
    if (name == dimension_name(d)) return d;
  }
  return std::nullopt;
}

namespace {

/// The groups of one dimension, built one row at a time, so a log need not be held to be counted.
class Tally {
 public:
  // Keeps only the address of `since`, so the caller's optional must outlive the Tally. The
  // Tallies in render_stats_log refer to that function's own parameter.
  Tally(Dimension by, const std::optional<std::string>& since) : since_(&since) { section_.by = by; }

  void add(const Row& row) {
    const bool has_ts = row.ts && !row.ts->empty();
    // With a since bound, a row without a time stamp is dropped; otherwise text order decides. For
    // example, since "2024-05" keeps "2024-05-03T10:00:00Z" and drops "2024-04-30T23:59:59Z".
    if (*since_ && !(has_ts && *row.ts >= **since_)) return;
    const std::optional<std::string>& member = member_of(row, section_.by);
    // operator[] creates the group the first time its key appears. An absent member counts under
    // "unknown"; an empty one counts under "" as its own key.
    StatsGroup& group = groups_[member ? *member : std::string("unknown")];
    ++group.count;
    ++section_.total;
    // Rows with an empty time stamp are counted but never move first or last seen.
    if (has_ts) {
      see(group.first_seen, group.last_seen, *row.ts);
      see(section_.first_seen, section_.last_seen, *row.ts);
    }
  }

  // Moves its state out, so it is meant to be called once per Tally.
  StatsSection take() {
    for (auto& [key, group] : groups_) {
      group.key = key;
      section_.groups.push_back(std::move(group));
    }
    // The map already gave key order; a stable sort by count keeps it among equal counts.
    std::stable_sort(section_.groups.begin(), section_.groups.end(),
                     [](const StatsGroup& a, const StatsGroup& b) { return a.count > b.count; });
    return std::move(section_);
  }

 private:
  const std::optional<std::string>* since_;
  StatsSection section_;
  std::map<std::string, StatsGroup> groups_;
};

// The dashboard's sections, in this order; dashboard_of reads its totals from the first, Rule.
constexpr std::array<Dimension, 3> kDashboardDimensions = {Dimension::Rule, Dimension::Model, Dimension::Project};

StatsDashboard dashboard_of(std::vector<StatsSection> sections) {
  StatsDashboard dashboard;
  dashboard.sections = std::move(sections);
  // Needs at least one section. Every kept row falls into exactly one group of each section. So
  // all sections share the same total and first and last seen, and the first section's values can
  // stand for the whole.
  const StatsSection& first = dashboard.sections.front();
  dashboard.total = first.total;
  dashboard.last_seen = first.last_seen;
  dashboard.first_seen = first.first_seen;
  return dashboard;
}

}  // namespace

StatsSection group_rows(const std::vector<Row>& rows, Dimension by, const std::optional<std::string>& since) {
  Tally tally(by, since);
  for (const Row& row : rows) tally.add(row);
  return tally.take();
}

StatsDashboard build_dashboard(const std::vector<Row>& rows, const std::optional<std::string>& since) {
  std::vector<StatsSection> sections;
  for (const Dimension d : kDashboardDimensions) sections.push_back(group_rows(rows, d, since));
  return dashboard_of(std::move(sections));
}

std::string render_section(const StatsSection& section, bool as_json) {
  if (as_json) return pretty(section_json(section));
  std::vector<std::string> lines{headline(section.total, section.last_seen)};
  if (section.total > 0) {
    for (std::string& line : table_lines(section)) lines.push_back(std::move(line));
  }
  return join_lines(lines);
}

std::string render_dashboard(const StatsDashboard& dashboard, bool as_json) {
  if (as_json) {
    ordered_json sections = ordered_json::array();
    for (const StatsSection& s : dashboard.sections) sections.push_back(section_json(s));
    ordered_json out = ordered_json::object();
    out["total"] = dashboard.total;
    out["lastSeen"] = optional_text(dashboard.last_seen);
    out["firstSeen"] = optional_text(dashboard.first_seen);
    out["sections"] = std::move(sections);
    return pretty(out);
  }
  std::vector<std::string> lines{headline(dashboard.total, dashboard.last_seen)};
  if (dashboard.total > 0) {
    for (const StatsSection& s : dashboard.sections) {
      // join_lines turns this empty entry into a blank line before each "BY …" heading.
      lines.emplace_back();
      lines.push_back("BY " + upper(dimension_name(s.by)));
      for (std::string& line : table_lines(s)) lines.push_back(std::move(line));
    }
  }
  return join_lines(lines);
}

std::string render_stats(const std::vector<Row>& rows, std::optional<Dimension> by,
                         const std::optional<std::string>& since, bool as_json) {
  if (by) return render_section(group_rows(rows, *by, since), as_json);
  return render_dashboard(build_dashboard(rows, since), as_json);
}

StatsText render_stats_log(const std::filesystem::path& log, std::optional<Dimension> by,
                           const std::optional<std::string>& since, bool as_json) {
  // Builds fresh Tallies: one for `by`, otherwise one per dashboard dimension. It is called again
  // later to discard partial counts.
  const auto tallies = [&] {
    std::vector<Tally> list;
    if (by) {
      list.emplace_back(*by, since);
    } else {
      for (const Dimension d : kDashboardDimensions) list.emplace_back(d, since);
    }
    return list;
  };
  std::vector<Tally> counted = tallies();
  StatsText result;
  const util::Status read = read_stats_log(log, [&](Row&& row) {
    // Each row is offered to every Tally as it is read, so the log is counted in one pass without
    // being stored.
    for (Tally& tally : counted) tally.add(row);
  });
  if (!read) {
    // Whatever was counted before the log turned out unusable does not count.
    counted = tallies();
    result.notice = fmt::format("stats log {} not read ({}) \u2014 no incidents counted from it",
                                util::quote_path(log.native()), read.error());
  }
  std::vector<StatsSection> sections;
  for (Tally& tally : counted) sections.push_back(tally.take());
  // sections is never empty here: one Tally with `by`, three without, matching what render_stats
  // would build.
  result.text = by ? render_section(sections.front(), as_json) : render_dashboard(dashboard_of(std::move(sections)), as_json);
  return result;
}

namespace {

// `count` digits at `pos` forming a number within [lo, hi]; advances `pos`.
bool read_number(std::string_view text, size_t& pos, size_t count, int lo, int hi) {
  // Fails when fewer than `count` characters remain. A value out of range still advances pos, but
  // every caller then gives up.
  if (text.size() - pos < count) return false;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value >= lo && value <= hi;
}

bool read_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

bool is_timestamp_bound(std::string_view text) {
  size_t pos = 0;
  // ISO 8601's reduced forms "YYYY" and "YYYY-MM" bound as well as a whole date: time stamps are
  // compared as text, so a prefix keeps everything from the start of that year or month.
  if (!read_number(text, pos, 4, 0, 9999)) return false;
  // Each return at the end of the text accepts a reduced form: "2024", "2024-05" or "2024-05-31".
  if (pos == text.size()) return true;
  if (!read_char(text, pos, '-') || !read_number(text, pos, 2, 1, 12)) return false;
  if (pos == text.size()) return true;
  if (!read_char(text, pos, '-') || !read_number(text, pos, 2, 1, 31)) return false;
  if (pos == text.size()) return true;
  // After a date, only "T" followed by hours and minutes may come next, so "2024-05-31T" and
  // "2024-05-31 10:00" fail.
  if (!read_char(text, pos, 'T') || !read_number(text, pos, 2, 0, 23) || !read_char(text, pos, ':') ||
      !read_number(text, pos, 2, 0, 59)) {
    return false;
  }
  if (read_char(text, pos, ':')) {
    // Seconds run to 60 to admit a leap second. A "." must be followed by at least one digit, and
    // any number of digits is accepted.
    if (!read_number(text, pos, 2, 0, 60)) return false;
    if (read_char(text, pos, '.')) {
      const size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == start) return false;
    }
  }
  // Accepts an end with no zone, or with "Z" and nothing after it; "…Zx" fails.
  if (pos == text.size() || read_char(text, pos, 'Z')) return pos == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  ++pos;
  // Offsets take the form ±HH:MM, e.g. "2024-05-31T10:30+02:00"; "+0200" fails.
  return read_number(text, pos, 2, 0, 23) && read_char(text, pos, ':') && read_number(text, pos, 2, 0, 59) &&
         pos == text.size();
}

}  // namespace murkwall::stats
