#pragma once
// Incident lines read back from a `stats.jsonl` log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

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

/// Hands the Rows of the log at `path` to `visit` in file order, one line at a time, so that a
/// large log is never held. A missing file has no rows; blank and malformed lines contribute
/// nothing. Errors (after which the rows already handed over must be disregarded): the log is a
/// symbolic link ("not a regular file (a symbolic link?)"), is no regular file, cannot be read
/// (the system's text), is over `maxFileBytes`, or is not UTF-8 text ("not UTF-8 text").
util::Status read_stats_log(const std::filesystem::path& path, const std::function<void(Row&&)>& visit);

/// The Rows of the log at `path` in file order; none at all when `read_stats_log` fails.
std::vector<Row> read_stats_rows(const std::filesystem::path& path);

}  // namespace murkwall::stats
