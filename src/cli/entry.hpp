#pragma once
#include <ostream>

#include "cli/dispatch.hpp"
#include "util/environment.hpp"

namespace murkwall::cli {

/// Runs the command line `args` (program name included) in `env`: dispatches, flushes `out`, and
/// prints an error text on `err` with the "murkwall: " prefix when needed. Returns the exit status:
/// the command's, or 1 after an error text.
int run_command_line(const Args& args, const util::Environment& env, std::ostream& out, std::ostream& err);

/// The process entry: builds the argument list and the environment record, runs the command line on
/// the standard streams, and returns the exit status.
int run_entry(int argc, char** argv);

}  // namespace murkwall::cli
