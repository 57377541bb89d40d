/*
 * Starts the program by passing arguments to run_entry, returning its result.
 */
#include "cli/entry.hpp"

int main(int argc, char** argv) { return murkwall::cli::run_entry(argc, argv); }
