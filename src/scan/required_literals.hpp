#pragma once
// What text a line must contain before a rule pattern can match in it: the regex scan's prefilter.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/literal_search.hpp"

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
  /// For a pattern of the built-in catalogue: each literal's needle in the catalogue's literal
  /// tables (`detail::catalogue_literals`), in the order of `literals`; empty otherwise.
  std::span<const uint32_t> catalogue_needles;
};

/// Analyses `pcre_text`, a pattern in the PCRE2 syntax that `translate_rule_pattern` produces
/// (UTF and UCP mode; "\u{X}" read as "\x{X}"), compiled caseless when `caseless` is set. Any
/// construct the analysis does not model (inline option settings, verbs, conditionals, recursion,
/// unusual escapes) yields `Kind::None` for the whole pattern.
LiteralRequirement required_literals(std::string_view pcre_text, bool caseless);

/// `required_literals` of a pattern of the built-in catalogue, analysed when the program was built
/// (the analysis of a few dozen patterns costs more than scanning an edited file); nothing for a
/// pattern the catalogue does not hold.
std::optional<LiteralRequirement> builtin_required_literals(std::string_view pcre_text, bool caseless);

namespace detail {
/// One analysed pattern of the built-in catalogue.
struct KnownRequirement {
  std::string_view pcre_text;
  bool caseless = false;
  LiteralRequirement::Kind kind = LiteralRequirement::Kind::None;
  bool literals_caseless = false;
  std::span<const std::string_view> literals;
  std::span<const uint32_t> needles;  ///< each literal's needle in `catalogue_literals`
};
/// Defined in the source generated at build time; ascending by (pcre_text, caseless).
std::span<const KnownRequirement> known_requirements();
/// Defined in the source generated at build time: the compact automaton over every distinct
/// (literal, caseless) of the catalogue's requirements.
const CompactTables& catalogue_literals();
}  // namespace detail

}  // namespace murkwall::scan
