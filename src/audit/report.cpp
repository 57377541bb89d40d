/*
 * Renders an AuditReport in two ways: render_audit_text flattens the header, sections and notices
 * into one list of lines joined with "\n", and render_audit_json builds an ordered JSON object, so
 * the keys keep their insertion order.
 */
#include "audit/report.hpp"

#include <nlohmann/json.hpp>

#include "util/strings.hpp"

namespace murkwall::audit {

std::string render_audit_text(const AuditReport& report) {
  // The empty second entry is the blank line after the header.
  std::vector<std::string> lines{report.header, ""};
  for (const AuditSection& section : report.sections) {
    lines.push_back("== " + section.title + " ==");
    if (section.lines.empty()) {
      lines.emplace_back("(nothing to report)");
    } else {
      lines.insert(lines.end(), section.lines.begin(), section.lines.end());
    }
    // The blank line that separates each section from the next.
    lines.emplace_back();
  }
  if (!report.notices.empty()) {
    lines.emplace_back("-- skipped --");
    lines.insert(lines.end(), report.notices.begin(), report.notices.end());
  }
  return util::join(lines, "\n");
}

std::string render_audit_json(const AuditReport& report) {
  try {
    nlohmann::ordered_json sections = nlohmann::ordered_json::array();
    for (const AuditSection& section : report.sections) {
      nlohmann::ordered_json s;
      s["title"] = section.title;
      s["lines"] = section.lines;
      sections.push_back(std::move(s));
    }
    nlohmann::ordered_json doc;
    doc["header"] = report.header;
    doc["sections"] = std::move(sections);
    doc["notices"] = report.notices;
    // Indent -1 gives compact output, and the replace handler substitutes invalid UTF-8 instead of
    // throwing while dumping.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Any exception while building or dumping yields an empty object instead of leaving the
    // function.
    return "{}";
  }
}

}  // namespace murkwall::audit
