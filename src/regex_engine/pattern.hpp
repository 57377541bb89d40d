#pragma once
// The rule pattern dialect (JavaScript-style regular expressions) and its compilation to PCRE2.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murkwall::regex_engine {

/// Byte offsets of one match in the subject.
struct Match {
  size_t begin = 0;
  size_t end = 0;
};

/// Options for regular expressions the program writes itself (not rule patterns).
struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
};

/// A compiled regular expression (PCRE2, Unicode mode, LF newlines, 1,000,000-step match limit).
/// Immutable and safe to share between threads: each thread matches with its own scratch space.
class Regex {
 public:
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  /// The first match at or after byte `start`, or nothing. `subject` must be valid UTF-8.
  /// Hitting the match limit (a catastrophic pattern) or any other matching error counts as no match.
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;

  /// True when the pattern matches somewhere in `subject` (valid UTF-8).
  bool is_match(std::string_view subject) const { return search(subject).has_value(); }

  /// Compiles `pattern` as PCRE2 syntax directly (no dialect translation). On failure the error is
  /// the engine's message.
  static util::Result<std::shared_ptr<const Regex>> compile(std::string_view pattern, RegexOptions options = {});

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using RegexPtr = std::shared_ptr<const Regex>;

/// Translates a rule pattern and its JavaScript-style flags ("g" and "y" ignored; "u", "i", "m",
/// "s" honoured; other letters ignored) into PCRE2 syntax: the \u escapes, and without "u" the
/// ASCII meaning of \d \D \w \W \s \S. Exposed for tests.
std::string translate_rule_pattern(std::string_view pattern, std::string_view flags);

/// Translates and compiles a rule pattern. The error is the engine's message.
util::Result<RegexPtr> compile_rule_pattern(std::string_view pattern, std::string_view flags);

}  // namespace murkwall::regex_engine
