#pragma once
// The `audit` command: the whole-project look over git history, code measures and the gate's own
// data (baseline, suppressions, checker health, incidents).
#include <cstdint>
#include <functional>
#include <string>

#include "audit/report.hpp"
#include "config/config.hpp"

namespace murkwall::audit {

/// "MURKWALL AUDIT — {project name} — window {days}d".
std::string audit_header(const config::ProjectConfig& config, uint32_t window_days);

/// Gathers the facts and builds the seven sections in order; a section whose facts are missing is
/// replaced by its notice. Reads only, apart from what the shared steps create (the checker cache
/// directory). Gate notices of the current-violation collection go to standard error. May throw on
/// an internal failure: `run_audit` guards it.
AuditReport build_audit_report(const config::ProjectConfig& config, uint32_t window_days);

/// Renders `build()`'s report as JSON (`as_json`) or text. Should building or rendering fail, the
/// result is the report of `header` alone with the single notice "audit error: {message}" (or
/// "unknown error" when the failure carries no message), in the same form.
std::string run_guarded(const std::string& header, const std::function<AuditReport()>& build, bool as_json);

/// What `audit --config <path> [--since-days N] [--json]` prints, before its final newline. Never
/// fails: every missing fact is a notice or an empty section.
std::string run_audit(const config::ProjectConfig& config, uint32_t window_days, bool as_json);

}  // namespace murkwall::audit
