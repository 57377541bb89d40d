// Checker report parsers and their mapping to findings, on recorded real tool output (the files the
// self-test also proves) and on the odd shapes real tools produce now and then.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "checkers/depcruise.hpp"
#include "checkers/jscpd.hpp"
#include "checkers/knip.hpp"
#include "checkers/parser_fixtures.hpp"
#include "checkers/seeptrap.hpp"
#include "checkers/toolkit.hpp"
#include "checkers/tsc.hpp"
#include "checkers/type_coverage.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace murkwall::checkers;
using murkwall::finding::Violation;
using murkwall::testing::TempDir;

namespace {

const fs::path kOutputs =
    fs::path(MURKWALL_SOURCE_DIR) / "engine/rules/baseline/fixtures/checker-outputs";

std::string read(const fs::path& path) {
  auto text = murkwall::util::read_file(path);
  EXPECT_TRUE(text.ok()) << path;
  return text ? *text : std::string();
}

// One row of a table of expected findings: the fields it sets are compared, the others are not.
struct Expected {
  // Each field left as nullopt is skipped by expect_findings, so a row names only the fields its
  // case is about; a row such as {.line_text = ""} checks that one field and nothing else.
  std::optional<std::string> rule_id = std::nullopt;
  std::optional<std::string> severity = std::nullopt;
  std::optional<std::string> category = std::nullopt;
  std::optional<std::string> file = std::nullopt;
  std::optional<uint32_t> line = std::nullopt;
  std::optional<std::string> snippet = std::nullopt;
  std::optional<std::string> line_text = std::nullopt;
  std::optional<std::string> resolution = std::nullopt;
  std::optional<std::string> engine = std::nullopt;
  // Not compared with anything: it is appended to the per-row trace, so a failure says which case
  // of the table broke.
  std::string why = {};  ///< shown with a failure
};

// `found` holds exactly the findings of `table`, in its order.
void expect_findings(const std::vector<Violation>& found, const std::vector<Expected>& table) {
  // Fatal on a size mismatch, so the loop below never indexes past the end of `found`; rows are
  // then matched by position, which makes the order of findings part of what is checked.
  ASSERT_EQ(found.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    // The trace reads like "finding 1: 90 characters, not bytes", naming the row index and its
    // reason.
    std::string trace = "finding ";
    trace.append(std::to_string(i));
    if (!table[i].why.empty()) trace.append(": ").append(table[i].why);
    SCOPED_TRACE(trace);
    const Expected& e = table[i];
    const Violation& v = found[i];
    // A generic lambda so one helper compares fields of different types, strings and uint32_t
    // alike, against their optionals; the field name is streamed so a failure says which field
    // differed.
    const auto check = [](const auto& actual, const auto& expected, const char* field) {
      if (expected) {
        EXPECT_EQ(actual, *expected) << field;
      }
    };
    check(v.rule_id, e.rule_id, "rule_id");
    check(v.severity, e.severity, "severity");
    check(v.category, e.category, "category");
    check(v.file, e.file, "file");
    check(v.line, e.line, "line");
    check(v.snippet, e.snippet, "snippet");
    check(v.line_text, e.line_text, "line_text");
    check(v.resolution, e.resolution, "resolution");
    check(v.engine, e.engine, "engine");
  }
}

// Builds the smallest ProjectConfig the detectors need: the repo root, a config dir `.murkwall`
// under it, and the one source root "src" both by name and as a path. Detection tests then create
// binaries and config files under the temp root to switch cases on and off.
murkwall::config::ProjectConfig config_at(const fs::path& root) {
  murkwall::config::ProjectConfig config;
  config.repo_root = root;
  config.config_dir = root / ".murkwall";
  config.roots = {"src"};
  config.root_paths = {root / "src"};
  return config;
}

}  // namespace

// ---- recorded real outputs --------------------------------------------------------------------

TEST(CheckerParsers, RecordedOutputsParseToTheirExpectedRecords) {
  // Pins the fixture count, so a fixture dropped from the table fails here instead of silently
  // shrinking the loop.
  ASSERT_EQ(parser_fixtures().size(), 5u);
  for (const ParserFixture& f : parser_fixtures()) {
    SCOPED_TRACE(f.checker);
    const std::string input = read(kOutputs / f.input_file);
    // The checked-in expected file is canonicalized before the text compare, so its whitespace and
    // key order do not matter; the rendered parse must equal that canonical text exactly.
    const std::string expected = canonical_expected_text(read(kOutputs / f.expected_file));
    auto rendered = render_parsed_fixture(f.checker, input);
    ASSERT_TRUE(rendered.ok()) << rendered.error();
    EXPECT_EQ(*rendered, expected);
  }
}

TEST(CheckerParsers, ExpectedFilesCompareInCanonicalForm) {
  // JSON input is reparsed and dumped compact with sorted keys, so "[ {\"b\": 1, \"a\": \"x\"} ]"
  // becomes [{"a":"x","b":1}]; text that is not JSON comes back unchanged.
  EXPECT_EQ(canonical_expected_text("[ {\"b\": 1,\n \"a\": \"x\"} ]"), R"([{"a":"x","b":1}])");
  EXPECT_EQ(canonical_expected_text("not json"), "not json");
  // A checker name with no parser is an error, not an empty render.
  auto unknown = render_parsed_fixture("eslint", "");
  ASSERT_FALSE(unknown.ok());
  auto garbage = render_parsed_fixture("knip", "<html>");
  ASSERT_FALSE(garbage.ok());
  // A knip input that is not JSON fails with the JSON position in the message; "<html>" breaks at
  // its first character.
  EXPECT_NE(garbage.error().find("line 1, column 1"), std::string::npos) << garbage.error();
}

// ---- tsc --------------------------------------------------------------------------------------

TEST(TscParser, RecordedOutputKeepsTheContinuationLine) {
  // The recorded output holds two diagnostics; the second's message spans two lines, and the
  // continuation is joined onto it with a single space.
  const auto diags = parse_tsc_output(read(kOutputs / "tsc.txt"));
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[1].file, "src/price.ts");
  EXPECT_EQ(diags[1].line, 13u);
  EXPECT_EQ(diags[1].code, "TS2322");
  EXPECT_EQ(diags[1].message,
            "Type 'Promise<string>' is not assignable to type 'Promise<number>'. Type 'string' is not assignable to "
            "type 'number'.");
}

TEST(TscParser, OddShapes) {
  // Cases in order: an indented line before any diagnostic is dropped; backslashes become slashes
  // and CRLF endings are trimmed; the "Found 2 errors." line is not appended and does not end the
  // diagnostic, so the tab-indented line after it still continues diags[0]; a warning line yields
  // nothing; parentheses inside the file name do not confuse the "(line,col)" split. Five headers
  // minus the warning give four diagnostics.
  const std::string out =
      "  orphan continuation before any diagnostic\n"
      "src\\win\\a.ts(3,5): error TS2322: Type 'x' is not assignable\r\n"
      "    to type 'y'.\r\n"
      "Found 2 errors.\n"
      "\t  still the same diagnostic\n"
      "src/b.ts(99999999999,1): error TS1005: ';' expected.\n"
      "src/c.ts(1,1): warning TS9999: not an error\n"
      "src/d.ts(7,2): error TS7006: \n"
      "   Parameter 'x' implicitly has an 'any' type.\n"
      "src/(e).ts(12,3): error TS2304: Cannot find name 'foo'.\n";
  const auto diags = parse_tsc_output(out);
  ASSERT_EQ(diags.size(), 4u);
  EXPECT_EQ(diags[0].file, "src/win/a.ts");
  EXPECT_EQ(diags[0].line, 3u);
  EXPECT_EQ(diags[0].message, "Type 'x' is not assignable to type 'y'. still the same diagnostic");
  EXPECT_EQ(diags[1].file, "src/b.ts");
  // A line number too big for 32 bits falls back to 1 instead of wrapping.
  EXPECT_EQ(diags[1].line, 1u) << "a line number past 32 bits reads as 1";
  EXPECT_EQ(diags[2].code, "TS7006");
  // When the header's message is empty, the continuation becomes the whole message, without a
  // leading space.
  EXPECT_EQ(diags[2].message, "Parameter 'x' implicitly has an 'any' type.") << "no space before the first text";
  EXPECT_EQ(diags[3].file, "src/(e).ts");
  EXPECT_EQ(diags[3].line, 12u);
}

TEST(TscParser, GeneralErrorsAsTheRealCompilerPrintsThem) {
  // Recorded from tsc 5.9.3: a missing -p path, a config without inputs, and an invalid option
  // inside a tsconfig (which carries a file prefix and so is an ordinary diagnostic).
  const std::string out =
      "error TS5058: The specified path does not exist: 'missing.json'.\n"
      "error TS18003: No inputs were found in config file '/tmp/empty-ts/tsconfig.json'. Specified 'include' paths "
      "were '[\"nothing\"]' and 'exclude' paths were '[]'.\n"
      "../../tmp/bad-tsconfig.json(1,30): error TS6046: Argument for '--target' option must be: 'es5', 'es6'.\n";
  // Only unprefixed lines that start at column 0 with "error TS<digits>:" are general errors,
  // returned without the leading "error "; the TS6046 line has a file prefix, so it goes to
  // parse_tsc_output instead and the two parsers split this output between them.
  const auto general = parse_tsc_general_errors(out);
  ASSERT_EQ(general.size(), 2u);
  EXPECT_EQ(general[0], "TS5058: The specified path does not exist: 'missing.json'.");
  EXPECT_TRUE(general[1].starts_with("TS18003: No inputs were found in config file")) << general[1];
  const auto diags = parse_tsc_output(out);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].code, "TS6046");
  // An indented line and a code with no digits both fail the general-error shape.
  EXPECT_TRUE(parse_tsc_general_errors("  error TS1: indented\nerror TSX: no digits\n").empty());
}

TEST(TscParser, FindingsCutTheMessageAndReadTheLine) {
  TempDir dir;
  dir.write("src/a.ts", "const a = 1;\r\nconst b: number = 'x';\nlast");
  // Two spaces, 120 'm' and two spaces: the message is trimmed, then cut to 90 characters, giving
  // 90 'm'.
  TscDiagnostic long_one{"src/a.ts", "TS2322", "  " + std::string(120, 'm') + "  ", 2};
  // 89 'x' plus "éü" is 91 characters but 93 bytes; the cut counts characters, so it keeps "é" and
  // drops "ü" without splitting a multi-byte sequence.
  TscDiagnostic unicode{"src/a.ts", "TS1", std::string(89, 'x') + "éü", 3};
  // A file missing under the root and a line past the end of the file both give an empty line_text
  // rather than an error or a dropped finding.
  TscDiagnostic missing{"src/gone.ts", "TS2", "m", 1};
  TscDiagnostic past_end{"src/a.ts", "TS3", "m", 4};
  expect_findings(tsc_findings({long_one, unicode, missing, past_end}, dir.path()),
                  {
                      {.rule_id = "tsc-TS2322",
                       .severity = "high",
                       .category = "types",
                       .line = 2,
                       .snippet = std::string(90, 'm'),
                       .line_text = "const b: number = 'x';",
                       .resolution = "Fix the type error — do not suppress.",
                       .engine = "checker:tsc"},
                      {.snippet = std::string(89, 'x') + "é", .line_text = "last", .why = "90 characters, not bytes"},
                      {.line_text = ""},
                      {.line_text = ""},
                  });
}

TEST(TscOptions, TsconfigListsBuildInfoNamesAndArguments) {
  // Option value true selects the default tsconfig.json; a string is one path; an array keeps only
  // its strings, in order. An array holding no strings gives an empty list with no default, while
  // a scalar of another type, such as 7, falls back to the default.
  EXPECT_EQ(tsc_tsconfigs(json(true)), std::vector<std::string>{"tsconfig.json"});
  EXPECT_EQ(tsc_tsconfigs(json{{"tsconfig", "apps/web/tsconfig.json"}}),
            std::vector<std::string>{"apps/web/tsconfig.json"});
  EXPECT_EQ(tsc_tsconfigs(json{{"tsconfig", json::array({"a.json", 3, "b.json"})}}),
            (std::vector<std::string>{"a.json", "b.json"}));
  EXPECT_TRUE(tsc_tsconfigs(json{{"tsconfig", json::array({3})}}).empty());
  EXPECT_EQ(tsc_tsconfigs(json{{"tsconfig", 7}}), std::vector<std::string>{"tsconfig.json"});

  // The build-info name is "tsc-" plus the path with slashes and spaces turned into underscores, a
  // run of them into one underscore, while dots, dashes and Unicode letters stay as they are.
  EXPECT_EQ(tsc_build_info_name("apps/web/tsconfig.json"), "tsc-apps_web_tsconfig.json.tsbuildinfo");
  EXPECT_EQ(tsc_build_info_name("tsconfig.json"), "tsc-tsconfig.json.tsbuildinfo");
  EXPECT_EQ(tsc_build_info_name("../a b//c-d.json"), "tsc-.._a_b_c-d.json.tsbuildinfo");
  EXPECT_EQ(tsc_build_info_name("ünï/x.json"), "tsc-ünï_x.json.tsbuildinfo") << "word characters are Unicode";

  const fs::path root = "/repo";
  // Without a build-info path the arguments are five: no emit, plain non-pretty output, and -p
  // with the tsconfig resolved against the root.
  EXPECT_EQ(tsc_arguments(root, "tsconfig.json", std::nullopt),
            (std::vector<std::string>{"--noEmit", "--pretty", "false", "-p", "/repo/tsconfig.json"}));
  // With a build-info path, three more arguments turn on incremental mode and name the file,
  // giving eight in all.
  const auto args = tsc_arguments(root, "apps/web/tsconfig.json", fs::path("/repo/.murkwall/cache/tsc-x.tsbuildinfo"));
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[4], "/repo/apps/web/tsconfig.json");
  EXPECT_EQ(args[5], "--incremental");
  EXPECT_EQ(args[6], "--tsBuildInfoFile");
  EXPECT_EQ(args[7], "/repo/.murkwall/cache/tsc-x.tsbuildinfo");
}

TEST(TscChecker, DetectNamesTheMissingTsconfig) {
  TempDir dir;
  const auto config = config_at(dir.path());
  dir.write("a.json", "{}");
  // Configured tsconfigs are checked in order and the reason names the first missing one; a.json
  // exists, so the reason names b.json.
  auto outcome = tsc_detect(config, json{{"tsconfig", json::array({"a.json", "b.json"})}});
  EXPECT_FALSE(outcome.available);
  EXPECT_EQ(outcome.reason, "no b.json");
  outcome = tsc_detect(config, json(true));
  EXPECT_EQ(outcome.reason, "no tsconfig.json");
}

// ---- type-coverage ----------------------------------------------------------------------------

TEST(TypeCoverageParser, OddShapes) {
  // Accepted shapes are "path:line:col: name" and "path:line:col name", trimmed at both ends, with
  // backslashes normalized. Paths under the root become relative and others stay absolute. d.js is
  // skipped, e.cts has a non-numeric line and is skipped, f.ts's oversized line reads as 1, and
  // the summary lines yield nothing, leaving a, b, c and f.
  const std::string out =
      "C:/repo/src/a.ts:4:7: foo\n"
      "  C:\\repo\\src\\b.tsx:10:2 bar baz  \n"
      "/other/c.mts:1:1: x\n"
      "src/d.js:1:1: not typescript\n"
      "src/e.cts:notanumber:1: y\n"
      "src/f.ts:99999999999:3: big\n"
      "(127 / 133) 95.48%\n"
      "type-coverage success.\n";
  const auto entries = parse_type_coverage_output(out, std::string("C:/repo"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].file, "src/a.ts");
  EXPECT_EQ(entries[0].line, 4u);
  EXPECT_EQ(entries[0].name, "foo");
  EXPECT_EQ(entries[1].file, "src/b.tsx");
  EXPECT_EQ(entries[1].name, "bar baz");
  EXPECT_EQ(entries[2].file, "/other/c.mts") << "outside the root stays absolute";
  EXPECT_EQ(entries[3].line, 1u);
  // With no root given, the path is kept exactly as printed.
  EXPECT_EQ(parse_type_coverage_output("/repo/src/a.ts:1:2: x", std::nullopt)[0].file, "/repo/src/a.ts");
}

TEST(TypeCoverageParser, FindingSnippet) {
  TempDir dir;
  dir.write("src/a.ts", "one\nfunction f(raw) {}\n");
  // The snippet is "implicitly any: " plus the name, cut to 90 characters: a 16-character prefix
  // leaves room for 74 of the 100 'n'.
  const auto findings = type_coverage_findings({{"src/a.ts", 2, "raw"}, {"src/a.ts", 1, std::string(100, 'n')}}, dir.path());
  expect_findings(findings, {
                                {.rule_id = "type-coverage-uncovered",
                                 .snippet = "implicitly any: raw",
                                 .line_text = "function f(raw) {}",
                                 .resolution = "Type this expression precisely.",
                                 .engine = "checker:type-coverage"},
                                {.snippet = "implicitly any: " + std::string(74, 'n')},
                            });
}

// ---- knip -------------------------------------------------------------------------------------

TEST(KnipParser, FilesFirstThenIssuesInTypeOrder) {
  // Order is fixed by the parser, not by key order: top-level files first, then per element
  // unlisted, exports, types and duplicates. The 7 in files, the non-object element and the
  // enumMembers object yield nothing. A string entry's name is its JSON text (quoted), an object's
  // string name is used as is, otherwise the whole entry is dumped. Lines must be positive
  // integers or they read as 1. Counting 1+2+1+1+1+2 gives the 8 issues.
  const json report = json::parse(R"({
    "files": ["a.ts", 7],
    "issues": [
      {"file": "b.ts", "exports": [{"name": "foo", "line": 3}],
       "duplicates": [[{"name": "x"}, {"name": "y"}]],
       "types": [{"name": "T", "line": -2}],
       "unlisted": ["lodash", {"name": "react"}],
       "enumMembers": {"E": [{"name": "A"}]}},
      "not an object",
      {"exports": [{"line": 5}, {"name": 3, "line": 6.5}]}
    ]})");
  const auto parsed = parse_knip_report(report);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const auto& issues = *parsed;
  ASSERT_EQ(issues.size(), 8u);
  auto is = [&](size_t i, const char* type, const char* file, const std::string& name, uint32_t line) {
    SCOPED_TRACE(i);
    EXPECT_EQ(issues[i].type, type);
    EXPECT_EQ(issues[i].file, file);
    EXPECT_EQ(issues[i].name, name);
    EXPECT_EQ(issues[i].line, line);
  };
  is(0, "files", "a.ts", "a.ts", 1);
  is(1, "unlisted", "b.ts", "\"lodash\"", 1);
  is(2, "unlisted", "b.ts", "react", 1);
  is(3, "exports", "b.ts", "foo", 3);
  is(4, "types", "b.ts", "T", 1);
  is(5, "duplicates", "b.ts", R"([{"name":"x"},{"name":"y"}])", 1);
  is(6, "exports", "", R"({"line":5})", 5);
  is(7, "exports", "", R"({"line":6.5,"name":3})", 1);
}

// A report the parser cannot read is the run's failure: an empty list would pass the commit unchecked.
TEST(KnipParser, ReportsOfAnotherShapeAreErrors) {
  // Each row pairs a report of the wrong shape with a phrase its error must contain.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"[]", "not a report object"},
      {"{}", "no \"issues\" list"},
      {R"({"files": ["a.ts"], "issues": {}})", "no \"issues\" list"},
      {R"({"files": "a.ts", "issues": []})", "\"files\" member that is not a list"},
  };
  for (const auto& [text, error] : table) {
    const auto parsed = parse_knip_report(json::parse(text));
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(error), std::string::npos) << text << ": " << parsed.error();
  }
  // Either key alone, as an empty list, is a valid report with no issues, while {} is rejected.
  for (const char* empty_report : {R"({"issues": []})", R"({"files": []})"}) {
    const auto empty = parse_knip_report(json::parse(empty_report));
    ASSERT_TRUE(empty.ok()) << empty_report;
    EXPECT_TRUE(empty->empty()) << empty_report;
  }
}

// knip 6 dropped the top-level "files" array and lists unused files per element as {"name": path}.
// Its real output on the same project as the recorded knip 5 report gives the same issues.
TEST(KnipParser, Knip6ReportReadsAsTheKnip5Report) {
  auto knip5 = parse_knip_report(json::parse(read(kOutputs / "knip.json")));
  auto knip6 = parse_knip_report(json::parse(read(fs::path(MURKWALL_SOURCE_DIR) / "tests/fuzz/seeds/knip/knip6.json")));
  ASSERT_TRUE(knip5.ok() && knip6.ok());
  // Keys flatten each issue into one string, so the vector compare checks the issues and their
  // order together.
  auto key = [](const KnipIssue& i) { return i.type + "|" + i.file + "|" + i.name + "|" + std::to_string(i.line); };
  std::vector<std::string> five, six;
  for (const auto& i : *knip5) five.push_back(key(i));
  for (const auto& i : *knip6) six.push_back(key(i));
  EXPECT_EQ(six, five);
  ASSERT_FALSE(six.empty());
  EXPECT_EQ(six.front(), "files|src/orphan.ts|src/orphan.ts|1");
  // A string entry, and an entry without a name that falls back to its element's file.
  auto odd = parse_knip_report(json::parse(R"({"issues": [{"file": "x.ts", "files": ["y.ts", {}]}]})"));
  ASSERT_TRUE(odd.ok());
  ASSERT_EQ(odd->size(), 2u);
  EXPECT_EQ((*odd)[0].file, "y.ts");
  EXPECT_EQ((*odd)[1].file, "x.ts");
}

TEST(KnipParser, FindingsOfTheDocumentedExample) {
  TempDir dir;
  dir.write("b.ts", "1\n2\nexport const foo = 1;\n");
  const auto issues =
      parse_knip_report(json::parse(R"({"files": ["a.ts"], "issues": [{"file": "b.ts", "exports": [{"name": "foo", "line": 3}]}]})"));
  ASSERT_TRUE(issues.ok());
  expect_findings(knip_findings(*issues, dir.path()),
                  {
                      {.rule_id = "knip-files",
                       .category = "dead-code",
                       .file = "a.ts",
                       .line = 1,
                       .snippet = "unused file: a.ts",
                       .line_text = "",
                       .resolution = "Delete the unused file (or wire it in if it was meant to be used)."},
                      {.rule_id = "knip-exports",
                       .line = 3,
                       .snippet = "unused exports: foo",
                       .line_text = "export const foo = 1;",
                       .resolution = "Remove the unused export (or its consumer was deleted by mistake).",
                       .engine = "checker:knip"},
                  });
}

TEST(KnipParser, ResolutionsByType) {
  // enumMembers has no text of its own and gets the generic resolution, which stands for any type
  // missing from the table.
  const std::pair<const char*, const char*> table[] = {
      {"types", "Remove the unused exported type."},
      {"dependencies", "Uninstall the unused dependency."},
      {"devDependencies", "Uninstall the unused devDependency."},
      {"unlisted", "Add the dependency to package.json (it is imported but unlisted)."},
      {"duplicates", "Deduplicate the export."},
      {"enumMembers", "Fix the knip finding."},
  };
  for (const auto& [type, text] : table) EXPECT_EQ(knip_resolution(type), text) << type;
}

TEST(KnipChecker, DetectNeedsBinaryAndConfig) {
  // Detection needs node_modules/.bin/knip under the repo root first, then a config. A
  // package.json that does not parse counts as none; one with a "knip" key counts even when its
  // value is null; a knip.config.ts counts on its own.
  TempDir dir;
  const auto config = config_at(dir.path());
  EXPECT_EQ(knip_detect(config, json(true)).reason, "no local knip binary");
  dir.write("node_modules/.bin/knip", "#!/bin/sh\n");
  EXPECT_EQ(knip_detect(config, json(true)).reason, "no knip config");
  dir.write("package.json", "{not json");
  EXPECT_EQ(knip_detect(config, json(true)).reason, "no knip config");
  dir.write("package.json", R"({"name": "x", "knip": null})");
  EXPECT_TRUE(knip_detect(config, json(true)).available);
  dir.write("package.json", "{}");
  dir.write("knip.config.ts", "export default {}");
  EXPECT_TRUE(knip_detect(config, json(true)).available);
}

// ---- jscpd ------------------------------------------------------------------------------------

TEST(JscpdParser, OddShapes) {
  auto parsed = parse_jscpd_report(R"({"duplicates": [
      {"lines": 21, "firstFile": {"name": "first.ts", "startLoc": {"line": 10}, "endLoc": {"line": 30}},
                    "secondFile": {"name": "second.ts", "start": 40, "end": 60, "startLoc": {"line": 1}}},
      {"firstFile": {"start": -1}, "secondFile": {"name": 3}},
      {"firstFile": "a.ts", "secondFile": {"name": "b.ts"}},
      7
    ]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  const JscpdDuplicate& d = (*parsed)[0];
  EXPECT_EQ(d.first_file, "first.ts");
  EXPECT_EQ(d.first_start, 10u);
  EXPECT_EQ(d.first_end, 30u);
  EXPECT_EQ(d.second_start, 40u);
  EXPECT_EQ(d.second_end, 60u);
  EXPECT_EQ(d.lines, 21u);
  const JscpdDuplicate& odd = (*parsed)[1];
  EXPECT_EQ(odd.first_file, "");
  EXPECT_EQ(odd.first_start, 1u);
  EXPECT_EQ(odd.second_file, "");
  EXPECT_EQ(odd.lines, 0u);

  // A top-level array or a non-array "duplicates" parses to no duplicates; only text that is not
  // valid JSON, including the empty string, is an error.
  EXPECT_TRUE(parse_jscpd_report("[]")->empty());
  EXPECT_TRUE(parse_jscpd_report(R"({"duplicates": {}})")->empty());
  EXPECT_FALSE(parse_jscpd_report("{\"duplicates\": [").ok());
  EXPECT_FALSE(parse_jscpd_report("").ok());
}

TEST(JscpdMapping, ChangedSideIsReported) {
  TempDir dir;
  dir.write("second.ts", std::string(39, '\n') + "dup line\n");
  // Field order as used here: first file, second file, first start, first end, second start,
  // second end, line count.
  const std::vector<JscpdDuplicate> dups = {{"first.ts", "second.ts", 10, 30, 40, 60, 21},
                                            {"x.ts", "y.ts", 1, 2, 3, 4, 2}};
  // Only the second file of the first duplicate is staged.
  expect_findings(jscpd_findings(dups, std::vector<std::string>{"second.ts"}, dir.path()),
                  {{.rule_id = "jscpd-clone",
                    .category = "duplication",
                    .file = "second.ts",
                    .line = 40,
                    .snippet = "duplicates first.ts:10-30 (21 lines)",
                    .line_text = "dup line",
                    .resolution = "Extract a shared util / import the existing implementation."}});
  // Both staged: the first location wins, one finding per duplicate.
  expect_findings(jscpd_findings(dups, std::vector<std::string>{"second.ts", "first.ts"}, dir.path()),
                  {{.file = "first.ts", .snippet = "duplicates second.ts:40-60 (21 lines)"}});
  // An empty staged list reports nothing; nullopt means no staging filter, so every duplicate is
  // reported at its first location.
  EXPECT_TRUE(jscpd_findings(dups, std::vector<std::string>{}, dir.path()).empty());
  expect_findings(jscpd_findings(dups, std::nullopt, dir.path()),
                  {{}, {.file = "x.ts", .snippet = "duplicates y.ts:3-4 (2 lines)"}});
}

TEST(JscpdOptions, MinTokens) {
  // The default is 50; a non-negative integer is used as is, 0 included, while a string, a
  // fraction or a negative number falls back to 50.
  const std::pair<json, const char*> table[] = {
      {json(true), "50"},           {json{{"minTokens", 80}}, "80"},   {json{{"minTokens", "80"}}, "50"},
      {json{{"minTokens", 2.5}}, "50"}, {json{{"minTokens", -1}}, "50"}, {json{{"minTokens", 0}}, "0"},
  };
  for (const auto& [options, expected] : table) {
    // Arguments are always the roots in order, then the minimum tokens, the json reporter, the
    // output directory and --silent: nine for two roots.
    const auto args = jscpd_arguments({"src", "app"}, options, "/tmp/murkwall-jscpd-abc123");
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args, (std::vector<std::string>{"src", "app", "--min-tokens", expected, "--reporters", "json",
                                              "--output", "/tmp/murkwall-jscpd-abc123", "--silent"}))
        << options.dump();
  }
}

// ---- depcruise --------------------------------------------------------------------------------

TEST(DepcruiseParser, OddShapesAndSeverities) {
  // Parsing keeps the entries with a string from and to, the empty from included, and drops the
  // one without "to" and the string entry, giving five. A violation without a rule reads as rule
  // "unknown", severity "error".
  const json report = json::parse(R"({"summary": {"violations": [
      {"from": "src/a.ts", "to": "src/b.ts", "rule": {"name": "no-circular", "severity": "error"}},
      {"from": "src/o.ts", "to": "src/o.ts", "rule": {"name": "no-orphans", "severity": "warn"}},
      {"from": "src/i.ts", "to": "src/j.ts", "rule": {"name": "advice", "severity": "info"}},
      {"from": "src/n.ts", "to": "src/m.ts"},
      {"from": "", "to": "src/x.ts", "rule": {"name": "r", "severity": "error"}},
      {"from": "src/no-to.ts"},
      "garbage"
    ]}})");
  const auto violations = parse_depcruise_report(report);
  ASSERT_EQ(violations.size(), 5u);
  EXPECT_EQ(violations[3].rule, "unknown");
  EXPECT_EQ(violations[3].severity, "error");
  expect_findings(depcruise_findings(violations),
                  {
                      {.rule_id = "depcruise-no-circular",
                       .severity = "critical",
                       .category = "architecture",
                       .line = 1,
                       .snippet = "src/a.ts → src/b.ts violates no-circular",
                       .line_text = "",
                       .resolution = "Respect the dependency rule — restructure the import, do not relax the rule."},
                      {.severity = "high"},
                      {.rule_id = "depcruise-unknown", .severity = "critical"},
                  });
  // Violations that are not an array, or that sit outside "summary", yield nothing rather than an
  // error.
  EXPECT_TRUE(parse_depcruise_report(json::parse(R"({"summary": {"violations": {}}})")).empty());
  EXPECT_TRUE(parse_depcruise_report(json::parse(R"({"violations": []})")).empty());
}

TEST(DepcruiseParser, ModuleGraphOnlyFromAnArrayOfModules) {
  // Only objects with a string source become modules. Resolved targets keep their order and
  // duplicates, a non-string resolved is dropped, and missing dependencies give an empty target
  // list; the bare 3 and the source-less entry are skipped.
  const auto modules = parse_depcruise_modules(json::parse(R"({"summary": {}, "modules": [
      {"source": "src/a.ts", "dependencies": [{"resolved": "src/b.ts"}, {"resolved": "src/b.ts"}, {"resolved": 1}]},
      {"source": "node_modules/x.js"}, {"dependencies": []}, 3]})"));
  ASSERT_TRUE(modules);
  ASSERT_EQ(modules->size(), 2u);
  EXPECT_EQ((*modules)[0].source, "src/a.ts");
  EXPECT_EQ((*modules)[0].targets, (std::vector<std::string>{"src/b.ts", "src/b.ts"}));
  EXPECT_EQ((*modules)[1].source, "node_modules/x.js") << "dropping node_modules is up to the caller";
  EXPECT_TRUE((*modules)[1].targets.empty());
  // A missing or non-array "modules", or a top level that is not an object, gives nullopt; an
  // empty array gives an engaged empty list, so callers can tell "no graph" from "empty graph".
  for (const char* other : {R"({"modules": {}})", R"({"summary": {"violations": []}})", "[]", "null"}) {
    EXPECT_FALSE(parse_depcruise_modules(json::parse(other))) << other;
  }
  EXPECT_TRUE(parse_depcruise_modules(json::parse(R"({"modules": []})"))->empty());
}

TEST(DepcruiseChecker, RulesFileCandidatesInOrder) {
  TempDir dir;
  const auto config = config_at(dir.path());
  // Precedence, lowest first: .dependency-cruiser.json, .dependency-cruiser.js, then
  // .murkwall/depcruise.cjs; each file written here takes over from the last.
  EXPECT_FALSE(find_depcruise_rules(config, json(true)));
  dir.write(".dependency-cruiser.json", "{}");
  EXPECT_EQ(find_depcruise_rules(config, json(true)), dir.path() / ".dependency-cruiser.json");
  dir.write(".dependency-cruiser.js", "");
  EXPECT_EQ(find_depcruise_rules(config, json(true)), dir.path() / ".dependency-cruiser.js");
  dir.write(".murkwall/depcruise.cjs", "");
  EXPECT_EQ(find_depcruise_rules(config, json(true)), dir.path() / ".murkwall/depcruise.cjs");
  // A configured "rules" path is resolved against the config dir; when that file does not exist,
  // the search falls back to the default candidates instead of failing.
  EXPECT_EQ(find_depcruise_rules(config, json{{"rules", "missing.cjs"}}), dir.path() / ".murkwall/depcruise.cjs");
  dir.write(".murkwall/rules/dc.cjs", "");
  EXPECT_EQ(find_depcruise_rules(config, json{{"rules", "rules/dc.cjs"}}), dir.path() / ".murkwall/rules/dc.cjs");
  // A rules file alone is not enough: detection also needs the local depcruise binary.
  EXPECT_EQ(depcruise_detect(config, json(true)).reason, "no local depcruise binary");
}

// ---- seeptrap ---------------------------------------------------------------------------------

TEST(SeeptrapReport, MappingAndOddShapes) {
  // Violation entries: a full one; a low-severity one; two without a usable file; one with only a
  // file; one whose line is a string; and a non-object.
  const json report = json::parse(R"J({
    "errors": ["cannot read src/x.tsx: Permission denied", 5],
    "violations": [
      {"rule": "direct-fetch", "severity": "high", "file": "src/ui/A.tsx", "line": 3,
       "snippet": "  fetch('/api')", "message": "Component calls fetch() directly"},
      {"rule": "r", "severity": "low", "file": "src/a.tsx"},
      {"rule": "r", "severity": "high"},
      {"rule": "r", "severity": "high", "file": ""},
      {"file": "src/b.tsx"},
      {"rule": "m", "severity": "medium", "file": "src/c.tsx", "line": "7"},
      "not an object"
    ]})J");
  const murkwall::finding::StageOutput out = seeptrap_output(report);
  // Only string entries of "errors" become notices; the 5 is dropped.
  EXPECT_EQ(out.notices, std::vector<std::string>{"cannot read src/x.tsx: Permission denied"});
  // Three findings survive: the low-severity entry, the two without a non-empty file and the
  // non-object are dropped. The message becomes the snippet and the reported snippet becomes
  // line_text, kept untrimmed; without a message the snippet falls back to the rule name. A line
  // given as the string "7" reads as 1.
  expect_findings(out.violations,
                  {
                      {.rule_id = "seeptrap-direct-fetch",
                       .severity = "high",
                       .category = "boundary",
                       .file = "src/ui/A.tsx",
                       .line = 3,
                       .snippet = "Component calls fetch() directly",
                       .line_text = "  fetch('/api')",
                       .resolution = "Route I/O through a service layer / API client — the component depends on "
                                     "the abstraction, not the transport.",
                       .engine = "checker:seeptrap"},
                      {.rule_id = "seeptrap-unknown",
                       .severity = "critical",
                       .snippet = "unknown",
                       .line_text = "",
                       .why = "no severity counts as critical; no message: the rule"},
                      {.line = 1},
                  });
  // A report that is not an object yields no violations.
  EXPECT_TRUE(seeptrap_output(json::array()).violations.empty());
}

TEST(SeeptrapChecker, LocateTriesCandidatesInOrder) {
  TempDir repo;
  TempDir engine;
  // SEEPTRAP_BIN is process-wide: it starts on a path that does not exist and is removed at the
  // end so other tests do not see it. Every check here is a non-fatal EXPECT, so the final
  // unsetenv is always reached.
  setenv("SEEPTRAP_BIN", (repo.path() / "no/such/seeptrap").c_str(), 1);
  auto config = config_at(repo.path());
  config.engine_root = engine.path();
  const auto locate = [&](const json& options) { return locate_seeptrap(repo.path(), engine.path(), options); };

  EXPECT_FALSE(locate(json(true)));
  const auto detect = seeptrap_detect(config, json(true));
  EXPECT_FALSE(detect.available);
  EXPECT_EQ(detect.reason, "no seeptrap binary (build tools/seeptrap: cmake --build build --target seeptrap)");
  // Running without a binary gives a notice instead of a failure, and detection's reason adds a
  // build hint.
  EXPECT_EQ(seeptrap_run(config, json(true), {}).notices, std::vector<std::string>{"no seeptrap binary"});

  // Precedence seen below, weakest first: repo debug build, repo release build, the engine's
  // bin/seeptrap, an existing SEEPTRAP_BIN, then the "bin" option resolved against the repo root.
  repo.write("tools/seeptrap/target/debug/seeptrap", "");
  EXPECT_EQ(locate(json(true)), repo.path() / "tools/seeptrap/target/debug/seeptrap");
  repo.write("tools/seeptrap/target/release/seeptrap", "");
  EXPECT_EQ(locate(json(true)), repo.path() / "tools/seeptrap/target/release/seeptrap");
  engine.write("bin/seeptrap", "");
  EXPECT_EQ(locate(json(true)), engine.path() / "bin/seeptrap")
      << "a SEEPTRAP_BIN that does not exist does not stop the search";
  repo.write("env-seeptrap", "");
  setenv("SEEPTRAP_BIN", (repo.path() / "env-seeptrap").c_str(), 1);
  EXPECT_EQ(locate(json(true)), repo.path() / "env-seeptrap");
  repo.write("custom/scan", "");
  EXPECT_EQ(locate(json{{"bin", "custom/scan"}}), repo.path() / "custom/scan");
  setenv("SEEPTRAP_BIN", "", 1);
  // An empty SEEPTRAP_BIN counts as unset, and a non-string "bin" is ignored, so the search lands
  // on the engine binary.
  EXPECT_EQ(locate(json{{"bin", 3}}), engine.path() / "bin/seeptrap") << "empty is unset";

  unsetenv("SEEPTRAP_BIN");
}

TEST(SeeptrapChecker, ConfigurationArgumentOnlyWhenTheFileExists) {
  TempDir dir;
  auto config = config_at(dir.path());
  config.roots = {"src", "app"};
  // Roots are always passed as positional arguments in config order.
  EXPECT_EQ(seeptrap_arguments(config, json(true)), (std::vector<std::string>{"src", "app"}));
  dir.write(".murkwall/seeptrap.json", "{}");
  // --config with the absolute file path comes before the roots, and only once
  // .murkwall/seeptrap.json exists.
  EXPECT_EQ(seeptrap_arguments(config, json(true)),
            (std::vector<std::string>{"--config", (dir.path() / ".murkwall/seeptrap.json").string(), "src", "app"}));
  // A configured rules file that does not exist drops --config entirely instead of falling back to
  // the default file, even though that file exists.
  EXPECT_EQ(seeptrap_arguments(config, json{{"rules", "other.json"}}), (std::vector<std::string>{"src", "app"}));
}
