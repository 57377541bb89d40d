#pragma once
// The rule pack documents compiled into the program: baseline packs, stack packs, UX sub-modules.
#include <string>
#include <string_view>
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

/// Names of the built-in packs and sub-modules, in ascending byte order.
std::vector<std::string> builtin_baseline_pack_names();
std::vector<std::string> builtin_stack_pack_names();
std::vector<std::string> builtin_ux_module_names();

namespace detail {
/// `text` with every "\n" turned into "\r\n"; the texts are written with LF in the source.
std::string to_crlf(std::string_view text);
}  // namespace detail

}  // namespace murkwall::rules
