#include "gate/report.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "gate/unicode_upper.hpp"

namespace murkwall::gate {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kReset = "\x1b[0m";

// Both titles fill the 52 columns between "║ " and "║".
constexpr std::string_view kStagedTitle = "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ";
constexpr std::string_view kFileTitle = "MURKWALL — VIOLATIONS IN EDITED FILE                ";

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string_view engine_name(const Violation& v) { return v.engine.empty() ? "regex" : std::string_view(v.engine); }

void append_header(std::string& text, enumerate::GateModeKind mode) {
  const std::string_view title = mode == enumerate::GateModeKind::File ? kFileTitle : kStagedTitle;
  text += "\n";
  text += fmt::format("{}{}╔═ MURKWALL {}╗{}\n", kBold, kRed, repeat("═", 42), kReset);
  text += fmt::format("{}{}║ {}║{}\n", kBold, kRed, title, kReset);
  text += fmt::format("{}{}╚{}╝{}\n\n", kBold, kRed, repeat("═", 53), kReset);
}

void append_violation(std::string& text, const Violation& v) {
  const std::string_view colour = v.severity == "critical" ? kRed : kYellow;
  text += fmt::format("{}{}[{}]{} {}{}{} {}{}:{}{}\n", kBold, colour, unicode_upper(v.severity), kReset, kBold, v.rule_id,
                      kReset, kDim, v.file, v.line, kReset);
  text += fmt::format("  {}×{} {}\n", kDim, kReset, v.snippet);
  text += fmt::format("  {}✓{} {}\n\n", kBold, kReset, v.resolution);
}

void append_summary(std::string& text, const std::vector<Violation>& violations, size_t baselined,
                    enumerate::GateModeKind mode) {
  std::set<std::string_view> files;
  for (const Violation& v : violations) files.insert(v.file);
  const std::string_view action =
      mode == enumerate::GateModeKind::File ? "Fix now while context is hot." : "Fix → retry commit.";
  text += fmt::format("{}{} violation(s) in {} file(s). {}{}\n", kBold, violations.size(), files.size(), action, kReset);
  if (baselined > 0) text += fmt::format("{}{} pre-existing (baselined) violation(s) ignored.{}\n", kDim, baselined, kReset);
  text += "False positive? NEVER edit suppressions.json yourself — ask the user via AskUserQuestion.\n\n";
}

}  // namespace

std::string format_report(const std::vector<Violation>& violations, size_t baselined, enumerate::GateModeKind mode) {
  std::string text;
  append_header(text, mode);

  std::vector<const Violation*> order;
  order.reserve(violations.size());
  for (const Violation& v : violations) order.push_back(&v);
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned values.
  std::stable_sort(order.begin(), order.end(), [](const Violation* a, const Violation* b) {
    if (const int c = engine_name(*a).compare(engine_name(*b)); c != 0) return c < 0;
    if (const int c = a->file.compare(b->file); c != 0) return c < 0;
    return a->line < b->line;
  });

  const Violation* previous = nullptr;
  for (const Violation* v : order) {
    if (!previous || engine_name(*previous) != engine_name(*v))
      text += fmt::format("{}── {} ──{}\n", kBold, engine_name(*v), kReset);
    append_violation(text, *v);
    previous = v;
  }
  append_summary(text, violations, baselined, mode);
  return text;
}

void write_report(std::ostream& out, const std::vector<Violation>& violations, size_t baselined,
                  enumerate::GateModeKind mode) {
  const std::string text = format_report(violations, baselined, mode);
  // One write, so the report reaches a hook's reader whole; the exit status does not depend on it.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace murkwall::gate
