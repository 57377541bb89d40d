#include "stats/rows.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace murkwall::stats {

namespace {

using nlohmann::json;

/// Reads member `key` into `out`; false when it has a type other than string or null.
bool read_string(const json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_line_number(const json& object, std::optional<uint32_t>& out) {
  const auto it = object.find("line");
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;  // negative, fractional or not a number at all
  const uint64_t value = it->get<uint64_t>();
  if (value > std::numeric_limits<uint32_t>::max()) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::optional<Row> parse_stats_row(std::string_view line) {
  auto parsed = util::parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& object = *parsed;
  // A finding a person's override let through was not stopped: it is no incident.
  if (const auto kind = object.find("kind"); kind != object.end() && *kind == "override") return std::nullopt;
  Row row;
  const bool ok = read_string(object, "ts", row.ts) && read_string(object, "rule", row.rule) &&
                  read_string(object, "project", row.project) && read_string(object, "model", row.model) &&
                  read_string(object, "severity", row.severity) && read_string(object, "engine", row.engine) &&
                  read_string(object, "category", row.category) && read_string(object, "file", row.file) &&
                  read_line_number(object, row.line);
  if (!ok) return std::nullopt;
  return row;
}

std::vector<Row> read_stats_rows(const std::filesystem::path& path) {
  std::vector<Row> rows;
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return rows;
  for (const std::string& raw : util::split(*text, '\n')) {
    const std::string_view line = util::trim(raw);
    if (line.empty()) continue;
    if (auto row = parse_stats_row(line)) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace murkwall::stats
