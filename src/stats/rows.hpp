#pragma once
// Incident lines read back from a `stats.jsonl` log.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::stats {

/// One incident as read back. Every member is optional (a JSON null counts as absent); members of
/// the record not listed here are ignored.
struct Row {
  std::optional<std::string> ts;
  std::optional<std::string> rule;
  std::optional<std::string> project;
  std::optional<std::string> model;
  std::optional<std::string> severity;
  std::optional<std::string> engine;
  std::optional<std::string> category;
  std::optional<std::string> file;
  std::optional<uint32_t> line;
};

/// One log line as a Row: nothing when it is not a JSON object, repeats a key, or has a member of
/// the wrong type (a number for "rule", a negative or fractional "line", ...).
std::optional<Row> parse_stats_row(std::string_view line);

/// The Rows of the log at `path` in file order. Never fails: a missing file, one that is not UTF-8
/// text, and every blank or malformed line contribute nothing.
std::vector<Row> read_stats_rows(const std::filesystem::path& path);

}  // namespace murkwall::stats
