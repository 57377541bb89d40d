#pragma once
// Reading rule pack documents: pack name -> rules, and the UX sub-module document.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rules/pattern.hpp"
#include "util/result.hpp"

namespace murkwall::rules {

/// A rule pack document: packs by name, in ascending byte order of the name; rules in file order.
using PackDocument = std::map<std::string, std::vector<Pattern>>;

/// The UX document: sub-modules by name, in ascending byte order of the name.
using UxDocument = std::map<std::string, UxPack>;

/// Parses a rule pack document. Unknown keys of a rule are ignored; a missing required key, a
/// value of the wrong type or a key given twice is an error from the JSON reader, which ends with
/// " at line L, column C".
util::Result<PackDocument> parse_pack_document(std::string_view text);

/// Parses the UX document (every sub-module needs `defaultSeverity`, `astIds` and `regex`), with
/// errors like `parse_pack_document`.
util::Result<UxDocument> parse_ux_document(std::string_view text);

}  // namespace murkwall::rules
