#include "install/hook_managers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "install/hooks.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::install {

namespace fs = std::filesystem;

const std::vector<std::string> kGatedHooks = {"pre-commit", "pre-merge-commit"};

// Run by `sh -c` from the work-tree root (both managers start their commands there). No braces:
// lefthook reads `{name}` as one of its templates.
const std::string_view kManagedCommand =
    "e=$MURKWALL_BIN; "
    "if [ -z \"$e\" ] && [ -f node_modules/.bin/murkwall ] && [ -x node_modules/.bin/murkwall ]; then "
    "e=node_modules/.bin/murkwall; fi; "
    "if [ -z \"$e\" ]; then e=$(command -v murkwall) || e=; fi; "
    "if [ -z \"$e\" ]; then echo \"murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) "
    "\xE2\x80\x94 commit BLOCKED\" >&2; exit 1; fi; "
    "if [ ! -f .murkwall/config.toml ]; then echo \"murkwall: $PWD/.murkwall/config.toml not found (run: murkwall "
    "init) \xE2\x80\x94 commit BLOCKED\" >&2; exit 1; fi; "
    "exec \"$e\" --staged --config \"$PWD/.murkwall/config.toml\"";

namespace {

constexpr std::string_view kBegin = "# murkwall-hook v1 BEGIN";
constexpr std::string_view kEnd = "# murkwall-hook v1 END";

const char* const kLefthookYaml[] = {"lefthook.yml",  ".lefthook.yml",         "lefthook.yaml",
                                     ".lefthook.yaml", ".config/lefthook.yml", ".config/lefthook.yaml"};
const char* const kLefthookOther[] = {"lefthook.toml", ".lefthook.toml", "lefthook.json",
                                      ".lefthook.json", "lefthook.jsonc", ".lefthook.jsonc"};
// In the order simple-git-hooks looks for them, before the `simple-git-hooks` entry of package.json.
const char* const kSimpleGitHooksFiles[] = {".simple-git-hooks.cjs", ".simple-git-hooks.js", ".simple-git-hooks.mjs",
                                            "simple-git-hooks.cjs",  "simple-git-hooks.js",  "simple-git-hooks.mjs",
                                            ".simple-git-hooks.json", "simple-git-hooks.json"};
constexpr const char* kSimpleGitHooksKey = "simple-git-hooks";

std::string spaces(size_t n) { return std::string(n, ' '); }

/// `text` as a single-quoted YAML scalar.
std::string yaml_quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(util::replace_all(text, "'", "''"));
  quoted.push_back('\'');
  return quoted;
}

// --- A small reader of block-style YAML lines: enough to find a top-level key, the extent of its
// value and the indentation its entries use. Anything it does not follow is refused, not guessed.

struct Lines {
  std::vector<std::string> lines;  ///< the text split at "\n" (a final "" when it ends with "\n")
};

Lines lines_of(const std::string& text) { return Lines{util::split(text, '\n')}; }

bool is_content(const std::string& line) {
  const std::string_view t = util::trim(line);
  return !t.empty() && t.front() != '#';
}

/// The number of leading spaces (the whole length for a line of spaces).
size_t indent_of(const std::string& line) {
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

/// Whether `line` is `key:` alone (spaces and a comment may follow): a key whose value is the
/// block below it.
bool plain_key_line(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") return false;
  const std::string_view rest = util::trim(line.substr(key.size() + 1));
  return rest.empty() || rest.front() == '#';
}

/// Refuses what the line reader cannot follow: tabs in indentation, several documents, flow style
/// at the top.
util::Status check_shape(const Lines& y) {
  bool seen_content = false;
  for (const std::string& line : y.lines) {
    if (indent_of(line) < line.size() && line[indent_of(line)] == '\t') return util::make_error("tab indentation");
    if (line.rfind("---", 0) == 0 || line.rfind("...", 0) == 0) {
      if (seen_content) return util::make_error("several YAML documents");
      continue;
    }
    if (!is_content(line)) continue;
    if (!seen_content && (line[0] == '{' || line[0] == '[')) return util::make_error("flow-style YAML");
    seen_content = true;
  }
  return util::Unit{};
}

/// The line of the top-level `key:` that holds a block value, or nothing when the key is absent.
/// An error when the key is there in a form the reader does not edit (inline value, quoted key).
util::Result<std::optional<size_t>> find_top_key(const Lines& y, std::string_view key) {
  for (size_t i = 0; i < y.lines.size(); ++i) {
    const std::string& line = y.lines[i];
    if (plain_key_line(line, key)) return std::optional<size_t>{i};
    const bool quoted = line.rfind(fmt::format("\"{}\"", key), 0) == 0 || line.rfind(fmt::format("'{}'", key), 0) == 0;
    if (quoted || (line.rfind(fmt::format("{}:", key), 0) == 0))
      return util::make_error(fmt::format("`{}` is not a plain block mapping key", key));
  }
  return std::optional<size_t>{};
}

/// One past the last line of the value under line `start` (indented `ind`): the first later
/// content line indented no deeper, except a list item ("- ") at `ind` when `items_at_ind`.
size_t block_end(const Lines& y, size_t start, size_t ind, bool items_at_ind) {
  for (size_t i = start + 1; i < y.lines.size(); ++i) {
    const std::string& line = y.lines[i];
    if (!is_content(line)) continue;
    const size_t at = indent_of(line);
    if (at > ind) continue;
    if (items_at_ind && at == ind && line.compare(at, 1, "-") == 0) continue;
    return i;
  }
  return y.lines.size();
}

/// The first content line in (start, end), if any.
std::optional<size_t> first_content(const Lines& y, size_t start, size_t end) {
  for (size_t i = start + 1; i < end; ++i)
    if (is_content(y.lines[i])) return i;
  return std::nullopt;
}

/// The line after the last content line in [start, end): where an entry is appended to a value.
size_t after_last_content(const Lines& y, size_t start, size_t end) {
  size_t at = start + 1;
  for (size_t i = start; i < end; ++i)
    if (is_content(y.lines[i])) at = i + 1;
  return at;
}

std::string rejoin(Lines& y, size_t at, const std::vector<std::string>& inserted) {
  y.lines.insert(y.lines.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
  return util::join(y.lines, "\n");
}

/// `text` ending in exactly one "\n" (nothing when empty), ready for lines to be appended.
std::string with_final_newline(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? text : text + "\n";
}

// --- lefthook

std::vector<std::string> lefthook_command(size_t ind) {
  return {spaces(ind) + std::string(kBegin), spaces(ind) + "murkwall:",
          spaces(ind + 2) + "run: " + yaml_quoted(kManagedCommand), spaces(ind) + std::string(kEnd)};
}

std::vector<std::string> lefthook_section(const std::string& hook) {
  std::vector<std::string> out = {hook + ":", "  commands:"};
  for (std::string& line : lefthook_command(4)) out.push_back(std::move(line));
  return out;
}

/// `y` with the command added under `hook`; the text, or an error reason.
util::Result<std::string> lefthook_add(Lines y, const std::string& hook) {
  MURKWALL_TRY_ASSIGN(const std::optional<size_t> key, find_top_key(y, hook));
  if (!key) {
    std::string text = with_final_newline(util::join(y.lines, "\n"));
    if (!text.empty()) text += "\n";
    return text + util::join(lefthook_section(hook), "\n") + "\n";
  }
  const size_t end = block_end(y, *key, 0, false);
  const std::optional<size_t> first = first_content(y, *key, end);
  const size_t child = first ? indent_of(y.lines[*first]) : 2;
  for (size_t i = *key + 1; i < end; ++i) {
    const std::string& line = y.lines[i];
    if (!is_content(line) || indent_of(line) != child) continue;
    const std::string_view entry = std::string_view(line).substr(child);
    if (entry.rfind("commands:", 0) != 0) continue;
    if (!plain_key_line(entry, "commands"))
      return util::make_error(fmt::format("`{}.commands` is not a block mapping", hook));
    const size_t cend = block_end(y, i, child, false);
    const std::optional<size_t> cmd = first_content(y, i, cend);
    const size_t cmd_ind = cmd ? indent_of(y.lines[*cmd]) : child + 2;
    for (size_t j = i + 1; j < cend; ++j)
      if (indent_of(y.lines[j]) == cmd_ind && plain_key_line(std::string_view(y.lines[j]).substr(cmd_ind), "murkwall"))
        return util::join(y.lines, "\n");  // the user's own murkwall command stays as it is
    return rejoin(y, i + 1, lefthook_command(cmd_ind));
  }
  std::vector<std::string> added = {spaces(child) + "commands:"};
  for (std::string& line : lefthook_command(child + 2)) added.push_back(std::move(line));
  return rejoin(y, after_last_content(y, *key, end), added);
}

// --- pre-commit

std::vector<std::string> precommit_entry(size_t ind) {
  const std::string p = spaces(ind);
  return {p + std::string(kBegin),
          p + "- repo: local",
          p + "  hooks:",
          p + "  - id: murkwall",
          p + "    name: murkwall commit gate",
          p + "    entry: sh",
          p + "    args: ['-c', " + yaml_quoted(kManagedCommand) + "]",
          p + "    language: system",
          p + "    pass_filenames: false",
          p + "    always_run: true",
          p + std::string(kEnd)};
}

bool names_murkwall_hook(const Lines& y) {
  for (const std::string& line : y.lines) {
    std::string_view t = util::trim(line);
    if (t.rfind("- ", 0) == 0) t = util::trim(t.substr(2));
    if (t.rfind("id:", 0) != 0) continue;
    std::string_view id = util::trim(t.substr(3));
    if (const size_t hash = id.find(" #"); hash != std::string_view::npos) id = util::trim(id.substr(0, hash));
    if (id == "murkwall" || id == "\"murkwall\"" || id == "'murkwall'") return true;
  }
  return false;
}

// --- simple-git-hooks

using ordered_json = nlohmann::ordered_json;

/// Whether the package.json at `path` has a `simple-git-hooks` entry.
bool names_simple_git_hooks(const fs::path& path) {
  const auto text = util::read_file(path);
  if (!text) return false;
  try {
    const ordered_json package = ordered_json::parse(*text);
    return package.is_object() && package.contains(kSimpleGitHooksKey);
  } catch (const nlohmann::json::exception&) {
    return false;  // a package.json that is not JSON configures nothing
  }
}

/// How a JSON file is laid out: its indentation (the first indented line's; -1 for none, one line)
/// and whether it ends with a line feed.
struct JsonLayout {
  int indent = -1;
  char indent_char = ' ';
  bool final_newline = false;
};

JsonLayout layout_of(std::string_view text) {
  JsonLayout layout;
  layout.final_newline = text.ends_with('\n');
  const size_t line = text.find('\n');
  if (line == std::string_view::npos || line + 1 >= text.size()) return layout;
  const char c = text[line + 1];
  if (c != ' ' && c != '\t') return layout;
  size_t n = 0;
  while (line + 1 + n < text.size() && text[line + 1 + n] == c) ++n;
  layout.indent = static_cast<int>(n);
  layout.indent_char = c;
  return layout;
}

std::string dump_as(const ordered_json& doc, const JsonLayout& layout) {
  std::string out = doc.dump(layout.indent, layout.indent_char, false, nlohmann::json::error_handler_t::strict);
  if (layout.final_newline) out.push_back('\n');
  return out;
}

}  // namespace

const char* hook_manager_word(HookManager manager) {
  switch (manager) {
    case HookManager::Git: return "git";
    case HookManager::Husky: return "husky";
    case HookManager::Lefthook: return "lefthook";
    case HookManager::PreCommit: return "pre-commit";
    case HookManager::SimpleGitHooks: return "simple-git-hooks";
  }
  return "git";
}

bool generated_by(HookManager manager, std::string_view hook_text) {
  switch (manager) {
    case HookManager::Lefthook: return hook_text.find("call_lefthook") != std::string_view::npos;
    case HookManager::PreCommit: return hook_text.find("File generated by pre-commit") != std::string_view::npos;
    case HookManager::SimpleGitHooks: return hook_text.find("SKIP_SIMPLE_GIT_HOOKS") != std::string_view::npos;
    case HookManager::Husky:
    case HookManager::Git: return false;
  }
  return false;
}

ManagerSetup detect_hook_manager(const fs::path& hooks_dir, const fs::path& work_tree) {
  if (hooks_dir.filename() == "_" && util::is_file(hooks_dir / "h"))
    return ManagerSetup{HookManager::Husky, hooks_dir.parent_path(), true};
  std::string hook_text;
  if (auto text = util::read_file(hooks_dir / "pre-commit")) hook_text = std::move(*text);
  if (!work_tree.empty()) {
    for (const char* name : kLefthookYaml)
      if (util::is_file(work_tree / name)) return ManagerSetup{HookManager::Lefthook, work_tree / name, true};
    for (const char* name : kLefthookOther)
      if (util::is_file(work_tree / name)) return ManagerSetup{HookManager::Lefthook, work_tree / name, false};
  }
  if (generated_by(HookManager::Lefthook, hook_text))
    return ManagerSetup{HookManager::Lefthook, work_tree / "lefthook.yml", false};
  if (!work_tree.empty() && util::is_file(work_tree / ".pre-commit-config.yaml"))
    return ManagerSetup{HookManager::PreCommit, work_tree / ".pre-commit-config.yaml", true};
  if (generated_by(HookManager::PreCommit, hook_text))
    return ManagerSetup{HookManager::PreCommit, work_tree / ".pre-commit-config.yaml", true};
  if (!work_tree.empty()) {
    for (const char* name : kSimpleGitHooksFiles)
      if (util::is_file(work_tree / name))
        return ManagerSetup{HookManager::SimpleGitHooks, work_tree / name, std::string_view(name).ends_with(".json")};
    if (names_simple_git_hooks(work_tree / "package.json"))
      return ManagerSetup{HookManager::SimpleGitHooks, work_tree / "package.json", true};
  }
  if (generated_by(HookManager::SimpleGitHooks, hook_text))
    return ManagerSetup{HookManager::SimpleGitHooks, work_tree / "package.json", false};
  return ManagerSetup{};
}

namespace {

/// `text` without murkwall's blocks, ending in a line feed when not empty (so that an entry added at
/// the end reads the same after the next strip).
std::string stripped_lines(const std::string& text) {
  std::string out = strip_hook_blocks(text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

util::Result<std::string> lefthook_config_with_gate(const std::string& text, const std::vector<std::string>& hooks) {
  std::string current = stripped_lines(text);
  MURKWALL_TRY(check_shape(lines_of(current)));
  for (const std::string& hook : hooks) {
    MURKWALL_TRY_ASSIGN(std::string next, lefthook_add(lines_of(current), hook));
    current = std::move(next);
  }
  return current;
}

util::Result<std::string> precommit_config_with_gate(const std::string& text) {
  const std::string stripped = stripped_lines(text);
  Lines y = lines_of(stripped);
  MURKWALL_TRY(check_shape(y));
  if (names_murkwall_hook(y)) return stripped;
  MURKWALL_TRY_ASSIGN(const std::optional<size_t> key, find_top_key(y, "repos"));
  if (!key) {
    std::string out = with_final_newline(stripped);
    return out + "repos:\n" + util::join(precommit_entry(0), "\n") + "\n";
  }
  const size_t end = block_end(y, *key, 0, true);
  const std::optional<size_t> first = first_content(y, *key, end);
  if (first && y.lines[*first].compare(indent_of(y.lines[*first]), 1, "-") != 0)
    return util::make_error("`repos` is not a block list");
  const size_t ind = first ? indent_of(y.lines[*first]) : 0;
  return rejoin(y, after_last_content(y, *key, end), precommit_entry(ind));
}

std::string lefthook_snippet(const std::vector<std::string>& hooks) {
  std::string out;
  for (const std::string& hook : hooks) out += util::join(lefthook_section(hook), "\n") + "\n";
  return out;
}

std::string precommit_snippet() { return "repos:\n" + util::join(precommit_entry(0), "\n") + "\n"; }

util::Result<std::string> simple_git_hooks_config_with_gate(const std::string& text, bool in_package_json,
                                                            const std::vector<std::string>& hooks) {
  ordered_json doc;
  try {
    doc = ordered_json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return util::make_error("it is not valid JSON");
  }
  if (!doc.is_object()) return util::make_error("it is not a JSON object");
  // Written back the way it is laid out, or not at all: a user's package.json must not change
  // beyond the commands.
  const JsonLayout layout = layout_of(text);
  try {
    if (dump_as(doc, layout) != text) return util::make_error("writing it back would change its formatting");
  } catch (const nlohmann::json::exception&) {
    return util::make_error("it is not valid UTF-8");
  }
  ordered_json* config = &doc;
  if (in_package_json) {
    const auto entry = doc.find(kSimpleGitHooksKey);
    if (entry == doc.end() || !entry->is_object()) return util::make_error("its `simple-git-hooks` entry is not an object");
    config = &*entry;
  }
  for (const std::string& hook : hooks) {
    std::optional<std::string> command;
    if (const auto found = config->find(hook); found != config->end()) {
      if (!found->is_string()) return util::make_error(fmt::format("its `{}` command is not a string", hook));
      command = found->get<std::string>();
    }
    (*config)[hook] = compute_hook_text(command, "");
  }
  return dump_as(doc, layout);
}

std::string simple_git_hooks_snippet(const std::vector<std::string>& hooks) {
  ordered_json config = ordered_json::object();
  for (const std::string& hook : hooks) config[hook] = compute_hook_text(std::nullopt, "");
  return ordered_json{{kSimpleGitHooksKey, config}}.dump(2) + "\n";
}

}  // namespace murkwall::install
