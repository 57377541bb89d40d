#pragma once
// The findings of a gate run as one JSON document for machines: murkwall's own form, or SARIF
// 2.1.0 for code-scanning services. The boxed report for people is separate (report.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finding/violation.hpp"

namespace murkwall::gate {

enum class MachineFormat { Json, Sarif };

/// "json" or "sarif" (exact); nothing for any other text.
std::optional<MachineFormat> parse_machine_format(std::string_view name);

/// What a machine report carries: the findings that block, the run's notices and how many
/// findings the baseline absorbed.
struct MachineReport {
  std::string mode;  ///< "file", "staged" or "range"
  const std::vector<finding::Violation>* violations = nullptr;
  const std::vector<std::string>* notices = nullptr;
  size_t baselined = 0;
};

/// The document in `format`, pretty-printed with two-space indentation and ending in "\n".
/// JSON form: {"tool", "version", "mode", "blocked", "findings": [{ruleId, severity, category,
/// engine, file, line, snippet, resolution, lineHash}], "notices", "baselined"}. SARIF form: one
/// run whose driver lists the rules that fired, one result per finding with the line hash in
/// `partialFingerprints`, the notices as tool notifications.
std::string render_machine_report(const MachineReport& report, MachineFormat format);

/// `path` as a relative URI reference: every byte outside the unreserved set and "/" is
/// percent-encoded.
std::string path_to_uri(std::string_view path);

}  // namespace murkwall::gate
