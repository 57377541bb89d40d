#pragma once
// The `init` command: turns a project directory into a gated project in one step.
#include <filesystem>
#include <ostream>

#include "util/environment.hpp"

namespace murkwall::init {

/// Scaffolds (or migrates) "<project_dir>/.murkwall", installs the pre-commit hook, the skills and
/// the agent hooks for the user at `env.home` (from `env.engine_root`), prunes stale hooks from the project's own ".claude/settings.json",
/// and prints what it did with next steps. An existing `config.toml`, `suppressions.json` and
/// `depcruise.cjs` are never overwritten. Returns 0, or 1 after a "murkwall: init failed: ..." line
/// when a project file could not be written (files written before stay).
int run_init(const std::filesystem::path& project_dir, const util::Environment& env, std::ostream& out,
             std::ostream& err);

}  // namespace murkwall::init
