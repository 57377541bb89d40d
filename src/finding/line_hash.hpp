#pragma once
// The baseline fingerprint of a finding.
#include <optional>
#include <string>
#include <string_view>

namespace murkwall::finding {

/// The baseline fingerprint of a violation: the first 16 hex characters of the SHA-256 of
/// "engine|ruleId|file|snippet|trimmed lineText", where the snippet has every run of ASCII digits
/// replaced by "#" and `file` is replaced by `replacement_file` when one is given. The line number
/// is not part of it.
std::string line_hash(std::string_view engine, std::string_view rule_id, std::string_view file,
                      std::string_view snippet, std::string_view line_text,
                      const std::optional<std::string>& replacement_file = std::nullopt);

}  // namespace murkwall::finding
