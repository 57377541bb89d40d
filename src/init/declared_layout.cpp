/*
 * Reads the layout a project declares in its own files: tsconfig-style JSON with comments,
 * package.json, and pnpm-workspace.yaml. JSON text goes through strip_jsonc and then a
 * non-throwing parse. tsconfig_layout turns each include or files entry into an IncludePrefix, and
 * every path passes through normalise_relative, which rejects anything that leaves the project.
 * Workspace patterns come either from package.json or from a line-by-line scan of the YAML. The
 * functions share no state and depend on no call order.
 */
#include "init/declared_layout.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/strings.hpp"

namespace murkwall::init {

using json = nlohmann::json;

namespace {

// The index just past the comment that starts at `i` ("//" to the line end, "/*" to "*/"), or `i`
// when none starts there.
size_t skip_comment(std::string_view text, size_t i) {
  // Two characters are needed, so a lone "/" at the end of the text starts no comment.
  if (i + 1 >= text.size() || text[i] != '/') return i;
  if (text[i + 1] == '/') {
    const size_t end = text.find('\n', i);
    // For "//" the returned index is the newline itself, so the caller keeps the line break; a
    // comment that is never closed runs to the end of the text.
    return end == std::string_view::npos ? text.size() : end;
  }
  if (text[i + 1] == '*') {
    const size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return i;
}

// The index of the first character at or after `i` that is neither white space nor in a comment.
size_t next_significant(std::string_view text, size_t i) {
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      ++i;
      continue;
    }
    const size_t after = skip_comment(text, i);
    if (after == i) return i;
    i = after;
  }
  return i;
}

// `text` without comments and trailing commas; strings are copied as they are.
std::string strip_jsonc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // The clamp covers a backslash as the last character: for `"ab\` (size 4), end goes 1, 2, 3,
      // 5, and min(6, 4) gives 4.
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (const size_t after = skip_comment(text, i); after != i) {
      out += ' ';
      i = after;
      continue;
    }
    if (c == ',') {
      // The look-ahead skips white space and comments, so in "[1, // x\n]" the comma is dropped.
      // Commas inside strings never reach this point, because strings are copied whole.
      const size_t next = next_significant(text, i + 1);
      if (next < text.size() && (text[next] == '}' || text[next] == ']')) {
        ++i;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

void add_string(const json& value, std::vector<std::string>& out) {
  if (value.is_string()) out.push_back(value.get<std::string>());
}

// Every string anywhere inside `value` (the targets of an `exports` map, however nested).
void collect_strings(const json& value, std::vector<std::string>& out, int depth = 0) {
  // The depth cap bounds the recursion on deeply nested input; anything deeper contributes no
  // strings.
  if (depth > 16) return;
  if (value.is_string()) {
    out.push_back(value.get<std::string>());
  } else if (value.is_object() || value.is_array()) {
    for (const json& item : value) collect_strings(item, out, depth + 1);
  }
}

std::vector<std::string> string_elements(const json& value) {
  std::vector<std::string> out;
  if (value.is_array()) {
    for (const json& item : value) add_string(item, out);
  }
  return out;
}

// A YAML scalar as text: surrounding quotes and a trailing " #" comment removed.
std::string yaml_scalar(std::string_view text) {
  text = util::trim(text);
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) {
    const size_t close = text.find(text.front(), 1);
    return std::string(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // A comment needs the space before "#", so "a#b" stays whole.
  if (const size_t hash = text.find(" #"); hash != std::string_view::npos) text = text.substr(0, hash);
  return std::string(util::trim(text));
}

void add_pattern(std::string pattern, std::vector<std::string>& out) {
  // Empty patterns and "!" exclusions are dropped.
  if (!pattern.empty() && pattern.front() != '!') out.push_back(std::move(pattern));
}

}  // namespace

std::optional<json> parse_jsonc(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  json doc = json::parse(strip_jsonc(text), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::optional<std::string> normalise_relative(std::string_view text) {
  // Backslashes are converted first, so Windows separators pass the same absolute and ".." checks.
  const std::string slashed = util::replace_all(text, "\\", "/");
  if (!slashed.empty() && slashed.front() == '/') return std::nullopt;
  // This rejects any text whose second character is ':', such as "C:/x".
  if (slashed.size() > 1 && slashed[1] == ':') return std::nullopt;  // a drive letter
  std::vector<std::string> pieces;
  for (std::string& piece : util::split(slashed, '/')) {
    // For example, "./src//lib/" gives "src/lib" and "." gives "".
    if (piece.empty() || piece == ".") continue;
    // A ".." piece anywhere rejects the path, even "a/../b".
    if (piece == "..") return std::nullopt;
    pieces.push_back(std::move(piece));
  }
  return util::join(pieces, "/");
}

std::optional<IncludePrefix> include_prefix(std::string_view entry) {
  const size_t wild = entry.find_first_of("*?[{");
  IncludePrefix prefix;
  prefix.wildcard = wild != std::string_view::npos;
  std::string_view literal = entry.substr(0, wild);
  // "src/*.ts" keeps "src"; "src/comp*" keeps "src" as well: a partial piece is not a folder.
  if (prefix.wildcard) {
    const size_t slash = literal.rfind('/');
    // "src/comp*" gives "src", and "*.ts" has no slash, so it gives "", which stands for the
    // package folder itself.
    literal = slash == std::string_view::npos ? std::string_view() : literal.substr(0, slash);
  }
  auto path = normalise_relative(literal);
  if (!path) return std::nullopt;
  // "node_modules/vite/client.d.ts": an installed package's declarations, not the project's code.
  const std::vector<std::string> pieces = util::split(*path, '/');
  if (std::find(pieces.begin(), pieces.end(), "node_modules") != pieces.end()) return std::nullopt;
  prefix.path = std::move(*path);
  return prefix;
}

TsconfigLayout tsconfig_layout(const json& tsconfig) {
  TsconfigLayout layout;
  if (!tsconfig.is_object()) return layout;
  // Reading include before files keeps `includes` in that order; a value that is not an array
  // contributes nothing.
  for (const char* key : {"include", "files"}) {
    const auto it = tsconfig.find(key);
    if (it == tsconfig.end()) continue;
    for (const std::string& entry : string_elements(*it)) {
      if (auto prefix = include_prefix(entry)) layout.includes.push_back(std::move(*prefix));
    }
  }
  const auto options = tsconfig.find("compilerOptions");
  if (options != tsconfig.end() && options->is_object()) {
    const auto text = [&](const char* key) -> std::optional<std::string> {
      const auto it = options->find(key);
      if (it == options->end() || !it->is_string()) return std::nullopt;
      // An absolute or escaping rootDir becomes nullopt, while "./" gives "".
      return normalise_relative(it->get<std::string>());
    };
    layout.root_dir = text("rootDir");
    layout.out_dir = text("outDir");
  }
  return layout;
}

std::vector<std::string> package_entry_dirs(const json& package) {
  std::vector<std::string> paths;
  if (!package.is_object()) return {};
  for (const char* key : {"main", "module", "types", "typings", "browser", "exports"}) {
    const auto it = package.find(key);
    if (it != package.end()) collect_strings(*it, paths);
  }
  std::vector<std::string> dirs;
  for (const std::string& path : paths) {
    const auto rel = normalise_relative(path);
    if (!rel) continue;
    const size_t slash = rel->find('/');
    // "./dist/index.js" gives "dist"; "index.js" names no folder and is skipped.
    if (slash == std::string::npos) continue;  // a file directly in the package folder
    std::string first = rel->substr(0, slash);
    if (first.find_first_of("*?[{") != std::string::npos) continue;
    // The linear check drops duplicates and keeps the first-seen order of the keys above.
    if (std::find(dirs.begin(), dirs.end(), first) == dirs.end()) dirs.push_back(std::move(first));
  }
  return dirs;
}

std::vector<std::string> package_workspace_patterns(const json& package) {
  if (!package.is_object()) return {};
  const auto ws = package.find("workspaces");
  if (ws == package.end()) return {};
  // Two forms are accepted: an array of patterns, or an object with a `packages` array.
  if (ws->is_array()) return string_elements(*ws);
  if (ws->is_object()) {
    const auto packages = ws->find("packages");
    if (packages != ws->end()) return string_elements(*packages);
  }
  return {};
}

std::vector<std::string> pnpm_workspace_patterns(std::string_view yaml) {
  std::vector<std::string> patterns;
  bool in_packages = false;
  for (std::string line : util::split(yaml, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view trimmed = util::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // A line starting with "-" in column 0 counts as a list item rather than a top-level key, so
    // unindented lists under "packages:" are still read.
    const bool top_level = line.front() != ' ' && line.front() != '\t' && line.front() != '-';
    if (top_level) {
      // Any other top-level key ends the packages block.
      in_packages = trimmed.starts_with("packages:");
      if (!in_packages) continue;
      // 9 is the length of "packages:"; whatever follows it on the same line is examined for the
      // flow style.
      const std::string_view rest = util::trim(trimmed.substr(9));
      if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        for (const std::string& item : util::split(rest.substr(1, close == std::string_view::npos ? close : close - 1), ','))
          add_pattern(yaml_scalar(item), patterns);
        // After a flow list on the key's own line, later dash lines are not read as items.
        in_packages = false;
      }
      continue;
    }
    if (in_packages && trimmed.front() == '-') add_pattern(yaml_scalar(trimmed.substr(1)), patterns);
  }
  return patterns;
}

}  // namespace murkwall::init
