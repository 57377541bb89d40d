#pragma once
// Gate notices: the one-line traces a gate run leaves for everything that is not a finding.
#include <ostream>
#include <string_view>

namespace murkwall::finding {

/// Writes "⚠ MURKWALL: {text}" and a newline to `out`.
void write_gate_notice(std::ostream& out, std::string_view text);

}  // namespace murkwall::finding
