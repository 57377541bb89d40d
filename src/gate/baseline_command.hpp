#pragma once
// The `baseline` command: snapshots, re-snapshots or prunes baseline.json.
#include <ostream>

#include "config/config.hpp"
#include "util/result.hpp"

namespace murkwall::gate {

/// Chooses the action: `prune` without `update` prunes; otherwise a missing file is written, an
/// existing one is re-snapshot with `update`, and refused without it. Write and update collect the
/// current violations of the whole tree (stage notices go to `err`). Result lines go to `out`;
/// the two refusals go to `err` and give status 2. Returns the exit status, or the system's error
/// text when the baseline cannot be written.
util::Result<int> baseline_command(const config::ProjectConfig& config, bool update, bool prune, std::ostream& out,
                                   std::ostream& err);

}  // namespace murkwall::gate
