#include "scan/required_literals.hpp"

#include <algorithm>
#include <optional>

#include "util/strings.hpp"

namespace murkwall::scan {
namespace {

// The analysis follows the usual "required factor" scheme: every node of the pattern gets
//   exact   - the complete, finite set of texts it can match (when small),
//   prefix  - texts one of which begins every match, suffix likewise at the end,
//   req     - texts one of which occurs inside every match,
// each left empty (nullopt) when unknown. Sets that contain the empty text say nothing and are
// dropped everywhere except in `exact`. Zero-width items (anchors, \b, look-around) match the
// empty text; the look-around's own content is ignored, which can only lose information.

using Set = std::vector<std::string>;

constexpr size_t kMaxSetSize = 64;
constexpr size_t kMaxTextLength = 128;
constexpr uint32_t kMaxExpandedRepeat = 4;
constexpr uint32_t kUnbounded = UINT32_MAX;

struct Info {
  std::optional<Set> exact;
  std::optional<Set> prefix;
  std::optional<Set> suffix;
  std::optional<Set> req;
  bool nonascii = false;  ///< every match holds a character above U+007F
};

bool has_empty(const Set& set) {
  return std::any_of(set.begin(), set.end(), [](const std::string& s) { return s.empty(); });
}

std::optional<Set> useful(std::optional<Set> set) {
  if (!set || set->empty() || has_empty(*set)) return std::nullopt;
  return set;
}

void normalise(Set& set) {
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
}

std::optional<Set> product(const Set& a, const Set& b) {
  if (a.size() * b.size() > kMaxSetSize) return std::nullopt;
  Set out;
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (x.size() + y.size() > kMaxTextLength) return std::nullopt;
      out.push_back(x + y);
    }
  }
  normalise(out);
  return out;
}

std::optional<Set> set_union(const std::optional<Set>& a, const std::optional<Set>& b) {
  if (!a || !b) return std::nullopt;
  Set out = *a;
  out.insert(out.end(), b->begin(), b->end());
  normalise(out);
  if (out.size() > kMaxSetSize) return std::nullopt;
  return out;
}

// Rough share of a byte in source text, for choosing the most selective literal set: spaces and
// common lower-case letters are frequent, upper-case letters, digits and rare punctuation less so.
double byte_share(unsigned char c) {
  if (c >= 0x80) return 0.001;
  if (c == ' ') return 0.12;
  if (std::string_view("etaoinsr").find(static_cast<char>(c)) != std::string_view::npos) return 0.045;
  if (c >= 'a' && c <= 'z') return 0.015;
  if (c >= 'A' && c <= 'Z') return 0.004;
  if (c >= '0' && c <= '9') return 0.004;
  if (std::string_view(".(),;={}\"':/*").find(static_cast<char>(c)) != std::string_view::npos) return 0.015;
  if (c == '\t') return 0.01;
  return 0.003;
}

// The chance that a given position starts one of the texts; lower is more selective.
double rarity(const Set& set) {
  double total = 0;
  for (const std::string& text : set) {
    double p = 1;
    for (unsigned char c : text) p *= byte_share(c);
    total += p;
  }
  return total;
}

std::optional<Set> better(std::optional<Set> a, std::optional<Set> b) {
  a = useful(std::move(a));
  b = useful(std::move(b));
  if (!a) return b;
  if (!b) return a;
  return rarity(*b) < rarity(*a) ? b : a;
}

// Fills the derived fields of a node whose `exact` is known.
Info from_exact(Set exact) {
  normalise(exact);
  Info info;
  info.exact = std::move(exact);
  info.prefix = useful(info.exact);
  info.suffix = info.prefix;
  info.req = info.prefix;
  return info;
}

Info zero_width() { return from_exact({""}); }
Info unknown() { return Info{}; }

std::string utf8(uint32_t cp) {
  std::string out;
  util::append_utf8(out, static_cast<char32_t>(cp));
  return out;
}

bool is_ascii_letter(uint32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || is_ascii_letter(static_cast<unsigned char>(c)); }

/// The one-character texts that a literal code point matches, folded for caseless search, or
/// nothing when the character cannot serve as a literal: in caseless mode every non-ASCII
/// character, and "k" and "s", which also match KELVIN SIGN and LONG S.
std::optional<std::string> literal_text(uint32_t cp, bool caseless) {
  if (!caseless) return utf8(cp);
  if (cp >= 0x80) return std::nullopt;
  uint32_t lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (lower == 'k' || lower == 's') return std::nullopt;
  return std::string(1, static_cast<char>(lower));
}

struct Parsed {
  Info info;
  bool repeatable = true;
};

class Analyzer {
 public:
  Analyzer(std::string_view text, bool caseless) : p_(text), caseless_(caseless) {}

  std::optional<Info> run() {
    Info info = alternation();
    if (failed_ || pos_ != p_.size()) return std::nullopt;
    return info;
  }

 private:
  bool at_end() const { return pos_ >= p_.size(); }
  char peek(size_t ahead = 0) const { return pos_ + ahead < p_.size() ? p_[pos_ + ahead] : '\0'; }
  Info fail() {
    failed_ = true;
    return unknown();
  }

  Info alternation() {
    Info result = sequence();
    while (!failed_ && peek() == '|') {
      ++pos_;
      const Info next = sequence();
      Info merged;
      if (result.exact && next.exact) {
        merged.exact = set_union(result.exact, next.exact);
      }
      merged.prefix = useful(set_union(result.prefix, next.prefix));
      merged.suffix = useful(set_union(result.suffix, next.suffix));
      merged.req = useful(set_union(result.req, next.req));
      merged.nonascii = result.nonascii && next.nonascii;
      result = std::move(merged);
    }
    return result;
  }

  Info sequence() {
    std::vector<Info> items;
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      std::optional<Parsed> atom_result = atom();
      if (failed_ || !atom_result) return fail();
      Info item = std::move(atom_result->info);
      if (quantifier_ahead()) {
        if (!atom_result->repeatable) return fail();
        item = quantified(std::move(item));
      }
      items.push_back(std::move(item));
    }
    return concatenation(items);
  }

  static Info concatenation(const std::vector<Info>& items) {
    Info out;
    std::optional<Set> best;
    bool nonascii = false;
    bool all_exact = true;
    Set run{""};  // exact texts of the items since the last break
    for (const Info& item : items) {
      nonascii = nonascii || item.nonascii;
      if (item.exact) {
        if (auto joined = product(run, *item.exact)) {
          run = std::move(*joined);
        } else {
          all_exact = false;
          best = better(best, run);
          run = *item.exact;
        }
        continue;
      }
      all_exact = false;
      // The run is immediately followed by this item's first characters.
      if (item.prefix) {
        auto joined = product(run, *item.prefix);
        best = better(best, joined ? joined : run);
        if (!joined) best = better(best, item.prefix);
      } else {
        best = better(best, run);
      }
      best = better(best, item.req);
      run = item.suffix ? *item.suffix : Set{""};
    }
    best = better(best, run);
    if (all_exact) {
      out = from_exact(run);
    } else {
      out.prefix = leading(items);
      out.suffix = trailing(items);
      out.req = best;
    }
    out.req = better(out.req, best);
    out.nonascii = nonascii;
    return out;
  }

  // Texts that begin every match of the sequence.
  static std::optional<Set> leading(const std::vector<Info>& items) {
    Set run{""};
    for (const Info& item : items) {
      const std::optional<Set>& next = item.exact ? item.exact : item.prefix;
      if (!next) return useful(run);
      auto joined = product(run, *next);
      if (!joined) return useful(run);
      run = std::move(*joined);
      if (!item.exact) return useful(run);
    }
    return useful(run);
  }

  static std::optional<Set> trailing(const std::vector<Info>& items) {
    Set run{""};
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      const std::optional<Set>& next = it->exact ? it->exact : it->suffix;
      if (!next) return useful(run);
      auto joined = product(*next, run);
      if (!joined) return useful(run);
      run = std::move(*joined);
      if (!it->exact) return useful(run);
    }
    return useful(run);
  }

  // Parses a quantifier at the current position into min/max; leaves the position after it.
  bool quantifier_ahead() {
    const char c = peek();
    if (c == '*' || c == '+' || c == '?') return true;
    if (c != '{') return false;
    size_t i = pos_ + 1;
    bool digits = false;
    while (i < p_.size() && is_digit(p_[i])) {
      ++i;
      digits = true;
    }
    if (!digits) return false;
    if (i < p_.size() && p_[i] == '}') return true;
    if (i >= p_.size() || p_[i] != ',') return false;
    ++i;
    while (i < p_.size() && is_digit(p_[i])) ++i;
    return i < p_.size() && p_[i] == '}';
  }

  Info quantified(Info item) {
    uint32_t min = 0;
    uint32_t max = kUnbounded;
    const char c = p_[pos_++];
    if (c == '+') {
      min = 1;
    } else if (c == '?') {
      max = 1;
    } else if (c == '{') {
      min = number();
      max = min;
      if (peek() == ',') {
        ++pos_;
        max = is_digit(peek()) ? number() : kUnbounded;
      }
      ++pos_;  // "}"
      if (max < min) return fail();
    }
    if (peek() == '?' || peek() == '+') ++pos_;  // lazy or possessive: same texts
    if (failed_) return unknown();
    return repeat(item, min, max);
  }

  uint32_t number() {
    uint64_t value = 0;
    while (is_digit(peek())) {
      value = value * 10 + static_cast<uint64_t>(peek() - '0');
      if (value > 65535) failed_ = true;  // PCRE2 rejects it anyway
      ++pos_;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(value, 65535));
  }

  static std::optional<Set> power(const Set& set, uint32_t times) {
    Set out{""};
    for (uint32_t i = 0; i < times; ++i) {
      auto next = product(out, set);
      if (!next) return std::nullopt;
      out = std::move(*next);
    }
    return out;
  }

  static Info repeat(const Info& item, uint32_t min, uint32_t max) {
    if (item.exact && max != kUnbounded && max <= kMaxExpandedRepeat) {
      Set all;
      bool fits = true;
      for (uint32_t k = min; k <= max && fits; ++k) {
        auto part = power(*item.exact, k);
        if (!part) {
          fits = false;
        } else {
          all.insert(all.end(), part->begin(), part->end());
        }
      }
      normalise(all);
      if (fits && all.size() <= kMaxSetSize) return from_exact(std::move(all));
    }
    Info out;
    if (min == 0) return out;
    out.nonascii = item.nonascii;
    if (item.exact) {
      const auto head = min <= kMaxExpandedRepeat ? power(*item.exact, min) : std::nullopt;
      out.prefix = useful(head ? head : item.prefix);
      out.suffix = useful(head ? head : item.suffix);
      out.req = useful(head ? head : item.req);
    } else {
      out.prefix = item.prefix;
      out.suffix = item.suffix;
      out.req = item.req;
    }
    return out;
  }

  // One atom, without its quantifier. Nothing (with failed_ set) for unsupported syntax.
  std::optional<Parsed> atom() {
    const char c = p_[pos_];
    switch (c) {
      case '(':
        return group();
      case '[':
        return Parsed{char_class()};
      case '\\':
        return escape();
      case '.':
        ++pos_;
        return Parsed{unknown()};
      case '^':
      case '$':
        ++pos_;
        return Parsed{zero_width()};
      case '*':
      case '+':
      case '?':
        return std::nullopt;  // a quantifier with nothing before it
      case '{':
        // "{" that could start a quantifier is a syntax question we leave to the engine.
        if (is_digit(peek(1)) || peek(1) == ',' || peek(1) == ' ') return std::nullopt;
        ++pos_;
        return Parsed{literal('{')};
      default:
        return Parsed{literal(next_code_point())};
    }
  }

  Info literal(uint32_t cp) {
    Info info;
    if (auto text = literal_text(cp, caseless_)) info = from_exact({*text});
    info.nonascii = cp >= 0x80 && !caseless_;
    return info;
  }

  uint32_t next_code_point() {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(p_[i]); };
    const unsigned char b0 = byte(pos_);
    size_t len = 1;
    uint32_t cp = b0;
    if (b0 >= 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    }
    if (pos_ + len > p_.size()) {
      failed_ = true;
      pos_ = p_.size();
      return 0;
    }
    for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
    pos_ += len;
    return cp;
  }

  std::optional<Parsed> group() {
    ++pos_;  // "("
    enum class Kind { Plain, LookAround } kind = Kind::Plain;
    if (peek() == '*') return std::nullopt;  // verbs and alpha assertions
    if (peek() == '?') {
      const char k = peek(1);
      if (k == ':' || k == '|' || k == '>') {
        pos_ += 2;
      } else if (k == '=' || k == '!') {
        pos_ += 2;
        kind = Kind::LookAround;
      } else if (k == '<' && (peek(2) == '=' || peek(2) == '!')) {
        pos_ += 3;
        kind = Kind::LookAround;
      } else if (k == '<' || k == '\'' || (k == 'P' && peek(2) == '<')) {
        // Named group: skip the name.
        pos_ += (k == 'P') ? 3 : 2;
        const char close = (k == '\'') ? '\'' : '>';
        while (!at_end() && (is_alnum(peek()) || peek() == '_')) ++pos_;
        if (peek() != close) return std::nullopt;
        ++pos_;
      } else {
        return std::nullopt;  // option settings, conditionals, recursion, comments, callouts
      }
    }
    Info inner = alternation();
    if (failed_ || peek() != ')') return std::nullopt;
    ++pos_;
    if (kind == Kind::LookAround) return Parsed{zero_width()};
    return Parsed{std::move(inner)};
  }

  // Hex digits up to `}` after "\x{" or "\u{"; the position is after the "{".
  std::optional<uint32_t> braced_hex() {
    uint32_t value = 0;
    size_t digits = 0;
    while (!at_end() && peek() != '}') {
      const char h = peek();
      int d = -1;
      if (is_digit(h)) d = h - '0';
      if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0 || ++digits > 8) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(d);
      ++pos_;
    }
    if (at_end() || digits == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    ++pos_;  // "}"
    return value;
  }

  /// A character given by an escape at the current position (after the backslash), when the
  /// escape denotes exactly one literal character.
  std::optional<uint32_t> escaped_character(bool in_class) {
    const char e = peek();
    switch (e) {
      case 'n': ++pos_; return '\n';
      case 'r': ++pos_; return '\r';
      case 't': ++pos_; return '\t';
      case 'f': ++pos_; return '\f';
      case 'a': ++pos_; return 0x07;
      case 'e': ++pos_; return 0x1B;
      case 'b':
        if (!in_class) return std::nullopt;
        ++pos_;
        return 0x08;
      case 'x':
      case 'u':
        if (peek(1) == '{') {
          pos_ += 2;
          return braced_hex();
        }
        if (e == 'x') {
          ++pos_;
          uint32_t value = 0;
          for (int i = 0; i < 2; ++i) {
            const char h = peek();
            int d = -1;
            if (is_digit(h)) d = h - '0';
            if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
            if (d < 0) break;
            value = value * 16 + static_cast<uint32_t>(d);
            ++pos_;
          }
          return value;
        }
        return std::nullopt;
      default:
        break;
    }
    if (at_end() || is_alnum(e)) return std::nullopt;
    return next_code_point();  // an escaped punctuation or non-ASCII character stands for itself
  }

  std::optional<Parsed> escape() {
    ++pos_;  // backslash
    if (at_end()) return std::nullopt;
    const char e = peek();
    switch (e) {
      case 'b': case 'B': case 'A': case 'Z': case 'z': case 'G': case 'K':
        ++pos_;
        return Parsed{zero_width(), e != 'K'};
      case 'E':
        ++pos_;
        return Parsed{zero_width(), false};
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
      case 'h': case 'H': case 'v': case 'V': case 'R': case 'X':
        ++pos_;
        return Parsed{unknown()};
      case 'N':
        if (peek(1) == '{') return std::nullopt;
        ++pos_;
        return Parsed{unknown()};
      case 'p':
      case 'P':
        ++pos_;
        if (peek() == '{') {
          while (!at_end() && peek() != '}') ++pos_;
          if (at_end()) return std::nullopt;
        }
        ++pos_;
        return Parsed{unknown()};
      case 'Q':
        return quoted();
      default:
        break;
    }
    if (is_digit(e) || e == 'g' || e == 'k') return reference();
    if (e == 'c' || e == 'o') return std::nullopt;
    const auto cp = escaped_character(false);
    if (!cp) return std::nullopt;
    return Parsed{literal(*cp)};
  }

  // A back-reference or subroutine call ("\1", "\g{-1}", "\g<name>", "\k<name>") matches text
  // that is not known here; digits that PCRE2 reads as an octal character are equally unknown.
  std::optional<Parsed> reference() {
    const char e = p_[pos_++];
    if (is_digit(e)) {
      while (is_digit(peek())) ++pos_;
      return Parsed{unknown()};
    }
    const char open = peek();
    if (e == 'g' && (is_digit(open) || open == '+' || open == '-')) {
      ++pos_;
      while (is_digit(peek())) ++pos_;
      return Parsed{unknown()};
    }
    const char close = open == '{' ? '}' : open == '<' ? '>' : open == '\'' ? '\'' : '\0';
    if (close == '\0') return std::nullopt;
    ++pos_;
    while (!at_end() && peek() != close) ++pos_;
    if (at_end()) return std::nullopt;
    ++pos_;
    return Parsed{unknown()};
  }

  // "\Q...\E": everything up to "\E" (or the end) is literal.
  std::optional<Parsed> quoted() {
    ++pos_;  // "Q"
    std::vector<Info> items;
    while (!at_end() && !(peek() == '\\' && peek(1) == 'E')) items.push_back(literal(next_code_point()));
    if (!at_end()) pos_ += 2;
    // A quantifier after "\Q...\E" applies to the last character only: keep the parts apart.
    if (items.empty()) return Parsed{zero_width(), false};
    return Parsed{concatenation(items), items.size() == 1};
  }

  // A bracket class: literal when it lists a few plain characters, else an unknown character.
  Info char_class() {
    ++pos_;  // "["
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    bool opaque = negated;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    bool first = true;
    while (true) {
      if (at_end()) return fail();
      const char c = peek();
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) return fail();
      std::optional<uint32_t> lo = class_member(opaque);
      if (failed_) return unknown();
      if (!lo) continue;
      if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
        ++pos_;
        const std::optional<uint32_t> hi = class_member(opaque);
        if (failed_ || !hi || *hi < *lo) return fail();
        ranges.emplace_back(*lo, *hi);
      } else {
        ranges.emplace_back(*lo, *lo);
      }
    }
    Info info;
    if (opaque) return info;
    bool all_nonascii = !caseless_;
    uint64_t count = 0;
    for (const auto& [lo, hi] : ranges) {
      if (lo < 0x80) all_nonascii = false;
      count += hi - lo + 1;
    }
    info.nonascii = all_nonascii;
    if (count > 16) return info;
    Set texts;
    for (const auto& [lo, hi] : ranges) {
      for (uint32_t cp = lo; cp <= hi; ++cp) {
        auto text = literal_text(cp, caseless_);
        if (!text) return info;
        texts.push_back(*text);
      }
    }
    Info literal_info = from_exact(std::move(texts));
    literal_info.nonascii = all_nonascii;
    return literal_info;
  }

  // One member of a class: a literal code point, or nothing for a class escape (which makes the
  // whole class opaque).
  std::optional<uint32_t> class_member(bool& opaque) {
    if (peek() != '\\') return next_code_point();
    ++pos_;
    const char e = peek();
    switch (e) {
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
      case 'h': case 'H': case 'v': case 'V':
        ++pos_;
        opaque = true;
        return std::nullopt;
      case 'p':
      case 'P':
        ++pos_;
        if (peek() == '{') {
          while (!at_end() && peek() != '}') ++pos_;
          if (at_end()) {
            failed_ = true;
            return std::nullopt;
          }
        }
        ++pos_;
        opaque = true;
        return std::nullopt;
      default:
        break;
    }
    if (is_digit(e) || e == 'Q' || e == 'E' || e == 'c' || e == 'o' || e == 'N') {
      failed_ = true;
      return std::nullopt;
    }
    auto cp = escaped_character(true);
    if (!cp) failed_ = true;
    return cp;
  }

  std::string_view p_;
  size_t pos_ = 0;
  bool caseless_;
  bool failed_ = false;
};

}  // namespace

LiteralRequirement required_literals(std::string_view pcre_text, bool caseless) {
  LiteralRequirement requirement;
  requirement.caseless = caseless;
  const std::optional<Info> info = Analyzer(pcre_text, caseless).run();
  if (!info) return requirement;
  if (info->req) {
    requirement.kind = LiteralRequirement::Kind::Literals;
    // Subjects are single lines: a text with a line feed can never occur in one. When no text is
    // left the pattern cannot match any line at all.
    for (const std::string& text : *info->req) {
      if (text.find('\n') == std::string::npos) requirement.literals.push_back(text);
    }
  } else if (info->nonascii) {
    requirement.kind = LiteralRequirement::Kind::NonAscii;
  }
  return requirement;
}

}  // namespace murkwall::scan
