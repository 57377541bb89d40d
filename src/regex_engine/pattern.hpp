#pragma once
// The rule pattern dialect (JavaScript-style regular expressions) and its compilation to PCRE2.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::regex_engine {

/// Byte offsets of one match in the subject.
struct Match {
  size_t begin = 0;
  size_t end = 0;
};

/// The whole match (index 0) followed by one entry per capture group; a group that did not take
/// part in the match is empty.
using Captures = std::vector<std::optional<Match>>;

/// How a compiled regex runs its searches, fixed for its life: machine code compiled by its first
/// search (fast per byte, but compiling costs more than a few kilobytes of interpreted search), or
/// PCRE2's interpreter (nothing to set up). Both find the same matches; they count the match
/// limit's steps differently, so a pattern that hits the limit may do so in one and not the other.
enum class Execution { Jit, Interpreter };

/// Options for regular expressions the program writes itself (not rule patterns).
struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
  Execution execution = Execution::Jit;
};

/// A compiled regular expression (PCRE2, Unicode mode, LF newlines, 1,000,000-step match limit).
/// Without the multi-line option "$" matches only at the very end of the subject, never before a
/// final line feed. Immutable and safe to share between threads: each thread matches with its own
/// scratch space, so matching allocates nothing once a thread has warmed up.
class Regex {
 public:
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  /// The first match at or after byte `start`, or nothing. `subject` must be valid UTF-8 (it is not
  /// checked again: callers validate a text once and then search it many times). A `start` inside a
  /// multi-byte character moves on to the next character; a `start` past the end finds nothing.
  /// Hitting the match limit (a catastrophic pattern), a rule pattern's search over a long subject
  /// running past its time budget (a quarter second plus 500 ns per byte: only work that grows
  /// faster than the subject reaches it) or any other matching error counts as no match.
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;

  /// Like `search`; `failed` is set when the search ended on a matching error (the match limit,
  /// say) rather than with an answer, and left alone otherwise.
  std::optional<Match> search(std::string_view subject, size_t start, bool& failed) const;

  /// Like `search`, for text of unknown encoding: invalid UTF-8 finds nothing.
  std::optional<Match> search_checked(std::string_view subject, size_t start = 0) const;

  /// True when the pattern matches somewhere in `subject` (valid UTF-8).
  bool is_match(std::string_view subject) const { return search(subject).has_value(); }

  /// Like `search`, but also reports every capture group. `subject` must be valid UTF-8.
  std::optional<Captures> captures(std::string_view subject, size_t start = 0) const;

  /// The number of capture groups in the pattern.
  uint32_t capture_count() const;

  /// Compiles `pattern` as PCRE2 syntax directly (no dialect translation). On failure the error is
  /// the engine's message.
  static util::Result<std::shared_ptr<const Regex>> compile(std::string_view pattern, RegexOptions options = {});

 private:
  struct Impl;
  friend util::Result<std::shared_ptr<const Regex>> compile_rule_pattern(std::string_view, std::string_view,
                                                                         Execution);
  /// Compiles with the fixed options every regex gets plus `extra_options` (PCRE2 option bits).
  /// `budgeted` marks a rule pattern, whose searches over long subjects carry the time budget.
  static util::Result<std::shared_ptr<const Regex>> compile_with(std::string_view pattern, uint32_t extra_options,
                                                                 Execution execution, bool budgeted = false);
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

using RegexPtr = std::shared_ptr<const Regex>;

/// Translates a rule pattern and its JavaScript-style flags ("g" and "y" ignored; "u", "i", "m",
/// "s" honoured; other letters ignored) into the dialect's canonical text: every "\uXXXX" (and
/// surrogate pair) becomes "\u{X}", and without "u" the escapes \d \D \w \W \s \S take their ASCII
/// meaning as explicit classes. `compile_rule_pattern` then turns "\u{X}" into PCRE2's "\x{X}".
/// Exposed for tests.
std::string translate_rule_pattern(std::string_view pattern, std::string_view flags);

/// Translates and compiles a rule pattern with its flags ("i" caseless, "m" multi-line, "s" dot matches newline;
/// Unicode always on). The error is the engine's message. Equal pattern, flags and execution share one
/// compiled object.
util::Result<RegexPtr> compile_rule_pattern(std::string_view pattern, std::string_view flags,
                                            Execution execution = Execution::Jit);

}  // namespace murkwall::regex_engine
