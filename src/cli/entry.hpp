#pragma once

namespace murkwall::cli {

/// The process entry: builds the argument list and home directory, dispatches, prints an error
/// message with the "murkwall: " prefix when needed, and returns the exit status.
int run_entry(int argc, char** argv);

}  // namespace murkwall::cli
