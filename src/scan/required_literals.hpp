#pragma once
// What text a line must contain before a rule pattern can match in it: the regex scan's prefilter.
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::scan {

/// A necessary condition for a pattern to match a subject. The analysis is conservative: when it
/// cannot prove a condition it answers `Kind::None`, which lets every subject through.
struct LiteralRequirement {
  enum class Kind {
    None,      ///< nothing is known; every subject must be searched
    Literals,  ///< a line (a subject without "\n") contains one of `literals`; none: it never matches
    NonAscii,  ///< the subject contains at least one byte of 0x80 or above
  };
  Kind kind = Kind::None;
  /// Non-empty byte strings. When `caseless`, they are ASCII lower-case and must be looked for with
  /// ASCII case folding; they then never hold a non-ASCII byte or a letter ("k", "s") that folds
  /// together with a non-ASCII character.
  std::vector<std::string> literals;
  bool caseless = false;
};

/// Analyses `pcre_text`, a pattern in the PCRE2 syntax that `translate_rule_pattern` produces
/// (UTF and UCP mode; "\u{X}" read as "\x{X}"), compiled caseless when `caseless` is set. Any
/// construct the analysis does not model (inline option settings, verbs, conditionals, recursion,
/// unusual escapes) yields `Kind::None` for the whole pattern.
LiteralRequirement required_literals(std::string_view pcre_text, bool caseless);

}  // namespace murkwall::scan
