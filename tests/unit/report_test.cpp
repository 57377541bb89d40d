/*
 * Pins the gate's violation report byte for byte. write_report streams it to an ostream and
 * format_report returns it as a string; both take a list of violations, a count of baselined ones,
 * the gate mode, and a colour flag or a ReportContext. Expected texts are built from the boxed
 * header constants, an engine heading per group, one block per violation and a summary, so any
 * change to an escape, glyph or padding fails a test. The cases cover ordering, colour, NO_COLOR,
 * title and advice per mode and reader, the long-line hint and the excerpt. unicode_upper, which
 * turns severities into labels, is checked last.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "gate/report.hpp"
#include "gate/unicode_upper.hpp"
#include "support/scoped_env.hpp"
#include "util/environment.hpp"
#include "support/text.hpp"

using murkwall::enumerate::GateModeKind;
using murkwall::gate::format_report;
using murkwall::gate::ReportContext;
using murkwall::gate::unicode_upper;
using murkwall::finding::Violation;
using murkwall::gate::write_report;

namespace {

Violation make(std::string engine, std::string file, uint32_t line, std::string severity = "high",
               std::string rule = "rule-x") {
  Violation v;
  v.rule_id = std::move(rule);
  v.severity = std::move(severity);
  v.file = std::move(file);
  v.line = line;
  v.line_text = "  the line  ";
  // Reads v.file and not the parameter, because the parameter was moved from three lines up.
  v.snippet = "snip " + v.file + ":" + std::to_string(line);
  v.resolution = "fix it";
  v.engine = std::move(engine);
  return v;
}

// Expected coloured header for staged mode: a bold red box with a blank line before and after it;
// the title is padded with spaces so every row of the box has the same width.
constexpr const char* kStagedHeader =
    "\n"
    "\x1b[1m\x1b[31m╔═ MURKWALL ══════════════════════════════════════════╗\x1b[0m\n"
    "\x1b[1m\x1b[31m║ VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ║\x1b[0m\n"
    "\x1b[1m\x1b[31m╚═════════════════════════════════════════════════════╝\x1b[0m\n"
    "\n";

// The same box for file mode under the default context; only the title row differs from the staged
// header.
constexpr const char* kFileHeader =
    "\n"
    "\x1b[1m\x1b[31m╔═ MURKWALL ══════════════════════════════════════════╗\x1b[0m\n"
    "\x1b[1m\x1b[31m║ MURKWALL — VIOLATIONS IN EDITED FILE                ║\x1b[0m\n"
    "\x1b[1m\x1b[31m╚═════════════════════════════════════════════════════╝\x1b[0m\n"
    "\n";

// A person's run at a terminal that takes colour.
const ReportContext kColoured{.colour = true};

// Advice expected for the default context and for Reader::Agent; a Reader::Person run gets the
// suppressions.json wording instead, as the case table further down shows.
constexpr const char* kAdvice =
    "False positive? NEVER edit suppressions.json yourself — ask the user via AskUserQuestion.\n\n";

// One violation traced through every part: the engine heading, the severity upper-cased and red
// because it is exactly "critical", the rule in bold, the place dimmed, × before the snippet, ✓
// before the resolution, then the summary with the staged action. A baselined count of 0 adds no
// pre-existing line.
TEST(Report, OneCriticalViolationInStagedModeIsWrittenByteForByte) {
  Violation v = make("regex", "src/a.ts", 7, "critical", "as-any-cast");
  v.snippet = "const x = foo as any;";
  v.resolution = "Type it properly.";

  std::ostringstream out;
  write_report(out, {v}, 0, GateModeKind::Staged, kColoured);

  const std::string expected = std::string(kStagedHeader) +
                               "\x1b[1m── regex ──\x1b[0m\n"
                               "\x1b[1m\x1b[31m[CRITICAL]\x1b[0m \x1b[1mas-any-cast\x1b[0m \x1b[2msrc/a.ts:7\x1b[0m\n"
                               "  \x1b[2m×\x1b[0m const x = foo as any;\n"
                               "  \x1b[1m✓\x1b[0m Type it properly.\n"
                               "\n"
                               "\x1b[1m1 violation(s) in 1 file(s). Fix → retry commit.\x1b[0m\n" +
                               kAdvice;
  EXPECT_EQ(out.str(), expected);
}

// Engines come out in byte order (ast, checker:tsc, regex), then files in byte order, then lines
// by number, so a.ts:9 precedes a.ts:10 even though "10" sorts first as text.
TEST(Report, GroupsByEngineInByteOrderThenFileThenLineWithFileModeSummary) {
  // Input order is deliberately scrambled; the empty engine joins "regex" and keeps its place
  // before the equal-keyed regex finding (stable sort).
  const std::vector<Violation> violations = {
      make("regex", "b.ts", 1),     make("checker:tsc", "a.ts", 3, "medium"), make("ast", "a.ts", 10),
      make("ast", "a.ts", 9),       make("", "a.ts", 5, "low", "first"),      make("regex", "a.ts", 5, "high", "second"),
  };
  std::ostringstream out;
  // A baselined count of 2 adds the dim pre-existing line after the summary; file mode brings its
  // own title and action.
  write_report(out, violations, 2, GateModeKind::File, kColoured);

  // The default colour is yellow, which every severity here gets because none is exactly
  // "critical"; each block ends with an empty line that separates it from the next one.
  auto block = [](const char* sev, const char* rule, const char* where, const char* colour = "\x1b[33m") {
    return std::string("\x1b[1m") + colour + "[" + sev + "]\x1b[0m \x1b[1m" + rule + "\x1b[0m \x1b[2m" + where +
           "\x1b[0m\n  \x1b[2m×\x1b[0m snip " + where + "\n  \x1b[1m✓\x1b[0m fix it\n\n";
  };
  const std::string expected = std::string(kFileHeader) +                   //
                               "\x1b[1m── ast ──\x1b[0m\n" +                   //
                               block("HIGH", "rule-x", "a.ts:9") +             //
                               block("HIGH", "rule-x", "a.ts:10") +            //
                               "\x1b[1m── checker:tsc ──\x1b[0m\n" +           //
                               block("MEDIUM", "rule-x", "a.ts:3") +           //
                               "\x1b[1m── regex ──\x1b[0m\n" +                 //
                               block("LOW", "first", "a.ts:5") +               //
                               block("HIGH", "second", "a.ts:5") +             //
                               block("HIGH", "rule-x", "b.ts:1") +             //
                               "\x1b[1m6 violation(s) in 2 file(s). Fix now while context is hot.\x1b[0m\n"
                               "\x1b[2m2 pre-existing (baselined) violation(s) ignored.\x1b[0m\n" +
                               kAdvice;
  EXPECT_EQ(out.str(), expected);
}

// The label is upper-cased, but the red colour follows the raw severity: "Critical" prints as
// [CRITICAL] in yellow and only "critical" gets red. The summary counts distinct files, so two
// findings in a.ts give 1 file(s).
TEST(Report, OnlyExactCriticalIsRedAndTwoViolationsInOneFileCountOneFile) {
  const std::string text = format_report({make("regex", "a.ts", 1, "Critical"), make("regex", "a.ts", 2, "critical")},
                                         0, GateModeKind::Staged, true);
  EXPECT_NE(text.find("\x1b[1m\x1b[33m[CRITICAL]"), std::string::npos);  // "Critical": yellow
  EXPECT_NE(text.find("\x1b[1m\x1b[31m[CRITICAL]"), std::string::npos);  // "critical": red
  EXPECT_NE(text.find("2 violation(s) in 1 file(s)."), std::string::npos);
  // With no baselined violations the pre-existing line is left out entirely.
  EXPECT_EQ(text.find("pre-existing"), std::string::npos);
}

TEST(Report, SortsFilesAsBytesNotAsLocaleText) {
  // "B.ts" (0x42) < "a.ts" (0x61) < "é.ts" (0xC3 ...).
  const std::string text = format_report({make("regex", "é.ts", 1), make("regex", "a.ts", 1), make("regex", "B.ts", 1)},
                                         0, GateModeKind::Staged, true);
  // Each find gives the offset of a block's place line, so comparing offsets compares the order of
  // the blocks.
  const size_t upper = text.find("B.ts:1"), lower = text.find("a.ts:1"), accented = text.find("é.ts:1");
  EXPECT_LT(upper, lower);
  EXPECT_LT(lower, accented);
}

// colour_under reads the environment record's colour field while NO_COLOR holds the given value,
// which is the same path the entry point takes; the report is then built from that flag.
TEST(Report, NoColorDropsEveryEscapeAndKeepsTheText) {
  const std::vector<Violation> violations = {make("regex", "a.ts", 3, "critical"), make("ast", "b.ts", 1)};
  // The entry point reads NO_COLOR into the environment record, and the report follows the record.
  auto colour_under = [](const std::optional<std::string>& value) {
    murkwall::testing::ScopedEnv env("NO_COLOR", value);
    return murkwall::util::process_environment().colour;
  };
  // Reference text with NO_COLOR absent, which comes out coloured.
  const std::string coloured = format_report(violations, 2, GateModeKind::Staged, colour_under(std::nullopt));
  // Set but empty counts as unset.
  for (const std::optional<std::string>& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    EXPECT_EQ(format_report(violations, 2, GateModeKind::Staged, colour_under(value)), coloured);
  }
  // NO_COLOR set to "1" turns colour off.
  const std::string plain = format_report(violations, 2, GateModeKind::Staged, colour_under("1"));
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  // Stripping the escapes from the coloured text must give exactly the plain text, so colour adds
  // escapes and nothing else: no wording, spacing or order depends on it.
  EXPECT_EQ(plain, murkwall::testing::strip_ansi(coloured));
  std::ostringstream out;
  // write_report takes the flag through ReportContext rather than a bool, so that path is checked
  // as well, here in file mode.
  write_report(out, violations, 2, GateModeKind::File, ReportContext{.colour = colour_under("1")});
  EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
}

TEST(Report, TitleActionAndAdviceFollowTheRunAndItsReader) {
  using murkwall::gate::ReportContext;
  using murkwall::gate::Reader;
  const std::string person =
      "False positive? Record it in suppressions.json: an entry with the rule id, the file and lineHash (SHA-1 of "
      "the trimmed line).\n\n";
  // title is the padded text of the box's title row, so the right edge lines up; action and advice
  // are the two parts of the tail checked after the summary.
  struct Case {
    GateModeKind mode;
    ReportContext context;
    std::string title;
    std::string action;
    std::string advice;
  };
  // Full mode reuses the staged title and action, and Range names the commit range and the pull
  // request. In File mode the context's second member switches the edited-file wording to the
  // commit wording, while only the reader picks the advice.
  const std::vector<Case> cases = {
      {GateModeKind::Staged, {}, "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ", "Fix → retry commit.", kAdvice},
      {GateModeKind::Staged, {Reader::Person, false}, "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ",
       "Fix → retry commit.", person},
      {GateModeKind::Full, {Reader::Person, false}, "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ",
       "Fix → retry commit.", person},
      {GateModeKind::File, {}, "MURKWALL — VIOLATIONS IN EDITED FILE                ", "Fix now while context is hot.",
       kAdvice},
      {GateModeKind::File, {Reader::Person, true}, "VIOLATIONS IN FILES TO COMMIT — COMMIT BLOCKED      ",
       "Fix → git add → retry commit.", person},
      {GateModeKind::File, {Reader::Agent, true}, "VIOLATIONS IN FILES TO COMMIT — COMMIT BLOCKED      ",
       "Fix → git add → retry commit.", kAdvice},
      // The framework's mark means nothing to a run that is not file mode.
      {GateModeKind::Staged, {Reader::Agent, true}, "VIOLATIONS IN STAGED FILES — COMMIT BLOCKED         ",
       "Fix → retry commit.", kAdvice},
      {GateModeKind::Range, {Reader::Person, false}, "VIOLATIONS IN COMMIT RANGE — PULL REQUEST BLOCKED   ",
       "Fix on the branch → push to update the pull request.", person},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + c.action);
    // Colour is off, so the box and tail built below contain no escapes; the single violation
    // makes the summary read 1 violation(s) in 1 file(s).
    const std::string text = format_report({make("regex", "a.ts", 1)}, 0, c.mode, false, c.context);
    // The box stays 55 columns wide whatever the title.
    const std::string box = "\n╔═ MURKWALL ══════════════════════════════════════════╗\n║ " + c.title +
                            "║\n╚═════════════════════════════════════════════════════╝\n\n";
    EXPECT_EQ(text.substr(0, box.size()), box);
    const std::string tail = "1 violation(s) in 1 file(s). " + c.action + "\n" + c.advice;
    // Guards the substr below: if text were shorter than tail, the start offset would wrap around
    // and substr would throw instead of failing cleanly.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  }
}

// line_text is 2000 + 12 + 100 = 2112 bytes, past the 1000-byte bound, so the hint with that exact
// byte count is added in parentheses after the resolution.
TEST(Report, AVeryLongLineGetsTheGeneratedFileHint) {
  Violation v = make("regex", "dist/app.min.js", 1);
  v.line_text = std::string(2000, 'x') + " eval(code) " + std::string(100, 'y');
  const std::string text = format_report({v}, 0, GateModeKind::Staged, false, {});
  EXPECT_NE(text.find("  × snip dist/app.min.js:1\n  ✓ fix it (a line of 2112 bytes: this file looks generated or "
                      "minified \xE2\x80\x94 keep it out of the gated roots rather than fixing it)\n"),
            std::string::npos)
      << text;
  // Up to 1000 bytes a line is shown as it always was: the bare resolution.
  v.line_text = std::string(1000, 'x');
  const std::string plain = format_report({v}, 0, GateModeKind::Staged, false, {});
  EXPECT_NE(plain.find("  × snip dist/app.min.js:1\n  ✓ fix it\n\n"), std::string::npos) << plain;
}

// When excerpt is set it takes the snippet's place on the × line, and the snippet text does not
// appear at all.
TEST(Report, AnExcerptStandsInForTheSnippet) {
  Violation v = make("regex", "dist/app.min.js", 1);
  v.excerpt = "\u2026xx eval(code) yy\u2026";
  const std::string text = format_report({v}, 0, GateModeKind::Staged, false, {});
  EXPECT_NE(text.find("  \u00d7 \u2026xx eval(code) yy\u2026\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("  \u00d7 snip"), std::string::npos) << text;
}

// Each pair is an input and its full upper-case mapping, where one character may become several (ß
// gives SS) and bytes that are not valid UTF-8 pass through unchanged.
TEST(UnicodeUpper, FullCaseMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"high", "HIGH"},
      {"critical-2", "CRITICAL-2"},
      {"straße", "STRASSE"},        // one-to-many
      {"ﬁx ﬄ", "FIX FFL"},          // ligatures
      {"ŉ", "ʼN"},                  // apostrophe n
      {"ΐ", "\u0399\u0308\u0301"},  // three code points: Ι, diaeresis, acute
      {"ᾳ", "ΑΙ"},                  // iota subscript
      {"ς σ µ", "Σ Σ Μ"},           // final sigma, micro sign
      {"ı ÿ ſ", "I Ÿ S"},           // dotless i, y diaeresis, long s
      {"ǅ ǆ", "Ǆ Ǆ"},               // title case and lower case digraph
      {"привет ѐ ґ ӂ", "ПРИВЕТ Ѐ Ґ Ӂ"},
      {"և", "ԵՒ"},                  // Armenian ligature
      {"ａｂ", "ＡＢ"},               // full width
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret, outside the BMP
      {"ÀÉ Σ 7 日本", "ÀÉ Σ 7 日本"},  // already upper or caseless
      {"a\xFF" "b\xC3", "A\xFF" "B\xC3"},         // invalid bytes kept as they are
  };
  // The input is printed on failure so the failing pair can be told apart.
  for (const auto& [in, want] : cases) EXPECT_EQ(unicode_upper(in), want) << in;
}

}  // namespace
