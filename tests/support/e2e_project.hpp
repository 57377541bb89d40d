#pragma once
// What the end-to-end tests share: the built executable, the paths around it, and a committed
// project for it to gate. For the e2e target only (it names the build's MURKWALL_EXE).
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace murkwall::testing {

/// The built executable.
inline const std::string kExe = MURKWALL_EXE;
/// The build's engine root: the directory that holds the executable.
inline const std::filesystem::path kEngineRoot = std::filesystem::path(kExe).parent_path();
/// The project's configuration file, relative to its root.
inline const std::string kConfig = ".murkwall/config.toml";
/// A source file that no rule objects to.
inline const std::string kClean = "export const answer = 42;\n";

/// Files of a project: (path relative to its root, content).
using ProjectFiles = std::vector<std::pair<std::string, std::string>>;

/// Makes `root` (created when missing) a git repository that holds `config` as `kConfig` and
/// `files` (by default "src/ok.ts" holding `kClean`), everything added and committed as "start".
inline void commit_project(const std::filesystem::path& root, std::string_view config,
                           const ProjectFiles& files = {{"src/ok.ts", kClean}}) {
  std::filesystem::create_directories(root);
  git(root, {"init", "-q"});
  const auto write = [&](const std::string& rel, std::string_view text) {
    const auto full = root / rel;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << text;
  };
  write(kConfig, config);
  for (const auto& [rel, text] : files) write(rel, text);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "start"});
}

}  // namespace murkwall::testing
