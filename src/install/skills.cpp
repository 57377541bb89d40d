/*
 * Copies each subdirectory of a source folder into a destination folder as one skill, and reports
 * per skill whether it was skipped, installed or updated. install_skills lists the source's direct
 * entries and keeps only real directories. For each, it checks whether the target exists and
 * whether force is set, then calls create_dirs and copy_skill. copy_skill walks the skill tree,
 * recreating directories and copying files over existing ones. A failed listing, mkdir or copy
 * stops everything with an io error, and whatever was already copied stays.
 */
#include "install/skills.hpp"

#include <fmt/format.h>

#include "install/setup_error.hpp"
#include "util/fs.hpp"

namespace murkwall::install {

namespace fs = std::filesystem;
using util::path_text;

const char* skill_status_word(SkillStatus status) {
  switch (status) {
    case SkillStatus::Skipped: return "skipped";
    case SkillStatus::Installed: return "installed";
    case SkillStatus::Updated: return "updated";
  }
  // Reached only for a value outside the three enumerators, since the switch returns for each of
  // them.
  return "installed";
}

fs::path skills_destination(const fs::path& home) { return home / ".claude" / "skills"; }

namespace {

util::Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(fmt::format("mkdir {}: {}", path_text(dir), ec.message()));
  return util::ok_status();
}

// Copies one skill directory into `target`, walking without following symbolic links.
util::Status copy_skill(const fs::path& skill, const fs::path& target) {
  std::error_code ec;
  fs::recursive_directory_iterator it(skill, fs::directory_options::none, ec);
  if (ec) return io_error(fmt::format("walk {}: {}", path_text(skill), ec.message()));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return io_error(fmt::format("walk {}: {}", path_text(skill), ec.message()));
    const fs::path& src = it->path();
    // Gives the path under the skill root, for example skill "/s/a" and src "/s/a/x/f" give "x/f";
    // empty means no such relative path exists.
    const fs::path rel = src.lexically_relative(skill);
    if (rel.empty()) {
      return io_error(fmt::format("strip_prefix {}: prefix not found", path_text(skill)));
    }
    const fs::path dst = target / rel;
    const bool is_dir = it->is_directory(ec) && !it->is_symlink(ec);
    if (is_dir) {
      MURKWALL_TRY(create_dirs(dst));
      continue;
    }
    MURKWALL_TRY(create_dirs(dst.parent_path()));
    // A link inside a skill is copied as what it points to.
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return io_error(fmt::format("copy {} -> {}: {}", path_text(src), path_text(dst), ec.message()));
    }
  }
  // increment reports a failure through ec and ends the loop, so ec is checked once more after it.
  if (ec) return io_error(fmt::format("walk {}: {}", path_text(skill), ec.message()));
  return util::ok_status();
}

}  // namespace

util::Result<std::vector<SkillResult>> install_skills(const fs::path& source, const fs::path& dest, bool force) {
  std::vector<SkillResult> results;
  // A missing or non-directory source installs nothing and succeeds with an empty list.
  if (!util::is_dir(source)) return results;
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return io_error(fmt::format("read_dir {}: {}", path_text(source), ec.message()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return io_error(fmt::format("read_dir entry {}: {}", path_text(source), ec.message()));
    const fs::directory_entry& entry = *it;
    // Plain files and links (even to directories) are not skills.
    std::error_code type_ec;
    const fs::file_status st = entry.symlink_status(type_ec);
    if (type_ec) {
      return io_error(fmt::format("read_dir entry {}: {}", path_text(source), type_ec.message()));
    }
    if (!fs::is_directory(st)) continue;

    const std::string name = path_text(entry.path().filename());
    const fs::path target = dest / entry.path().filename();
    // A dangling link fails path_exists, but symlink_status still sees it, so it counts as an
    // existing target.
    const bool existed = util::path_exists(target) || fs::is_symlink(fs::symlink_status(target, type_ec));
    if (existed && !force) {
      results.push_back({name, SkillStatus::Skipped});
      continue;
    }
    MURKWALL_TRY(create_dirs(target));
    MURKWALL_TRY(copy_skill(entry.path(), target));
    // Only force with an existing target is Updated; force=true with existed=false gives
    // Installed.
    results.push_back({name, force && existed ? SkillStatus::Updated : SkillStatus::Installed});
  }
  if (ec) return io_error(fmt::format("read_dir entry {}: {}", path_text(source), ec.message()));
  return results;
}

}  // namespace murkwall::install
