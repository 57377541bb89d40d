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

/// The documents, as reading the texts gives them. The texts are read and every rule checked
/// (required fields, the pattern compiles) when the program is built: a text that does not read,
/// or a rule that does not check, fails the build, and a run only copies ready tables.
PackDocument builtin_baseline_packs();
PackDocument builtin_stack_packs();
UxDocument builtin_ux_modules();

/// Only the named packs and sub-modules of each document (names it does not hold are skipped): a
/// run pays for the rules it selects.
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
/// `text` with every "\n" turned into "\r\n"; the texts are written with LF in the source.
std::string to_crlf(std::string_view text);
}  // namespace detail

}  // namespace murkwall::rules
