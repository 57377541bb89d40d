#include "gate/report.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "gate/unicode_upper.hpp"
#include "util/strings.hpp"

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

/// What one kind of run says at the top and at the end of its report.
struct RunTexts {
  std::string_view title;   ///< fills the 52 columns between "║ " and "║"
  std::string_view action;  ///< the summary's last words
};

// A commit made with git's own hook, or a full run.
constexpr RunTexts kStagedTexts{"VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ", "Fix → retry commit."};
// An agent's edit, or files named on the command line.
constexpr RunTexts kFileTexts{"MURKWALL — VIOLATIONS IN EDITED FILE                ",
                              "Fix now while context is hot."};
// The files of a commit that the pre-commit framework's hook gates: what is staged.
constexpr RunTexts kFrameworkTexts{"VIOLATIONS IN FILES TO COMMIT — COMMIT BLOCKED      ",
                                   "Fix → git add → retry commit."};
// The commits of a range, as CI gates a pull request.
constexpr RunTexts kRangeTexts{"VIOLATIONS IN COMMIT RANGE — PULL REQUEST BLOCKED   ",
                               "Fix on the branch → push to update the pull request."};

RunTexts run_texts(enumerate::GateModeKind mode, const ReportContext& context) {
  switch (mode) {
    case enumerate::GateModeKind::File: return context.commit_framework ? kFrameworkTexts : kFileTexts;
    case enumerate::GateModeKind::Range: return kRangeTexts;
    case enumerate::GateModeKind::Staged:
    case enumerate::GateModeKind::Full: break;
  }
  return kStagedTexts;
}

// An agent must leave the suppressions to the user; a person records one.
constexpr std::string_view kAgentAdvice =
    "False positive? NEVER edit suppressions.json yourself — ask the user via AskUserQuestion.";
constexpr std::string_view kPersonAdvice =
    "False positive? Record it in suppressions.json: an entry with the rule id, the file and lineHash "
    "(SHA-1 of the trimmed line).";

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string_view engine_name(const finding::Violation& v) { return v.engine.empty() ? "regex" : std::string_view(v.engine); }

void append_header(std::string& text, const RunTexts& texts, const Palette& p) {
  const std::string_view title = texts.title;
  text += "\n";
  text += fmt::format("{}{}╔═ MURKWALL {}╗{}\n", p.bold, p.red, repeat("═", 42), p.reset);
  text += fmt::format("{}{}║ {}║{}\n", p.bold, p.red, title, p.reset);
  text += fmt::format("{}{}╚{}╝{}\n\n", p.bold, p.red, repeat("═", 53), p.reset);
}

// Every field of a finding comes from outside (file names, file contents, rule packs, tool
// output): its control characters are shown escaped, never obeyed, so a field can neither clear
// the screen, overwrite the verdict nor split a line. Paths are quoted as git quotes them.
std::string shown(std::string_view field) { return util::escape_controls(field); }
std::string shown_path(std::string_view path) { return util::quote_path(path); }

void append_violation(std::string& text, const finding::Violation& v, const Palette& p) {
  const std::string_view colour = v.severity == "critical" ? p.red : p.yellow;
  text += fmt::format("{}{}[{}]{} {}{}{} {}{}:{}{}\n", p.bold, colour, shown(unicode_upper(v.severity)), p.reset, p.bold,
                      shown(v.rule_id), p.reset, p.dim, shown_path(v.file), v.line, p.reset);
  text += fmt::format("  {}×{} {}\n", p.dim, p.reset, shown(v.excerpt.empty() ? v.snippet : v.excerpt));
  text += fmt::format("  {}✓{} {}\n\n", p.bold, p.reset, shown(v.resolution));
}

// A checker can report without end (a tool gone wrong prints millions of lines): past
// `kMaxShownPerChecker` of one checker's findings the rest is one line with their count. They
// still count, and still block.
bool is_checker_engine(std::string_view engine) { return engine.starts_with("checker:"); }

void append_hidden(std::string& text, std::string_view engine, size_t hidden, const Palette& p) {
  if (hidden == 0) return;
  text += fmt::format("  {}… {} more {} finding(s) not shown{}\n\n", p.dim, hidden, shown(engine), p.reset);
}

// A line longer than this many bytes makes its file look generated or minified.
constexpr size_t kGeneratedLineLength = 1000;

// The finding as the report shows it, when that differs from the record: after the resolution, the
// hint for a file that looks generated or minified (a bundle's one huge line is better kept out of
// the gate than fixed). The line itself is left out of the copy (it may be megabytes long).
std::optional<finding::Violation> shown_differently(const finding::Violation& v) {
  if (v.line_text.size() <= kGeneratedLineLength) return std::nullopt;
  finding::Violation copy;
  copy.rule_id = v.rule_id;
  copy.severity = v.severity;
  copy.file = v.file;
  copy.line = v.line;
  copy.engine = v.engine;
  copy.snippet = v.snippet;
  copy.excerpt = v.excerpt;
  copy.resolution = fmt::format("{} (a line of {} bytes: this file looks generated or minified — keep it out of "
                                 "the gated roots rather than fixing it)",
                                 v.resolution, v.line_text.size());
  return copy;
}

void append_summary(std::string& text, const std::vector<finding::Violation>& violations, size_t baselined,
                    const RunTexts& texts, Reader reader, const Palette& p) {
  std::set<std::string_view> files;
  for (const finding::Violation& v : violations) files.insert(v.file);
  text += fmt::format("{}{} violation(s) in {} file(s). {}{}\n", p.bold, violations.size(), files.size(),
                      texts.action, p.reset);
  if (baselined > 0) {
    text += fmt::format("{}{} pre-existing (baselined) violation(s) ignored.{}\n", p.dim, baselined, p.reset);
  }
  text += reader == Reader::Agent ? kAgentAdvice : kPersonAdvice;
  text += "\n\n";
}

}  // namespace

std::string format_checker_times(const std::vector<checkers::CheckerTime>& times, double seconds) {
  std::string line = fmt::format("MURKWALL: commit-tier checkers took {:.1f}s", seconds);
  for (size_t i = 0; i < times.size(); ++i) {
    const checkers::CheckerTime& t = times[i];
    line.append(i == 0 ? " \u2014 " : ", ").append(t.name);
    switch (t.source) {
      case checkers::CheckerSource::Ran: line.append(fmt::format(" {:.1f}s", t.seconds)); break;
      case checkers::CheckerSource::Cached: line.append(" cached"); break;
      case checkers::CheckerSource::MovedToCi: line.append(" moved to CI"); break;
    }
  }
  return line;
}

std::string format_report(const std::vector<finding::Violation>& violations, size_t baselined, enumerate::GateModeKind mode,
                          bool colour, const ReportContext& context) {
  const Palette p = palette(colour);
  const RunTexts texts = run_texts(mode, context);
  std::string text;
  append_header(text, texts, p);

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
  size_t in_engine = 0;
  for (const finding::Violation* v : order) {
    if (!previous || engine_name(*previous) != engine_name(*v)) {
      if (previous) append_hidden(text, engine_name(*previous), in_engine - std::min(in_engine, kMaxShownPerChecker), p);
      text += fmt::format("{}── {} ──{}\n", p.bold, shown(engine_name(*v)), p.reset);
      in_engine = 0;
    }
    ++in_engine;
    if (!is_checker_engine(engine_name(*v)) || in_engine <= kMaxShownPerChecker) {
      const std::optional<finding::Violation> differently = shown_differently(*v);
      append_violation(text, differently ? *differently : *v, p);
    }
    previous = v;
  }
  if (previous && is_checker_engine(engine_name(*previous))) {
    append_hidden(text, engine_name(*previous), in_engine - std::min(in_engine, kMaxShownPerChecker), p);
  }
  append_summary(text, violations, baselined, texts, context.reader, p);
  return text;
}

void write_report(std::ostream& out, const std::vector<finding::Violation>& violations, size_t baselined,
                  enumerate::GateModeKind mode, const ReportContext& context) {
  const std::string text = format_report(violations, baselined, mode, context.colour, context);
  // One write, so the report reaches a hook's reader whole; the exit status does not depend on it.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

}  // namespace murkwall::gate
