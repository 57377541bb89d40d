#include "checkers/project_layout.hpp"

#include <algorithm>

#include "git/git.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/tool.hpp"

namespace murkwall::checkers {

namespace {

// The directory part of a repository-relative path ("" for a file at the root).
std::string_view dir_of(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

// True when `dir` ("" = the root) holds `file`.
bool holds(std::string_view dir, std::string_view file) {
  if (dir.empty()) return true;
  return file.size() > dir.size() && file.starts_with(dir) && file[dir.size()] == '/';
}

size_t depth_of(std::string_view dir) {
  return dir.empty() ? 0 : static_cast<size_t>(std::count(dir.begin(), dir.end(), '/')) + 1;
}

}  // namespace

std::optional<fs::path> main_checkout(const fs::path& work_tree) {
  const auto common = git::git_stdout({"rev-parse", "--path-format=absolute", "--git-common-dir"}, work_tree);
  if (!common) return std::nullopt;
  const fs::path dir = fs::path(std::string(util::trim(*common))).lexically_normal();
  // The main checkout's git directory is its ".git"; a bare repository has no checkout.
  if (dir.filename() != ".git") return std::nullopt;
  const fs::path main = dir.parent_path();
  std::error_code ec;
  if (fs::equivalent(main, work_tree, ec) || ec) return std::nullopt;
  return main;
}

std::optional<fs::path> project_tool(const fs::path& work_tree, std::string_view name) {
  if (auto local = util::local_tool(work_tree, name)) return local;
  // Only a working tree without an install of its own asks git where the main checkout is.
  if (util::path_exists(work_tree / "node_modules")) return std::nullopt;
  if (auto main = main_checkout(work_tree)) return util::local_tool(*main, name);
  return std::nullopt;
}

std::optional<std::string> nearest_tsconfig(const fs::path& root, std::string_view file) {
  std::string_view dir = dir_of(file);
  while (true) {
    std::string candidate(dir);
    if (!candidate.empty()) candidate.push_back('/');
    candidate.append("tsconfig.json");
    if (util::is_file(util::join_path(root, candidate))) return candidate;
    if (dir.empty()) return std::nullopt;
    dir = dir_of(dir);
  }
}

bool is_typescript_source(std::string_view path) {
  for (const std::string_view ext : {".ts", ".tsx", ".mts", ".cts"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

std::vector<std::string> tsconfigs_for(const fs::path& root, const std::vector<std::string>& listed,
                                       const std::optional<std::vector<std::string>>& changed_files) {
  std::vector<std::string> chosen;
  const auto choose = [&](const std::string& tsconfig) {
    if (std::find(chosen.begin(), chosen.end(), tsconfig) == chosen.end()) chosen.push_back(tsconfig);
  };
  // Every gated file counts, not only TypeScript sources: a changed .js, .vue or .astro file
  // belongs to its package's program (or sits beside one that imports it), and the package's own
  // tsconfig is what can be affected. Checking every listed project for it instead costs a minute
  // in a monorepo of a hundred packages.
  std::vector<std::string> owners;
  if (changed_files) {
    for (const std::string& file : *changed_files) {
      const std::string* owner = nullptr;
      for (const std::string& tsconfig : listed) {
        if (!holds(dir_of(tsconfig), file)) continue;
        if (!owner || depth_of(dir_of(tsconfig)) > depth_of(dir_of(*owner))) owner = &tsconfig;
      }
      std::optional<std::string> nearest = nearest_tsconfig(root, file);
      if (nearest && (!owner || depth_of(dir_of(*nearest)) > depth_of(dir_of(*owner)))) {
        owners.push_back(*nearest);
      } else if (owner) {
        owners.push_back(*owner);
      }
    }
  }
  // Listed ones first, in list order, then the nearest ones found for files no listed one holds.
  // When no tsconfig holds any of the files, every listed one runs.
  if (owners.empty()) return listed;
  for (const std::string& tsconfig : listed) {
    if (std::find(owners.begin(), owners.end(), tsconfig) != owners.end()) choose(tsconfig);
  }
  for (const std::string& tsconfig : owners) choose(tsconfig);
  return chosen;
}

}  // namespace murkwall::checkers
