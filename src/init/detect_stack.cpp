#include "init/detect_stack.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "init/declared_layout.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::init {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

/// The program's own configuration directory, which `init` fills with fixture directories.
constexpr std::string_view kOwnConfigDir = ".murkwall";

/// Anything is there (links followed).
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

/// A directory that is not itself a symbolic link.
bool is_real_dir(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

/// A file name as "/"-separated text, invalid UTF-8 replaced.
std::string name_text(const fs::path& name) { return util::replace_all(util::utf8_lossy(name.native()), "\\", "/"); }

/// The relative text of a child of the directory whose relative text is `parent` ("" for the
/// project root itself).
std::string child_rel(const std::string& parent, const fs::path& name) {
  return parent.empty() ? name_text(name) : parent + "/" + name_text(name);
}

/// Calls `visit(entry_path, entry_name)` for each entry of `dir`; a read error ends the listing.
void list_dir(const fs::path& dir, const std::function<void(const fs::path&, const fs::path&)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    visit(it->path(), it->path().filename());
  }
}

void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

std::optional<json> read_json(const fs::path& path, bool with_comments) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  if (with_comments) return parse_jsonc(*text);
  json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

/// The workspace patterns of package.json and of pnpm-workspace.yaml, in that order.
std::vector<std::string> workspace_patterns(const fs::path& root) {
  std::vector<std::string> patterns;
  if (auto package = read_json(root / "package.json", false)) patterns = package_workspace_patterns(*package);
  if (auto yaml = util::read_file(root / "pnpm-workspace.yaml")) {
    for (std::string& p : pnpm_workspace_patterns(*yaml)) patterns.push_back(std::move(p));
  }
  return patterns;
}

std::vector<std::string> workspace_dirs(const fs::path& root) {
  std::vector<std::string> dirs;
  for (std::string pattern : workspace_patterns(root)) {
    pattern = util::replace_all(pattern, "\\", "/");
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (auto dir = normalise_relative(pattern); dir && !dir->empty()) dirs.push_back(*dir);
      continue;
    }
    // Only the text before the first "*" is used: every directory entry there is a workspace.
    const auto prefix = normalise_relative(pattern.substr(0, star));
    if (!prefix) continue;
    list_dir(root / *prefix, [&](const fs::path& entry, const fs::path& name) {
      if (is_real_dir(entry) && !is_skipped_dir(name_text(name))) dirs.push_back(child_rel(*prefix, name));
    });
  }
  sort_unique(dirs);
  return dirs;
}

/// Adds every directory named "src" two or more levels down from `dir`, looking `depth` levels deep.
void find_src_dirs(const fs::path& dir, const std::string& rel, int depth, std::set<std::string>& found) {
  if (!present(dir)) return;
  if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, "/src") == 0) found.insert(rel);
  if (depth == 0) return;
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    const std::string child = child_rel(rel, name);
    // The configuration directory holds fixture trees ("fixtures/src") that are not project code.
    if (child == kOwnConfigDir) return;
    if (is_real_dir(entry) && !is_skipped_dir(name_text(name))) find_src_dirs(entry, child, depth - 1, found);
  });
}

/// True for a root inside the program's own configuration directory.
bool inside_own_config_dir(std::string_view root) {
  while (root.substr(0, 2) == "./") root.remove_prefix(2);
  return root == kOwnConfigDir ||
         (root.size() > kOwnConfigDir.size() && root.substr(0, kOwnConfigDir.size()) == kOwnConfigDir &&
          root[kOwnConfigDir.size()] == '/');
}

/// True when a piece of `rel` names a test folder: tests are kept out of the source roots.
bool inside_test_dir(std::string_view rel) {
  for (const std::string& piece : util::split(rel, '/')) {
    if (std::find(std::begin(kTestDirNames), std::end(kTestDirNames), piece) != std::end(kTestDirNames)) return true;
  }
  return false;
}

bool is_tracked_file_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return std::find(std::begin(kTrackedExtensions), std::end(kTrackedExtensions), ext) != std::end(kTrackedExtensions);
}

/// True when some file below `dir` (outside skipped and test folders) has a tracked extension.
bool holds_source(const fs::path& dir, int depth = 8) {
  bool found = false;
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    if (found) return;
    const std::string text = name_text(name);
    if (is_real_dir(entry)) {
      if (depth > 0 && !is_skipped_dir(text) && !inside_test_dir(text)) found = holds_source(entry, depth - 1);
    } else if (is_tracked_file_name(text)) {
      found = true;
    }
  });
  return found;
}

/// What a project or workspace package declares or plainly holds: its source roots and the names of
/// its build output folders.
struct PackageLayout {
  std::set<std::string> roots;
  std::vector<std::string> outputs;  ///< folder names, not paths
};

std::string last_piece(const std::string& rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

/// The folders directly in `pkg` that hold source, for an `include` that covers the whole package
/// ("**/*.ts"): hidden, skipped, test and output folders left out.
void add_source_subdirs(const fs::path& root, const std::string& pkg, const std::vector<std::string>& outputs,
                        std::set<std::string>& roots) {
  list_dir(root / pkg, [&](const fs::path& entry, const fs::path& name) {
    const std::string text = name_text(name);
    if (!is_real_dir(entry) || text.starts_with(".") || is_skipped_dir(text) || inside_test_dir(text)) return;
    if (std::find(outputs.begin(), outputs.end(), text) != outputs.end()) return;
    if (holds_source(entry)) roots.insert(child_rel(pkg, name));
  });
}

/// The roots a package's tsconfig.json names: `include` and `files` folders, else `rootDir`.
void add_tsconfig_roots(const fs::path& root, const std::string& pkg, const TsconfigLayout& ts,
                        const std::vector<std::string>& outputs, std::set<std::string>& roots) {
  for (const IncludePrefix& inc : ts.includes) {
    if (inc.path.empty()) {
      if (inc.wildcard) add_source_subdirs(root, pkg, outputs, roots);
      continue;  // a file directly in the package names no folder
    }
    const std::string rel = child_rel(pkg, inc.path);
    if (is_real_dir(root / rel)) {
      roots.insert(rel);
    } else if (!inc.wildcard && inc.path.find('/') != std::string::npos && present(root / rel)) {
      roots.insert(child_rel(pkg, inc.path.substr(0, inc.path.rfind('/'))));  // a listed file's folder
    }
  }
  if (roots.empty() && ts.root_dir && !ts.root_dir->empty() && is_real_dir(root / child_rel(pkg, *ts.root_dir))) {
    roots.insert(child_rel(pkg, *ts.root_dir));
  }
}

/// The layout of the package in folder `pkg` ("" for the project itself). Roots, first that gives
/// any: what its tsconfig.json declares (`declared` off for a workspace root, whose tsconfig names
/// tooling rather than code), `guess` (the "src" folders), the folders its package.json entry
/// points name, then a "source" or "lib" folder that holds source (these two only with `fallbacks`:
/// a workspace root whose packages gave roots has none of its own).
PackageLayout package_layout(const fs::path& root, const std::string& pkg, bool declared,
                             const std::function<void(std::set<std::string>&)>& guess, bool fallbacks = true) {
  PackageLayout layout;
  TsconfigLayout ts;
  if (auto doc = read_json(root / pkg / "tsconfig.json", true)) ts = tsconfig_layout(*doc);
  // The folder the build writes into ("build" for "build/lib").
  if (ts.out_dir && !ts.out_dir->empty()) layout.outputs.push_back(ts.out_dir->substr(0, ts.out_dir->find('/')));
  if (declared) add_tsconfig_roots(root, pkg, ts, layout.outputs, layout.roots);
  if (layout.roots.empty()) guess(layout.roots);

  std::vector<std::string> entry_dirs;
  if (auto package = read_json(root / pkg / "package.json", false)) entry_dirs = package_entry_dirs(*package);
  for (const std::string& dir : entry_dirs) {
    const std::string rel = child_rel(pkg, dir);
    const bool output = std::find(layout.outputs.begin(), layout.outputs.end(), dir) != layout.outputs.end();
    if (fallbacks && layout.roots.empty() && !output && !is_skipped_dir(dir) && is_real_dir(root / rel) && holds_source(root / rel)) {
      layout.roots.insert(rel);
    } else if (!layout.roots.contains(rel) && !output) {
      layout.outputs.push_back(dir);  // what the entry points load is what the build wrote
    }
  }
  for (const char* name : {"source", "lib"}) {
    if (!fallbacks || !layout.roots.empty()) break;
    const std::string rel = child_rel(pkg, name);
    if (is_real_dir(root / rel) && holds_source(root / rel)) layout.roots.insert(rel);
  }
  return layout;
}

void detect_roots(const fs::path& root, DetectedStack& stack, std::vector<std::string>& outputs) {
  std::set<std::string> found;
  const auto merge = [&](PackageLayout layout) {
    found.insert(layout.roots.begin(), layout.roots.end());
    outputs.insert(outputs.end(), layout.outputs.begin(), layout.outputs.end());
  };
  const std::vector<std::string> workspaces = workspace_dirs(root);
  for (const std::string& ws : workspaces) {
    merge(package_layout(root, ws, true, [&](std::set<std::string>& roots) {
      if (present(root / ws / "src")) roots.insert(ws + "/src");
    }));
  }
  // The project itself: its declaration (not for a workspace root), else the "src" search.
  merge(package_layout(root, "", workspaces.empty(), [&](std::set<std::string>& roots) {
    if (present(root / "src")) roots.insert("src");
    find_src_dirs(root, "", 3, roots);
    for (const char* base : {"apps", "packages", "workers"}) find_src_dirs(root / base, base, 2, roots);
  }, found.empty()));

  for (const std::string& r : found) {
    if (!inside_own_config_dir(r) && !inside_test_dir(r)) stack.roots.push_back(r);
  }
  if (stack.roots.empty()) {
    stack.roots = {"src"};
    stack.roots_defaulted = true;
  }
}

/// Counts the tracked extensions of every non-directory entry below `dir` and collects the names
/// of the folders there.
void walk_root(const fs::path& dir, std::array<size_t, std::size(kTrackedExtensions)>& counts,
               std::set<std::string>& dir_names) {
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    const std::string text = name_text(name);
    if (is_real_dir(entry)) {
      dir_names.insert(text);
      if (!is_skipped_dir(text) && text != "tests") walk_root(entry, counts, dir_names);
      return;
    }
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return;
    const std::string_view ext = std::string_view(text).substr(dot);
    for (size_t i = 0; i < std::size(kTrackedExtensions); ++i) {
      if (kTrackedExtensions[i] == ext) ++counts[i];
    }
  });
}

/// Extensions present under the roots, and skipDirs: the fixed names, the build folders present in
/// the project, then the output folders the project names, unless a folder of that name holds
/// source under a root (skipDirs match a name anywhere).
void detect_exts_and_skip_dirs(const fs::path& root, const std::vector<std::string>& outputs, DetectedStack& stack) {
  std::array<size_t, std::size(kTrackedExtensions)> counts{};
  std::set<std::string> dir_names;
  for (const std::string& r : stack.roots) walk_root(root / r, counts, dir_names);
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) stack.exts.emplace_back(kTrackedExtensions[i]);
  }
  if (stack.exts.empty()) stack.exts = {".ts", ".tsx", ".astro"};

  stack.skip_dirs = {"node_modules", "dist", "tests", ".worktrees"};
  const auto add = [&](const std::string& name) {
    if (std::find(stack.skip_dirs.begin(), stack.skip_dirs.end(), name) == stack.skip_dirs.end())
      stack.skip_dirs.push_back(name);
  };
  for (const char* name : {".next", ".open-next", ".astro", "build", ".turbo", "coverage"}) {
    if (present(root / name)) add(name);
  }
  for (const std::string& name : outputs) {
    const bool is_a_root = std::any_of(stack.roots.begin(), stack.roots.end(),
                                       [&](const std::string& r) { return last_piece(r) == name; });
    if (!name.empty() && !dir_names.contains(name) && !is_a_root) add(name);
  }
}

void detect_checkers(const fs::path& root, DetectedStack& stack) {
  const auto tool = [&](const char* name) { return present(root / "node_modules" / ".bin" / name); };
  json checkers = json::object();
  // In a workspace monorepo each package's own tsconfig is what checks its sources (the root one
  // often covers only configuration files): tsc is told of them all.
  json projects = json::array();
  for (const std::string& ws : workspace_dirs(root)) {
    if (util::is_file(root / ws / "tsconfig.json")) projects.push_back(ws + "/tsconfig.json");
  }
  if ((present(root / "tsconfig.json") || !projects.empty()) && tool("tsc")) {
    checkers["tsc"] = projects.empty() ? json(true) : json{{"projects", std::move(projects)}};
  }
  if (tool("knip")) checkers["knip"] = true;
  if (tool("jscpd")) checkers["jscpd"] = json{{"minTokens", 50}};
  if (tool("depcruise")) checkers["depcruise"] = true;
  if (tool("type-coverage")) checkers["type-coverage"] = true;
  checkers["diff-shape"] = json{{"maxDirs", 5}};
  stack.checkers = std::make_shared<const json>(std::move(checkers));
}

void find_claude_md(const fs::path& dir, const std::string& rel, int depth, std::vector<std::string>& found) {
  if (!present(dir)) return;
  if (present(dir / "CLAUDE.md")) found.push_back(child_rel(rel, "CLAUDE.md"));
  if (depth == 0) return;
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    if (is_real_dir(entry) && !is_skipped_dir(name_text(name))) {
      find_claude_md(entry, child_rel(rel, name), depth - 1, found);
    }
  });
}

/// Every non-directory entry below `dir` (no skip set, links not followed).
void list_files(const fs::path& dir, const std::string& rel, std::vector<std::string>& found) {
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    const std::string child = child_rel(rel, name);
    if (is_real_dir(entry)) {
      list_files(entry, child, found);
    } else {
      found.push_back(child);
    }
  });
}

void detect_convention_sources(const fs::path& root, ConventionSources& sources) {
  find_claude_md(root, "", 3, sources.claude_md);
  list_files(root / ".claude/skills", ".claude/skills", sources.skills);
  list_files(root / ".claude/agents", ".claude/agents", sources.agents);
  list_files(root / ".claude/commands", ".claude/commands", sources.commands);
  for (const char* name : {".cursorrules", ".windsurfrules", ".clinerules"}) {
    if (present(root / name)) sources.editor_rules.emplace_back(name);
  }
  for (const char* name : {".project_knowledge.md", "AGENTS.md"}) {
    if (present(root / name)) sources.knowledge_docs.emplace_back(name);
  }
  for (auto* list : {&sources.claude_md, &sources.skills, &sources.agents, &sources.commands, &sources.editor_rules,
                     &sources.knowledge_docs}) {
    sort_unique(*list);
  }
}

}  // namespace

std::vector<std::string> DetectedStack::checker_names() const {
  std::vector<std::string> names;
  if (checkers) {
    for (const auto& [name, value] : checkers->items()) names.push_back(name);
  }
  return names;
}

bool is_skipped_dir(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {"dist", ".next", ".astro", ".open-next", ".worktrees", "node_modules"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

DetectedStack detect_stack(const fs::path& project_root) {
  DetectedStack stack;
  std::vector<std::string> outputs;
  detect_roots(project_root, stack, outputs);
  detect_exts_and_skip_dirs(project_root, outputs, stack);
  stack.test_files.assign(std::begin(kTestFileGlobs), std::end(kTestFileGlobs));
  detect_checkers(project_root, stack);
  detect_convention_sources(project_root, stack.convention_sources);
  return stack;
}

}  // namespace murkwall::init
