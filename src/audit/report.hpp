#pragma once
// The audit report: a header, titled sections of lines and the notices of what was skipped,
// rendered as text for a terminal or as compact JSON.
#include <string>
#include <vector>

namespace murkwall::audit {

struct AuditSection {
  std::string title;
  std::vector<std::string> lines;  ///< may be empty
};

struct AuditReport {
  std::string header;                 ///< "MURKWALL AUDIT — {project} — window {days}d"
  std::vector<AuditSection> sections;  ///< in the fixed section order; skipped ones left out
  std::vector<std::string> notices;    ///< one line per skipped section or part, in build order
};

/// The report as text: the header, an empty line, then per section "== {title} ==", its lines (or
/// "(nothing to report)") and an empty line; then "-- skipped --" and the notices when there are
/// any. Lines joined with "\n", no final newline.
std::string render_audit_text(const AuditReport& report);

/// The report as one compact JSON object: "header", "sections" (objects with "title" and
/// "lines"), "notices", in that order. "{}" should writing the JSON fail.
std::string render_audit_json(const AuditReport& report);

}  // namespace murkwall::audit
