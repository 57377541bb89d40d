// The literal analysis of the built-in catalogue's patterns, looked up in the table generated when
// the program is built.
#include <algorithm>
#include <utility>

#include "scan/required_literals.hpp"

namespace murkwall::scan {

std::optional<LiteralRequirement> builtin_required_literals(std::string_view pcre_text, bool caseless) {
  const auto known = detail::known_requirements();
  const auto key = [](const detail::KnownRequirement& k) { return std::pair(k.pcre_text, k.caseless); };
  const auto it = std::lower_bound(known.begin(), known.end(), std::pair(pcre_text, caseless),
                                   [&](const detail::KnownRequirement& k, const auto& want) { return key(k) < want; });
  if (it == known.end() || key(*it) != std::pair(pcre_text, caseless)) return std::nullopt;
  LiteralRequirement out;
  out.kind = it->kind;
  out.caseless = it->literals_caseless;
  out.literals.assign(it->literals.begin(), it->literals.end());
  out.catalogue_needles = it->needles;
  return out;
}

}  // namespace murkwall::scan
