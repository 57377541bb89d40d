/*
 * Turns a gate run's findings and notices into a single machine-readable document, either in
 * murkwall's own JSON form or as SARIF 2.1.0. render_machine_report first replaces missing vectors
 * with empty ones, then hands the report to render_json or render_sarif, and finally escapes any
 * control characters the JSON writer left raw. Both forms use the same engine name, line hash and
 * severity mapping, so a JSON finding and a SARIF result describe a finding the same way.
 * path_to_uri builds the SARIF artifact URIs.
 */
#include "gate/machine_report.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "finding/line_hash.hpp"
#include "scan/regex_scan.hpp"
#include "util/strings.hpp"

namespace murkwall::gate {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kToolName = "murkwall";
// MURKWALL_VERSION: the project's version, given by the build (CMakeLists.txt).
constexpr std::string_view kToolVersion = MURKWALL_VERSION;
constexpr std::string_view kSarifSchema = "https://json.schemastore.org/sarif-2.1.0.json";
// Names the fingerprint's algorithm, so a change of it can get a new key.
constexpr std::string_view kFingerprintKey = "murkwallLineHash/v1";

// An empty engine is reported as "regex"; the hash below still uses the engine as recorded.
std::string_view engine_of(const finding::Violation& v) {
  return v.engine.empty() ? std::string_view("regex") : std::string_view(v.engine);
}

// The baseline's own key of the finding (taken with the engine as recorded), so a code-scanning
// fingerprint and a baseline entry name the same finding the same way.
std::string hash_of(const finding::Violation& v) {
  return finding::line_hash(v.engine, v.rule_id, v.file, v.snippet, v.line_text);
}

// SARIF levels: what blocks outright is an error; lower severities that a project chose to block
// are warnings or notes.
std::string_view sarif_level(std::string_view severity) {
  // Any other severity, including an empty or unknown one, falls through to "note".
  if (severity == "critical" || severity == "high") return "error";
  if (severity == "medium") return "warning";
  return "note";
}

ordered_json finding_json(const finding::Violation& v) {
  ordered_json f = ordered_json::object();
  f["ruleId"] = v.rule_id;
  f["severity"] = v.severity;
  f["category"] = v.category;
  f["engine"] = engine_of(v);
  f["file"] = v.file;
  f["line"] = v.line;
  f["snippet"] = v.snippet;
  f["resolution"] = v.resolution;
  f["lineHash"] = hash_of(v);
  return f;
}

std::string render_json(const MachineReport& report) {
  ordered_json doc = ordered_json::object();
  doc["tool"] = kToolName;
  doc["version"] = kToolVersion;
  doc["mode"] = report.mode;
  // True exactly when there is at least one finding; render_machine_report guarantees the pointer
  // is not null.
  doc["blocked"] = !report.violations->empty();
  doc["findings"] = ordered_json::array();
  for (const finding::Violation& v : *report.violations) doc["findings"].push_back(finding_json(v));
  doc["notices"] = *report.notices;
  doc["baselined"] = report.baselined;
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing. Because ensure_ascii
  // is false, non-ASCII text stays raw, which is why C1 controls still need escaping afterwards.
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

ordered_json sarif_rule(const finding::Violation& v) {
  ordered_json rule = ordered_json::object();
  rule["id"] = v.rule_id;
  rule["shortDescription"] = {{"text", v.resolution.empty() ? v.rule_id : v.resolution}};
  rule["defaultConfiguration"] = {{"level", sarif_level(v.severity)}};
  rule["properties"] = {{"category", v.category}, {"engine", engine_of(v)}, {"severity", v.severity}};
  return rule;
}

ordered_json sarif_result(const finding::Violation& v, size_t rule_index) {
  ordered_json region = ordered_json::object();
  region["startLine"] = std::max<uint32_t>(v.line, 1);
  if (!v.line_text.empty()) region["snippet"] = {{"text", v.line_text}};
  ordered_json location = {{"physicalLocation",
                            {{"artifactLocation", {{"uri", path_to_uri(v.file)}, {"uriBaseId", "%SRCROOT%"}}},
                             {"region", region}}}};
  ordered_json result = ordered_json::object();
  result["ruleId"] = v.rule_id;
  result["ruleIndex"] = rule_index;
  result["level"] = sarif_level(v.severity);
  // For example, snippet "eval(x)" with resolution "use a parser" gives "eval(x) — use a parser".
  // If both are empty, the rule id is used instead.
  const std::string text = v.resolution.empty() ? v.snippet : fmt::format("{} — {}", v.snippet, v.resolution);
  result["message"] = {{"text", text.empty() ? v.rule_id : text}};
  result["locations"] = ordered_json::array({location});
  result["partialFingerprints"] = {{kFingerprintKey, hash_of(v)}};
  result["properties"] = {{"severity", v.severity}, {"category", v.category}, {"engine", engine_of(v)}};
  return result;
}

std::string render_sarif(const MachineReport& report) {
  ordered_json rules = ordered_json::array();
  ordered_json results = ordered_json::array();
  std::map<std::string, size_t> rule_index;
  for (const finding::Violation& v : *report.violations) {
    // emplace inserts only the first time a rule id is seen, and rules.size() is then that rule's
    // position. Findings with ids A, B, A therefore give rules [A, B] and ruleIndex values 0, 1,
    // 0. A rule's description and level come from the first finding that has its id.
    auto [it, added] = rule_index.emplace(v.rule_id, rules.size());
    if (added) rules.push_back(sarif_rule(v));
    results.push_back(sarif_result(v, it->second));
  }
  ordered_json notifications = ordered_json::array();
  for (const std::string& notice : *report.notices) {
    notifications.push_back({{"level", "warning"}, {"message", {{"text", notice}}}});
  }
  ordered_json driver = ordered_json::object();
  driver["name"] = kToolName;
  driver["version"] = kToolVersion;
  driver["rules"] = std::move(rules);
  ordered_json invocation = ordered_json::object();
  invocation["executionSuccessful"] = true;
  invocation["toolExecutionNotifications"] = std::move(notifications);
  invocation["properties"] = {{"mode", report.mode}, {"baselined", report.baselined}};
  ordered_json run = ordered_json::object();
  run["tool"] = {{"driver", std::move(driver)}};
  run["originalUriBaseIds"] = {{"%SRCROOT%", {{"description", {{"text", "the repository root"}}}}}};
  run["invocations"] = ordered_json::array({std::move(invocation)});
  run["results"] = std::move(results);
  ordered_json doc = ordered_json::object();
  doc["$schema"] = kSarifSchema;
  doc["version"] = "2.1.0";
  doc["runs"] = ordered_json::array({std::move(run)});
  return doc.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<MachineFormat> parse_machine_format(std::string_view name) {
  if (name == "json") return MachineFormat::Json;
  if (name == "sarif") return MachineFormat::Sarif;
  return std::nullopt;
}

namespace {

// The JSON writer escapes C0 controls but leaves DEL and the C1 controls (U+0080 to U+009F) raw,
// which a terminal showing the document may obey. They only occur inside strings (the structure
// is plain ASCII), so they are escaped on the finished text.
std::string escape_remaining_controls(std::string text) {
  // Text with no controls is returned without being rebuilt.
  if (!util::has_controls(text)) return text;
  std::string out;
  // Each escape adds bytes, so the extra 16 only saves a few reallocations.
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7f) {
      out += "\\u007f";
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string render_machine_report(const MachineReport& report, MachineFormat format) {
  // Static empties let a report with null pointers render as having no findings and no notices.
  // Filling a copy leaves the caller's report unchanged.
  static const std::vector<finding::Violation> kNoViolations;
  static const std::vector<std::string> kNoNotices;
  MachineReport filled = report;
  if (!filled.violations) filled.violations = &kNoViolations;
  if (!filled.notices) filled.notices = &kNoNotices;
  return escape_remaining_controls(format == MachineFormat::Json ? render_json(filled) : render_sarif(filled));
}

std::string path_to_uri(std::string_view path) {
  std::string uri;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // Each byte is tested on its own, so a multi-byte UTF-8 character is encoded byte by byte. For
    // example, "a b/c#.txt" becomes "a%20b/c%23.txt".
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~' || b == '/';
    if (unreserved) {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", b);
    }
  }
  return uri;
}

}  // namespace murkwall::gate
