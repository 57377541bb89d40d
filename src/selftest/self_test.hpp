#pragma once
// The rule self-test: every regex rule against its canaries, the configured directories, the AST
// rules against the fixtures, and the checker report parsers against recorded tool output.
#include <filesystem>
#include <ostream>

#include "config/config.hpp"

namespace murkwall::selftest {

/// Runs every check in order and writes one "OK", "WARN", "FAIL" or "SKIP" line per check to `err`
/// (each followed by a line feed; no summary). Returns 1 when any FAIL line was written, else 0.
/// Nothing aborts it once the configuration has loaded. `engine_root` holds the engine's own
/// "rules/baseline/ast" (compared with the project's AST rules) and the checker output fixtures
/// under "rules/baseline/fixtures/checker-outputs".
int run_self_test(const config::ProjectConfig& config, const std::filesystem::path& engine_root, std::ostream& err);

}  // namespace murkwall::selftest
