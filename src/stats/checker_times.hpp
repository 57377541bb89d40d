#pragma once
// Recent checker times for `stats --config`: what the checker health file recorded of the runs that
// started each tool.
#include <string>

#include "checkers/health.hpp"

namespace murkwall::stats {

/// The section appended to the text report: an empty line, "CHECKER TIMES (seconds of recent
/// commit runs, oldest first)", then a header "CHECKER  TYPICAL  RECENT" and one line per checker
/// with recorded durations (by name): its median and its recent durations, one decimal each.
/// Empty when no checker has a recorded duration.
std::string render_checker_times(const checkers::HealthFile& health);

}  // namespace murkwall::stats
