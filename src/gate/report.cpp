#include "gate/report.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "gate/unicode_upper.hpp"

namespace murkwall::gate {
namespace {

/// The escape sequences of the report; all empty when colour is off.
struct Palette {
  std::string_view bold = "\x1b[1m";
  std::string_view dim = "\x1b[2m";
  std::string_view red = "\x1b[31m";
  std::string_view yellow = "\x1b[33m";
  std::string_view reset = "\x1b[0m";
};

Palette palette(bool colour) { return colour ? Palette{} : Palette{"", "", "", "", ""}; }

// Both titles fill the 52 columns between "║ " and "║".
constexpr std::string_view kStagedTitle = "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ";
constexpr std::string_view kFileTitle = "MURKWALL — VIOLATIONS IN EDITED FILE                ";

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string_view engine_name(const finding::Violation& v) { return v.engine.empty() ? "regex" : std::string_view(v.engine); }

void append_header(std::string& text, enumerate::GateModeKind mode, const Palette& p) {
  const std::string_view title = mode == enumerate::GateModeKind::File ? kFileTitle : kStagedTitle;
  text += "\n";
  text += fmt::format("{}{}╔═ MURKWALL {}╗{}\n", p.bold, p.red, repeat("═", 42), p.reset);
  text += fmt::format("{}{}║ {}║{}\n", p.bold, p.red, title, p.reset);
  text += fmt::format("{}{}╚{}╝{}\n\n", p.bold, p.red, repeat("═", 53), p.reset);
}

void append_violation(std::string& text, const finding::Violation& v, const Palette& p) {
  const std::string_view colour = v.severity == "critical" ? p.red : p.yellow;
  text += fmt::format("{}{}[{}]{} {}{}{} {}{}:{}{}\n", p.bold, colour, unicode_upper(v.severity), p.reset, p.bold,
                      v.rule_id, p.reset, p.dim, v.file, v.line, p.reset);
  text += fmt::format("  {}×{} {}\n", p.dim, p.reset, v.snippet);
  text += fmt::format("  {}✓{} {}\n\n", p.bold, p.reset, v.resolution);
}

void append_summary(std::string& text, const std::vector<finding::Violation>& violations, size_t baselined,
                    enumerate::GateModeKind mode, const Palette& p) {
  std::set<std::string_view> files;
  for (const finding::Violation& v : violations) files.insert(v.file);
  const std::string_view action =
      mode == enumerate::GateModeKind::File ? "Fix now while context is hot." : "Fix → retry commit.";
  text += fmt::format("{}{} violation(s) in {} file(s). {}{}\n", p.bold, violations.size(), files.size(), action,
                      p.reset);
  if (baselined > 0) {
    text += fmt::format("{}{} pre-existing (baselined) violation(s) ignored.{}\n", p.dim, baselined, p.reset);
  }
  text += "False positive? NEVER edit suppressions.json yourself — ask the user via AskUserQuestion.\n\n";
}

}  // namespace

bool report_colour() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || no_colour[0] == '\0';
}

std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode) {
  return format_report(violations, baselined, mode, report_colour());
}

std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode,
                          bool colour) {
  const Palette p = palette(colour);
  std::string text;
  append_header(text, mode, p);

  std::vector<const finding::Violation*> order;
  order.reserve(violations.size());
  for (const finding::Violation& v : violations) order.push_back(&v);
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(order.begin(), order.end(), [](const finding::Violation* a, const finding::Violation* b) {
    if (const int c = engine_name(*a).compare(engine_name(*b)); c != 0) return c < 0;
    if (const int c = a->file.compare(b->file); c != 0) return c < 0;
    return a->line < b->line;
  });

  const finding::Violation* previous = nullptr;
  for (const finding::Violation* v : order) {
    if (!previous || engine_name(*previous) != engine_name(*v))
      text += fmt::format("{}── {} ──{}\n", p.bold, engine_name(*v), p.reset);
    append_violation(text, *v, p);
    previous = v;
  }
  append_summary(text, violations, baselined, mode, p);
  return text;
}

void write_report(std::ostream& out, const std::vector<finding::Violation>& violations, size_t baselined,
                  enumerate::GateModeKind mode) {
  const std::string text = format_report(violations, baselined, mode);
  // One write, so the report reaches a hook's reader whole; the exit status does not depend on it.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace murkwall::gate
