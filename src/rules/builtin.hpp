#pragma once
// The rule pack documents compiled into the program: baseline packs, stack packs, UX sub-modules.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/pack_document.hpp"

namespace murkwall::rules {

/// The JSON texts as compiled in, with CRLF line ends.
std::string_view builtin_baseline_text();
std::string_view builtin_stack_text();
std::string_view builtin_ux_text();

/// The parsed documents, parsed afresh on each call. A built-in text that does not parse is a
/// broken build: the program prints an internal error naming the text ("baseline.json",
/// "stack.json" or "ux.json") and stops at once.
PackDocument builtin_baseline_packs();
PackDocument builtin_stack_packs();
UxDocument builtin_ux_modules();

/// Only the named packs and sub-modules of each document (names it does not hold are skipped),
/// parsed without reading the rest of the catalogue: a run pays for the rules it selects.
PackDocument builtin_baseline_packs(const std::vector<std::string>& names);
PackDocument builtin_stack_packs(const std::vector<std::string>& names);
UxDocument builtin_ux_modules(const std::vector<std::string>& names);

/// Names of the built-in packs and sub-modules, in ascending byte order.
std::vector<std::string> builtin_baseline_pack_names();
std::vector<std::string> builtin_stack_pack_names();
std::vector<std::string> builtin_ux_module_names();

namespace detail {
/// The texts as written in the source, with LF line ends (the same JSON values as the CRLF texts).
std::string_view builtin_baseline_source();
std::string_view builtin_stack_source();
std::string_view builtin_ux_source();
/// The members of the top-level object of a well-formed JSON text, in text order: each name (as
/// written between its quotes) and the text of its value. A light scan that parses nothing.
std::vector<std::pair<std::string, std::string_view>> top_level_members(std::string_view text);

/// `text` with every "\n" turned into "\r\n"; the texts are written with LF in the source.
std::string to_crlf(std::string_view text);
}  // namespace detail

}  // namespace murkwall::rules
