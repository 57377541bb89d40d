/*
 * Measures a file's text by its lines and by three regular expressions, each compiled on first use
 * into a function-local static and reused afterwards. Every text-reading measure first passes its
 * input through valid_text, which substitutes a lossy UTF-8 copy held in storage owned by the
 * caller, so the view it returns stays valid for the whole call. text_lines is the common line
 * splitter, also used by the git parsers. module_key, project_name and iso_to_ms read only
 * strings, while has_test_sibling asks the file system.
 */
#include "audit/measures.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::audit {
namespace {

using regex_engine::Regex;
using regex_engine::RegexPtr;

// The three expressions are built once per process and shared by every file. A fixed pattern
// that failed to compile would count nothing rather than crash.
RegexPtr compile_or_null(const char* pattern) {
  // A failed compile leaves a null pointer, and each of the three users checks for null before
  // searching.
  auto r = Regex::compile(pattern);
  return r ? *r : nullptr;
}

const Regex* function_marker() {
  // The \b anchors keep words such as "functional" from matching, while "=>" counts arrows
  // wherever they appear.
  static const RegexPtr re = compile_or_null(R"(\bfunction\b|=>)");
  return re.get();
}

const Regex* declaration() {
  // Anchored at ^ and applied one line at a time, so only declarations starting in the first
  // column count; capture group 1 is set only when "export" comes first.
  static const RegexPtr re =
      compile_or_null(R"(^(export\s+)?(const|let|var|function|async function|class|type|interface|enum)\b)");
  return re.get();
}

const Regex* re_export() {
  // Matches "export * from " or "export { ... } from "; the braces may not contain "}", and the
  // trailing \s requires whitespace after "from".
  static const RegexPtr re = compile_or_null(R"(^export\s+(\*|\{[^}]*\})\s+from\s)");
  return re.get();
}

// The regex engine wants valid UTF-8; files reach the measures validated, other callers may not.
std::string_view valid_text(std::string_view text, std::string& storage) {
  if (util::is_valid_utf8(text)) return text;
  // storage belongs to the caller, so the returned view lives as long as that string does.
  storage = util::utf8_lossy(text);
  return storage;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A declaration line can only begin with one of these letters: a cheap test before the regex.
bool may_declare(std::string_view line) {
  if (line.empty()) return false;
  switch (line.front()) {
    // These are the first letters of export, enum, const, class, let, var, function, async, type
    // and interface.
    case 'e': case 'c': case 'l': case 'v': case 'f': case 'a': case 't': case 'i':
      return true;
    default:
      return false;
  }
}

std::optional<int64_t> read_number(std::string_view digits) {
  // Twelve digits at most keeps value * 10 far from int64 overflow; an empty part is rejected.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Exactly three numbers separated by `sep`.
std::optional<std::array<int64_t, 3>> read_triple(std::string_view text, char sep) {
  std::array<int64_t, 3> out{};
  size_t start = 0;
  for (size_t i = 0; i < 3; ++i) {
    // The first two parts end at sep and the third at the end of the text; e.g. "12:34:56" gives
    // 12, 34, 56, while "12:34" fails because the second search finds no ':'.
    const size_t end = i < 2 ? text.find(sep, start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto n = read_number(text.substr(start, end - start));
    if (!n) return std::nullopt;
    out[i] = *n;
    start = end + 1;
  }
  return out;
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, so each counted year starts in
  // March and a leap day falls at its end.
  y -= m <= 2 ? 1 : 0;
  // The subtraction floors the division for negative years, so era counts whole 400-year cycles of
  // 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March gives 0 and February gives 11.
  const int64_t mp = (m + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp in a March-based year; for mp 1
  // (April) that is 31.
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468 makes 1970-01-01 day 0: that date gives era 4 and doe 135080, and 4 *
  // 146097 + 135080 is 719468.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Stopping when start reaches the end means text ending in "\n" adds no empty last line, and
  // empty text yields no lines.
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // This last piece keeps a trailing "\r", because only a "\r" directly before "\n" is
      // removed.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

FileMeasures file_measures(std::string_view text) {
  std::string storage;
  const std::string_view t = valid_text(text, storage);
  FileMeasures m;
  for (std::string_view line : text_lines(t)) {
    if (!util::trim(line).empty()) ++m.loc;
  }
  if (const Regex* re = function_marker()) {
    size_t pos = 0;
    while (auto hit = re->search(t, pos)) {
      ++m.function_count;
      // An empty match moves the search one position past its end so the loop cannot stall;
      // otherwise it resumes at the hit's end, so hits never overlap.
      pos = hit->end > hit->begin ? hit->end : hit->end + 1;
    }
  }
  return m;
}

ExportSurface export_surface(std::string_view text) {
  std::string storage;
  const std::string_view t = valid_text(text, storage);
  ExportSurface s;
  const Regex* re = declaration();
  if (re == nullptr) return s;
  for (std::string_view line : text_lines(t)) {
    // Lines are tested untrimmed, so an indented declaration is rejected here before the regex
    // runs.
    if (!may_declare(line)) continue;
    const auto caps = re->captures(line);
    if (!caps) continue;
    ++s.total;
    // Group 1 is the optional "export\s+" part, present only on exported declarations.
    if (caps->size() > 1 && (*caps)[1]) ++s.exported;
  }
  return s;
}

bool is_barrel(std::string_view text) {
  std::string storage;
  const std::string_view t = valid_text(text, storage);
  const Regex* re = re_export();
  if (re == nullptr) return false;
  bool any = false;
  for (std::string_view raw : text_lines(t)) {
    const std::string_view line = util::trim(raw);
    // A line starting with "*" is taken as the inside of a block comment.
    if (line.empty() || starts_with(line, "//") || starts_with(line, "/*") || line.front() == '*') continue;
    // A single significant line that is not a re-export ends the scan.
    if (!re->is_match(line)) return false;
    any = true;
  }
  return any;
}

bool has_test_sibling(const std::filesystem::path& repo_root, std::string_view path) {
  std::string_view base = path;
  // Only the first matching ending is removed; e.g. "src/a.tsx" gives base "src/a", while "x.js"
  // keeps its ending and is checked as "x.js.test.ts" and "x.js.test.tsx".
  for (std::string_view ending : {".tsx", ".ts", ".astro"}) {
    if (ends_with(path, ending)) {
      base = path.substr(0, path.size() - ending.size());
      break;
    }
  }
  for (std::string_view suffix : {".test.ts", ".test.tsx"}) {
    std::string candidate(base);
    candidate += suffix;
    if (util::path_exists(repo_root / candidate)) return true;
  }
  return false;
}

std::optional<std::string> module_key(std::string_view path, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    std::string_view rest;
    // A path equal to the root has an empty rest, so it maps to "R/(root)".
    if (path == root) {
      rest = {};
    } else if (path.size() > root.size() && starts_with(path, root) && path[root.size()] == '/') {
      rest = path.substr(root.size() + 1);
    } else {
      continue;
    }
    const size_t slash = rest.find('/');
    // With root "src", "src/a.ts" gives "src/(root)" and "src/ui/b/c.ts" gives "src/ui".
    if (slash == std::string_view::npos) return root + "/(root)";
    return root + "/" + std::string(rest.substr(0, slash));
  }
  return std::nullopt;
}

std::string project_name(const std::filesystem::path& repo_root) {
  // The last real component: trailing separators and "." components name no directory of their
  // own, and ".." has no name to show.
  std::string last;
  for (const auto& part : repo_root) {
    const std::string name = part.string();
    // Iterating "/repo/" yields "/", "repo" and an empty name, so only "repo" is kept.
    if (name.empty() || name == "." || name == "/") continue;
    last = name;
  }
  // For "/" or "." no name remains, and a path whose last component is ".." also falls back to
  // "project".
  if (last.empty() || last == "..") return "project";
  return util::utf8_lossy(last);
}

std::optional<double> iso_to_ms(std::string_view text) {
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS" without fraction or zone.
  if (text.size() < 19) return std::nullopt;
  std::string_view t = text;
  // The zone is not applied: the wall-clock time counts as UTC.
  if (const size_t plus = t.find('+'); plus != std::string_view::npos) {
    t = t.substr(0, plus);
  } else if (const size_t z = t.find('Z'); z != std::string_view::npos) {
    t = t.substr(0, z);
  }
  // Fractions of a second are cut off, not rounded.
  if (const size_t dot = t.find('.'); dot != std::string_view::npos) t = t.substr(0, dot);
  const size_t tee = t.find('T');
  if (tee == std::string_view::npos) return std::nullopt;
  const std::string_view date = t.substr(0, tee);
  std::string_view time = t.substr(tee + 1);
  // A negative offset ("-05:00") is cut off like a positive one, so every date of one history is
  // read the same way.
  if (const size_t minus = time.find('-'); minus != std::string_view::npos) time = time.substr(0, minus);
  const auto ymd = read_triple(date, '-');
  const auto hms = read_triple(time, ':');
  if (!ymd || !hms) return std::nullopt;
  const int64_t days = days_from_civil((*ymd)[0], (*ymd)[1], (*ymd)[2]);
  // The time is added as seconds after the day count; e.g. "1970-01-02T01:00:00Z" gives 86400 +
  // 3600 = 90000 seconds, returned as 90000000 ms.
  const double seconds = static_cast<double>(days) * 86400.0 + static_cast<double>((*hms)[0] * 3600 + (*hms)[1] * 60 + (*hms)[2]);
  return seconds * 1000.0;
}

}  // namespace murkwall::audit
