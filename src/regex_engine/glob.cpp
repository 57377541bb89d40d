#include "regex_engine/glob.hpp"

#include <mutex>
#include <unordered_map>

#include "regex_engine/pattern.hpp"
#include "util/strings.hpp"

namespace murkwall::regex_engine {

namespace {

// Characters that cannot occur in a glob, standing in for "**/" and "**" while single "*" is
// rewritten.
const std::string kAnyDirsMarker(1, '\0');
const std::string kAnythingMarker(1, '\x01');

constexpr std::string_view kEscaped = "$()+.[\\]^{|}";

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// The compiled regex of `glob`, or null when it does not compile; compiled at most once per
/// process while the cache has room.
RegexPtr compiled_glob(std::string_view glob) {
  // Globs come from the configuration, so a handful of distinct texts per run; the bound only
  // guards against a caller feeding unbounded input.
  constexpr size_t kMaxEntries = 4096;
  static std::mutex mutex;
  static std::unordered_map<std::string, RegexPtr, TextHash, std::equal_to<>> cache;
  {
    std::lock_guard lock(mutex);
    if (auto found = cache.find(glob); found != cache.end()) return found->second;
  }
  auto compiled = Regex::compile(glob_to_regex(glob));
  RegexPtr regex = compiled ? *compiled : nullptr;
  std::lock_guard lock(mutex);
  if (cache.size() >= kMaxEntries) cache.clear();
  cache.emplace(std::string(glob), regex);
  return regex;
}

}  // namespace

std::string glob_to_regex(std::string_view glob) {
  std::string escaped;
  escaped.reserve(glob.size() * 2);
  for (char c : glob) {
    if (kEscaped.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  std::string text = util::replace_all(escaped, "**/", kAnyDirsMarker);
  text = util::replace_all(text, "**", kAnythingMarker);
  text = util::replace_all(text, "*", "[^/]*");
  text = util::replace_all(text, kAnyDirsMarker, "(?:.*/)?");
  text = util::replace_all(text, kAnythingMarker, ".*");
  return "^" + text + "$";
}

bool glob_matches_any(std::string_view path, const std::vector<std::string>& globs) {
  for (const std::string& glob : globs) {
    const RegexPtr regex = compiled_glob(glob);
    // Paths can come from git in any encoding; an invalid one simply matches nothing.
    if (regex && regex->search_checked(path)) return true;
  }
  return false;
}

bool globs_admit_path(std::string_view path, const std::optional<std::vector<std::string>>& include_globs,
                      const std::optional<std::vector<std::string>>& exclude_globs) {
  if (include_globs && !include_globs->empty() && !glob_matches_any(path, *include_globs)) return false;
  return !(exclude_globs && glob_matches_any(path, *exclude_globs));
}

}  // namespace murkwall::regex_engine
