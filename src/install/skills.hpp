#pragma once
// Copies the engine's agent skills into the user's agent configuration.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace murkwall::install {

enum class SkillStatus { Skipped, Installed, Updated };

/// "skipped", "installed" or "updated".
const char* skill_status_word(SkillStatus status);

struct SkillResult {
  std::string name;
  SkillStatus status = SkillStatus::Installed;
};

/// Installs every skill directory of `source` into `dest`. Existing skills are skipped unless
/// `force`, which copies over them (files only in the installed copy remain). The first file-system
/// error ends the installation with its "io: " error; what was copied stays.
util::Result<std::vector<SkillResult>> install_skills(const std::filesystem::path& source,
                                                      const std::filesystem::path& dest, bool force);

/// Where the skills of the user at `home` go: `home` joined with ".claude/skills".
std::filesystem::path skills_destination(const std::filesystem::path& home);

}  // namespace murkwall::install
