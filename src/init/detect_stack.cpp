#include "init/detect_stack.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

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

/// Drops every "/" that directly follows another "/".
std::string collapse_slashes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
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

/// The string elements of a JSON array (nothing for any other value).
std::vector<std::string> string_elements(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const json& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> workspace_patterns(const fs::path& root) {
  auto text = util::read_file(root / "package.json");
  if (!text) return {};
  const json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {};
  const auto ws = doc.find("workspaces");
  if (ws == doc.end()) return {};
  if (ws->is_array()) return string_elements(*ws);
  if (ws->is_object()) {
    const auto packages = ws->find("packages");
    if (packages != ws->end()) return string_elements(*packages);
  }
  return {};
}

std::vector<std::string> workspace_dirs(const fs::path& root) {
  std::vector<std::string> dirs;
  for (std::string pattern : workspace_patterns(root)) {
    pattern = util::replace_all(pattern, "\\", "/");
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
      dirs.push_back(pattern);
      continue;
    }
    // Only the text before the first "*" is used: every directory entry there is a workspace.
    const std::string prefix = pattern.substr(0, star);
    list_dir(root / prefix, [&](const fs::path& entry, const fs::path& name) {
      if (is_real_dir(entry) && !is_skipped_dir(name_text(name))) {
        dirs.push_back(collapse_slashes(prefix + name_text(name)));
      }
    });
  }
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

void detect_roots(const fs::path& root, DetectedStack& stack) {
  std::set<std::string> found;
  for (const std::string& ws : workspace_dirs(root)) {
    const std::string candidate = collapse_slashes(ws + "/src");
    if (present(root / candidate)) found.insert(candidate);
  }
  if (present(root / "src")) found.insert("src");
  find_src_dirs(root, "", 3, found);
  for (const char* base : {"apps", "packages", "workers"}) find_src_dirs(root / base, base, 2, found);

  for (const std::string& r : found) {
    if (!inside_own_config_dir(r)) stack.roots.push_back(r);
  }
  if (stack.roots.empty()) {
    stack.roots = {"src"};
    stack.roots_defaulted = true;
  }
}

/// Counts the tracked extensions of every non-directory entry below `dir`.
void count_extensions(const fs::path& dir, std::array<size_t, std::size(kTrackedExtensions)>& counts) {
  list_dir(dir, [&](const fs::path& entry, const fs::path& name) {
    const std::string text = name_text(name);
    if (is_real_dir(entry)) {
      if (!is_skipped_dir(text) && text != "tests") count_extensions(entry, counts);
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

void detect_exts(const fs::path& root, DetectedStack& stack) {
  std::array<size_t, std::size(kTrackedExtensions)> counts{};
  for (const std::string& r : stack.roots) count_extensions(root / r, counts);
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) stack.exts.emplace_back(kTrackedExtensions[i]);
  }
  if (stack.exts.empty()) stack.exts = {".ts", ".tsx", ".astro"};
}

void detect_skip_dirs(const fs::path& root, DetectedStack& stack) {
  stack.skip_dirs = {"node_modules", "dist", "tests", ".worktrees"};
  for (const char* name : {".next", ".open-next", ".astro", "build", ".turbo", "coverage"}) {
    if (present(root / name) && std::find(stack.skip_dirs.begin(), stack.skip_dirs.end(), name) == stack.skip_dirs.end())
      stack.skip_dirs.emplace_back(name);
  }
}

void detect_checkers(const fs::path& root, DetectedStack& stack) {
  const auto tool = [&](const char* name) { return present(root / "node_modules" / ".bin" / name); };
  json checkers = json::object();
  if (present(root / "tsconfig.json") && tool("tsc")) checkers["tsc"] = true;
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
  detect_roots(project_root, stack);
  detect_exts(project_root, stack);
  detect_skip_dirs(project_root, stack);
  detect_checkers(project_root, stack);
  detect_convention_sources(project_root, stack.convention_sources);
  return stack;
}

}  // namespace murkwall::init
