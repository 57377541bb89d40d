// The rule pattern dialect: JavaScript-style flags and escapes rewritten into PCRE2 syntax.
#include <pcre2.h>

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "regex_engine/pattern.hpp"

namespace murkwall::regex_engine {

namespace {

struct RuleFlags {
  bool unicode = false;
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
};

// "g" and "y" only steer iteration in JavaScript, and unknown letters are tolerated, so only the
// four letters that change matching are looked at.
RuleFlags parse_flags(std::string_view flags) {
  RuleFlags parsed;
  for (char c : flags) {
    if (c == 'u') parsed.unicode = true;
    if (c == 'i') parsed.caseless = true;
    if (c == 'm') parsed.multiline = true;
    if (c == 's') parsed.dotall = true;
  }
  return parsed;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The code unit of "\uXXXX" starting at `at` (the backslash), or nothing.
std::optional<uint32_t> code_unit_escape(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  uint32_t unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  return unit;
}

/// Rewrites every "\uXXXX" (a surrogate pair as one) to "\u{X}". Deliberately blind to whether the
/// backslash is itself escaped: patterns written for this dialect rely on exactly this pass.
std::string canonical_unicode_escapes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 8);
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] != '\\') {
      out += pattern[i++];
      continue;
    }
    if (pattern.substr(i, 3) == "\\u{") {
      const size_t close = pattern.find('}', i + 3);
      const size_t end = close == std::string_view::npos ? pattern.size() : close + 1;
      out.append(pattern.substr(i, end - i));
      i = end;
      continue;
    }
    if (const auto unit = code_unit_escape(pattern, i)) {
      uint32_t code_point = *unit;
      i += 6;
      if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        const auto low = code_unit_escape(pattern, i);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          code_point = (code_point - 0xD800) * 0x400 + (*low - 0xDC00) + 0x10000;
          i += 6;
        }
      }
      // A lone surrogate is written like any code point; the engine rejects it at compile time.
      out += fmt::format("\\u{{{:X}}}", code_point);
      continue;
    }
    out += pattern[i++];
  }
  return out;
}

/// The ASCII replacement of the escape letter `letter`, outside or inside a bracket class, or
/// nothing when `letter` is not one of d D w W s S. Vertical tab is spelled \x0B because PCRE2's \v
/// means all vertical space.
const char* ascii_class_escape(char letter, bool in_class) {
  switch (letter) {
    case 'd': return in_class ? "0-9" : "[0-9]";
    case 'D': return in_class ? "\\x00-\\x2F\\x3A-\\x{10FFFF}" : "[^0-9]";
    case 'w': return in_class ? "0-9A-Za-z_" : "[0-9A-Za-z_]";
    case 'W': return in_class ? "\\x00-\\x2F\\x3A-\\x40\\x5B-\\x5E\\x60\\x7B-\\x{10FFFF}" : "[^0-9A-Za-z_]";
    case 's': return in_class ? "\\t\\n\\r\\f\\x0B " : "[\\t\\n\\r\\f\\x0B ]";
    case 'S': return in_class ? "\\x00-\\x08\\x0E-\\x1F\\x21-\\x{10FFFF}" : "[^\\t\\n\\r\\f\\x0B ]";
    default: return nullptr;
  }
}

/// Gives \d \D \w \W \s \S their ASCII meaning, tracking bracket classes so that an escape inside a
/// class becomes a list of ranges rather than a nested class.
std::string ascii_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    // Consuming escapes in pairs means a backslash only escapes when an even number of
    // backslashes precede it.
    if (c == '\\' && i + 1 < pattern.size()) {
      if (const char* replacement = ascii_class_escape(pattern[i + 1], in_class)) {
        out += replacement;
      } else {
        out.append(pattern.substr(i, 2));
      }
      i += 2;
      continue;
    }
    out += c;
    ++i;
    if (!in_class && c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" is a literal member, not the end of the class.
      if (i < pattern.size() && pattern[i] == '^') out += pattern[i++];
      if (i < pattern.size() && pattern[i] == ']') out += pattern[i++];
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

/// PCRE2 has no "\u{X}": spell each unescaped one as "\x{X}".
std::string pcre2_unicode_escapes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      if (pattern.substr(i, 3) == "\\u{") {
        out += "\\x";
      } else {
        out.append(pattern.substr(i, 2));
      }
      i += 2;
      continue;
    }
    out += pattern[i++];
  }
  return out;
}

}  // namespace

std::string translate_rule_pattern(std::string_view pattern, std::string_view flags) {
  std::string text = canonical_unicode_escapes(pattern);
  if (!parse_flags(flags).unicode) text = ascii_classes(text);
  return text;
}

util::Result<RegexPtr> compile_rule_pattern(std::string_view pattern, std::string_view flags, Execution execution) {
  // Configuration loading test-compiles every pattern and the scan needs the same ones again: a
  // compiled pattern is immutable, so one per pattern and flags serves the whole process.
  static std::mutex mutex;
  static std::unordered_map<std::string, RegexPtr> compiled;
  std::string key(1, execution == Execution::Jit ? 'j' : 'i');
  key.append(flags);
  key += '\0';
  key += pattern;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = compiled.find(key); it != compiled.end()) return it->second;
  }
  const RuleFlags parsed = parse_flags(flags);
  uint32_t options = 0;
  if (parsed.caseless) options |= PCRE2_CASELESS;
  if (parsed.multiline) options |= PCRE2_MULTILINE;
  if (parsed.dotall) options |= PCRE2_DOTALL;
  auto regex = Regex::compile_with(pcre2_unicode_escapes(translate_rule_pattern(pattern, flags)), options, execution, true);
  if (regex) {
    // Bounded: a process that compiles pattern after pattern (a fuzzer) must not grow without end.
    constexpr size_t kMaxRemembered = 4096;
    const std::lock_guard<std::mutex> lock(mutex);
    if (compiled.size() >= kMaxRemembered) compiled.clear();
    compiled.emplace(std::move(key), *regex);
  }
  return regex;
}

}  // namespace murkwall::regex_engine
