/*
 * Builds the checker-times section from the health file. A first pass sizes the name column over
 * checkers that have a typical duration; a second writes the heading once, then one line per such
 * checker.
 */
#include "stats/checker_times.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace murkwall::stats {

std::string render_checker_times(const checkers::HealthFile& health) {
  size_t width = std::string_view("CHECKER").size();
  for (const auto& [name, entry] : health.checkers) {
    if (checkers::typical_duration(entry)) width = std::max(width, name.size());
  }
  std::string text;
  for (const auto& [name, entry] : health.checkers) {
    const auto typical = checkers::typical_duration(entry);
    if (!typical) continue;
    if (text.empty()) {
      text = fmt::format("\n\nCHECKER TIMES (seconds of recent commit runs, oldest first)\n{:<{}}  TYPICAL  RECENT", "CHECKER",
                         width);
    }
    std::string recent;
    // Recent durations are joined by single spaces, e.g. 3.14 and 2 give "3.1 2.0".
    for (const double d : entry.recent_durations_seconds) recent.append(recent.empty() ? "" : " ").append(fmt::format("{:.1f}", d));
    text.append(fmt::format("\n{:<{}}  {:>7.1f}  {}", name, width, *typical, recent));
  }
  return text;
}

}  // namespace murkwall::stats
