// Incident logs: every line of any log must read as a row or be skipped, and every table and
// JSON rendering of the rows must be produced (the JSON must be valid).
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "stats/dashboard.hpp"
#include "stats/rows.hpp"

using namespace murkwall::stats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  const auto path = murkwall::fuzz::scratch_dir() / "stats.jsonl";
  murkwall::fuzz::put_file(path, text);
  const std::vector<Row> rows = read_stats_rows(path);

  const std::optional<std::string> since = rows.empty() ? std::nullopt : rows.front().ts;
  (void)render_stats(rows, std::nullopt, since, false);
  for (const Dimension by : {Dimension::Rule, Dimension::Model, Dimension::Project, Dimension::Severity,
                             Dimension::Engine, Dimension::Category}) {
    (void)render_stats(rows, by, std::nullopt, false);
  }
  const std::string json_text = render_stats(rows, std::nullopt, std::nullopt, true);
  if (!nlohmann::json::accept(json_text)) std::abort();
  return 0;
}
