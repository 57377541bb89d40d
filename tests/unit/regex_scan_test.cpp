// The regex scan over file text, its snippets and line hash, and the prefilter that speeds it up.
#include "scan/regex_scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "finding/line_hash.hpp"
#include "finding/snippet.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "scan/file_scanner.hpp"
#include "scan/literal_search.hpp"
#include "scan/required_literals.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/strings.hpp"

namespace {

using murkwall::enumerate::FileSet;
using murkwall::enumerate::GateMode;
using murkwall::enumerate::GateModeKind;
using murkwall::finding::Violation;
using murkwall::rules::Pattern;
using murkwall::finding::line_snippet;
using murkwall::finding::match_excerpt;
using murkwall::finding::line_hash;
using murkwall::scan::LiteralRequirement;
using murkwall::scan::scan_regex_rules;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;
namespace util = murkwall::util;

// Both modes leave the second member empty; the File-mode cases further down fill it with the one
// path being scanned.
const GateMode kFull{GateModeKind::Full, {}};
const GateMode kStaged{GateModeKind::Staged, {}};

// Severity and category are fixed, and title and resolution are built from the id, so a test can
// check that a violation copies them. For example, id "as-any-cast" gives resolution "fix
// as-any-cast". Fields not set here (min_files, globs, scan_test_files) keep their Pattern
// defaults, and tests set them where they matter.
Pattern rule(std::string id, std::string pattern, std::string flags = "") {
  Pattern p;
  p.id = std::move(id);
  p.title = "title of " + p.id;
  p.severity = "high";
  p.category = "convention";
  p.pattern = std::move(pattern);
  p.flags = std::move(flags);
  p.resolution = "fix " + p.id;
  return p;
}

// Appends unit times times, so zero times gives an empty string; used to build lines just under,
// at and over the snippet limit.
std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

/// "file:line" of each violation, in order.
std::vector<std::string> places(const std::vector<Violation>& vs) {
  // Each entry reads rule id, "@", file, ":", line, e.g. "any@src/a.ts:3", so one comparison
  // checks which rules fired, where, and in what order.
  std::vector<std::string> out;
  for (const auto& v : vs) out.push_back(v.rule_id + "@" + v.file + ":" + std::to_string(v.line));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Line hash and snippet

TEST(LineHash, ExampleTextAndDigest) {
  // The two leading spaces and the trailing space are trimmed, and the digits stay in the snippet
  // itself.
  const std::string line = "  const x = foo as any; // 42 ";
  const std::string snippet = line_snippet(line);
  EXPECT_EQ(snippet, "const x = foo as any; // 42");
  // The fields are joined with "|": engine, rule, path, the snippet with each digit run turned
  // into "#", then the trimmed line with its digits intact. The hash is the first 16 hex
  // characters of the SHA-256 of that text.
  const std::string expected_text = "regex|as-any-cast|src/a.ts|const x = foo as any; // #|const x = foo as any; // 42";
  EXPECT_EQ(line_hash("regex", "as-any-cast", "src/a.ts", snippet, line), util::sha256_hex(expected_text).substr(0, 16));
  // Pinned as a literal, so a change in the hashing helper itself also shows up here, not only a
  // change in how the text is built.
  EXPECT_EQ(line_hash("regex", "as-any-cast", "src/a.ts", snippet, line), "c08c2bdf6a38d3b1");
  // The replacement path stands in for the file.
  EXPECT_EQ(line_hash("regex", "as-any-cast", "src/a.ts", snippet, line, std::string("src/old.ts")),
            "8fe2b717c8aa4773");
}

// Engine, rule and path are fixed, so each check below varies only the snippet or the line.
TEST(LineHash, DigitRunsCollapseInTheSnippetOnly) {
  const auto hash = [](std::string_view snippet, std::string_view line) {
    return line_hash("checker:tsc", "tsc-TS2322", "src/a.ts", snippet, line);
  };
  // Snippet digit runs become one "#": 7 and 12345 hash alike; other characters do not.
  EXPECT_EQ(hash("error 7 at 12", "x"), hash("error 12345 at 0", "x"));
  // A letter after a run is kept, so "12" and "12a" give different text to hash.
  EXPECT_NE(hash("error 7 at 12", "x"), hash("error 7 at 12a", "x"));
  // Each run, whether one digit or three, becomes a single "#": "a1b22c333" hashes as "a#b#c#". An
  // empty line leaves the last field empty after the final "|".
  EXPECT_EQ(hash("a1b22c333", ""), util::sha256_hex("checker:tsc|tsc-TS2322|src/a.ts|a#b#c#|").substr(0, 16));
  // Non-ASCII digits are not ASCII digits.
  EXPECT_NE(hash("n\xD9\xA3", ""), hash("n3", ""));
  // The line text is trimmed but keeps its digits; re-indenting keeps the hash.
  EXPECT_NE(hash("s", "x = 1"), hash("s", "x = 2"));
  // Tabs, spaces and a trailing carriage return are trimmed from the line field before hashing.
  EXPECT_EQ(hash("s", "\t  x = 1\r"), hash("s", "x = 1"));
  // The result is always 16 hex characters, even when the line is empty.
  EXPECT_EQ(hash("s", "").size(), 16u);
}

// The limit counts UTF-16 units, not bytes: 95 two-byte characters keep 90 (180 bytes). A
// character that needs two units is dropped whole when only one unit is left: 89 "a" plus a rocket
// would need 91 units, so the rocket goes. 88 "a" plus a rocket is exactly 90, so the following
// "b" goes.
TEST(Snippet, TrimsUnicodeWhiteSpaceAndCutsAtNinetyUtf16Units) {
  const std::string rocket = "\xF0\x9F\x9A\x80";  // U+1F680, two UTF-16 units
  const std::string e_acute = "\xC3\xA9";
  // Pairs an input line with the snippet expected from it.
  struct Case {
    std::string line;
    std::string snippet;
  } cases[] = {
      {repeat("a", 100), repeat("a", 90)},
      {repeat("a", 90), repeat("a", 90)},
      {repeat(rocket, 46), repeat(rocket, 45)},
      {repeat("a", 89) + rocket, repeat("a", 89)},
      {repeat("a", 88) + rocket + "b", repeat("a", 88) + rocket},
      {repeat(e_acute, 95), repeat(e_acute, 90)},
      {"  x = 1;\r", "x = 1;"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},          // U+3000 and U+00A0 are white space
      {"\xC2\x85x\xE2\x80\xA8", "x"},          // U+0085 and U+2028 too
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},      // nor the byte order mark
      {"", ""},
  };
  // On failure the line is streamed too, so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(line_snippet(c.line), c.snippet) << c.line;
}

// match_excerpt takes the match as byte offsets into the untrimmed line and returns "" when the
// snippet already covers the match's end.
TEST(Snippet, ExcerptShowsAMatchTheSnippetDoesNotReach) {
  const std::string pad(200, 'x');
  // 200 padding characters on each side put the match far outside the 90-unit snippet window, with
  // text left to cut on both sides.
  const std::string line = "  " + pad + " eval(code) " + pad;
  const size_t at = line.find("eval");
  struct Case {
    std::string line;
    size_t begin, end;
    std::string excerpt;
  };
  // First case: 29 "x" plus a space are the 30 characters before "eval". With "eval(code)", a
  // space and 49 "x", that makes 90 between the ellipses. Third case: the match starts at byte
  // 106, but 27 "a" plus three two-byte characters are 30 characters.
  const std::vector<Case> cases = {
      // Thirty characters before the match, ninety in all, an ellipsis on each side that goes on.
      {line, at, at + 4, "\u2026" + std::string(29, 'x') + " eval(code) " + std::string(49, 'x') + "\u2026"},
      // Near the line's end: no trailing ellipsis.
      {pad + " eval()", pad.size() + 1, pad.size() + 7, "\u2026" + std::string(29, 'x') + " eval()"},
      // Multi-byte characters are counted whole, never split.
      {std::string(100, 'a') + "\u00e9\u00e9\u00e9eval",
       100 + 6, 100 + 10, "\u2026" + std::string(27, 'a') + "\u00e9\u00e9\u00e9eval"},
      // The snippet already reaches the end of the match: no excerpt.
      {line, 2, 10, ""},
      {"short eval line", 6, 10, ""},
  };
  // Only the first 40 bytes of the line are streamed, because the padded lines are long.
  for (const auto& c : cases) EXPECT_EQ(match_excerpt(c.line, c.begin, c.end), c.excerpt) << c.line.substr(0, 40);
}

// ---------------------------------------------------------------------------------------------
// The scan

class RegexScan : public ::testing::Test {
 protected:
  // Paths in the file set are relative to the temporary directory, which is the scan root; the
  // mode defaults to staged.
  std::vector<Violation> scan(const std::vector<Pattern>& rules, const FileSet& files, const GateMode& mode = kStaged) {
    return scan_regex_rules(rules, files, mode, dir.path());
  }
  // Each test gets its own fresh directory.
  TempDir dir;
};

TEST_F(RegexScan, ViolationCarriesTheRuleAndTheLine) {
  dir.write("src/a.ts", "ok\n  const x = foo as any; // 42 \nfoo as any\n");
  Pattern r = rule("as-any-cast", "as any\\b");
  // Cleared to show that an empty category is copied through as it is.
  r.category = "";
  const auto vs = scan({r}, {"src/a.ts"});
  ASSERT_EQ(vs.size(), 2u);
  const Violation& v = vs[0];
  EXPECT_EQ(v.rule_id, "as-any-cast");
  EXPECT_EQ(v.severity, "high");
  EXPECT_EQ(v.category, "");
  EXPECT_EQ(v.file, "src/a.ts");
  EXPECT_EQ(v.line_text, "  const x = foo as any; // 42 ");
  EXPECT_EQ(v.snippet, "const x = foo as any; // 42");
  EXPECT_EQ(v.resolution, "fix as-any-cast");
  EXPECT_EQ(v.engine, "regex");
  EXPECT_EQ(v.line, 2u);
  EXPECT_EQ(vs[1].line, 3u);
}

TEST_F(RegexScan, ALongLineKeepsItsSnippetAndShowsItsMatchInTheExcerpt) {
  // "eval" starts at byte 509, while the snippet covers only "var a=1;" and the next 82 "x", so
  // only the excerpt can show the match.
  const std::string bundle = "var a=1;" + std::string(500, 'x') + ";eval(code);" + std::string(500, 'y');
  dir.write("dist/app.min.js", bundle + "\nshort eval(x)\n");
  const auto vs = scan({rule("no-eval", "\\beval\\(")}, {"dist/app.min.js"});
  ASSERT_EQ(vs.size(), 2u);
  EXPECT_EQ(vs[0].snippet, line_snippet(bundle)) << "the snippet keys the baseline: unchanged";
  // The match "eval(" is five bytes, so the excerpt is computed for bytes 509 to 514 of the line.
  EXPECT_EQ(vs[0].excerpt, match_excerpt(bundle, bundle.find("eval"), bundle.find("eval") + 5));
  EXPECT_NE(vs[0].excerpt.find("eval(code);"), std::string::npos) << vs[0].excerpt;
  // "short eval(x)" fits in its snippet, so its excerpt is empty.
  EXPECT_EQ(vs[1].excerpt, "");
}

// a.ts holds two hits, and b.ts and c.ts one each. The threshold counts files, not hits: a and b
// give three hits but only two files, so nothing is reported.
TEST_F(RegexScan, MinFilesCountsDistinctFiles) {
  dir.write("src/a.ts", "dup\ndup\n");
  dir.write("src/b.ts", "dup\n");
  dir.write("src/c.ts", "dup\n");
  // Builds the same "dup" rule with a given min_files.
  const auto with_min = [](uint32_t min) {
    Pattern p = rule("dup", "dup");
    p.min_files = min;
    return p;
  };
  struct Case {
    uint32_t min_files;
    FileSet files;
    GateMode mode;
    size_t violations;
  } cases[] = {
      {3, {"src/a.ts", "src/b.ts"}, kStaged, 0},           // two files hit: below the threshold
      {3, {"src/a.ts", "src/b.ts", "src/c.ts"}, kStaged, 4},  // three files: every hit
      {3, {"src/a.ts", "src/b.ts", "src/c.ts"}, kFull, 4},
      {0, {"src/b.ts"}, kStaged, 1},                       // 0 behaves like 1
      {1, {"src/b.ts"}, kStaged, 1},
      {2, {"src/a.ts"}, GateMode{GateModeKind::File, {"src/a.ts"}}, 0},  // not run in file mode
      {1, {"src/a.ts"}, GateMode{GateModeKind::File, {"src/a.ts"}}, 2},
  };
  // The min_files value is streamed, to say which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(scan({with_min(c.min_files)}, c.files, c.mode).size(), c.violations) << c.min_files;
  }
}

// By the results below, only ".test." names count as test files here; "app.spec.ts" is scanned
// like any other file.
TEST_F(RegexScan, TestFilesAndGlobsChooseTheFiles) {
  for (const char* f : {"src/app.test.ts", "src/app.spec.ts", "src/app.test.tsx", "src/app.ts", "src/x/app.ts"}) {
    dir.write(f, "hit\n");
  }
  const FileSet files{"src/app.test.ts", "src/app.spec.ts", "src/app.test.tsx", "src/app.ts", "src/x/app.ts"};
  // Returns the hit files in scan order, which is path byte order: ".spec." sorts before ".test."
  // and "app.ts", and "src/x/" after them.
  const auto run = [&](std::optional<std::vector<std::string>> include, std::optional<std::vector<std::string>> exclude,
                       bool scan_tests) {
    Pattern p = rule("r", "hit");
    p.include_globs = std::move(include);
    p.exclude_globs = std::move(exclude);
    p.scan_test_files = scan_tests;
    std::vector<std::string> hit_files;
    for (const auto& v : scan({p}, files)) hit_files.push_back(v.file);
    return hit_files;
  };
  using V = std::vector<std::string>;
  // No globs and no test files: the three files that are not tests.
  EXPECT_EQ(run(std::nullopt, std::nullopt, false), (V{"src/app.spec.ts", "src/app.ts", "src/x/app.ts"}));
  // A test file stays out even when the include globs name it.
  EXPECT_EQ(run(V{"**/*.test.ts", "**/*.spec.ts"}, std::nullopt, false), (V{"src/app.spec.ts"}));
  // With scan_test_files set, the include glob picks only the ".test.ts" file, and ".test.tsx" is
  // not named by it.
  EXPECT_EQ(run(V{"**/*.test.ts"}, std::nullopt, true), (V{"src/app.test.ts"}));
  EXPECT_EQ(run(std::nullopt, std::nullopt, true), (V{"src/app.spec.ts", "src/app.test.ts", "src/app.test.tsx",
                                                       "src/app.ts", "src/x/app.ts"}));
  // An empty include list acts like having no include list.
  EXPECT_EQ(run(V{}, std::nullopt, false), (V{"src/app.spec.ts", "src/app.ts", "src/x/app.ts"}));  // empty include
  EXPECT_EQ(run(V{"src/*.ts"}, V{"**/*.spec.*"}, false), (V{"src/app.ts"}));
  EXPECT_EQ(run(V{"src/**/*.ts"}, V{"**/*.ts"}, false), V{});  // exclusion wins
  EXPECT_EQ(run(V{"a???"}, std::nullopt, false), V{});          // a glob that cannot compile never matches
}

TEST_F(RegexScan, LinesSplitAtLineFeedsKeepingCarriageReturns) {
  // The trailing line feed leaves an empty third line in crlf.ts; an empty file is one empty line.
  dir.write("src/crlf.ts", "let x = 1\r\nend x\r\n");
  dir.write("src/empty.ts", "");
  const FileSet files{"src/crlf.ts", "src/empty.ts"};
  const auto vs = scan({rule("x-end", "x$"), rule("x-end-cr", "x\\r?$"), rule("blank", "^$")}, files);
  EXPECT_EQ(places(vs), (std::vector<std::string>{"x-end-cr@src/crlf.ts:2", "blank@src/crlf.ts:3",
                                                  "blank@src/empty.ts:1"}));
  // line_text keeps the carriage return, and the snippet trims it.
  EXPECT_EQ(vs[0].line_text, "end x\r");
  EXPECT_EQ(vs[0].snippet, "end x");
}

TEST_F(RegexScan, FirstMatchPerLineOnly) {
  dir.write("src/a.ts", "any any any\nnone\nany\n");
  EXPECT_EQ(places(scan({rule("any", "any")}, {"src/a.ts"})),
            (std::vector<std::string>{"any@src/a.ts:1", "any@src/a.ts:3"}));
}

// The missing file, the directory, the FIFO and the file with a NUL byte give nothing. The two
// files with invalid UTF-8 are still read and matched.
TEST_F(RegexScan, UnreadableAndBinaryFilesAreSkippedAndStrayBytesRead) {
  dir.write("src/good.ts", "bad word\n");
  dir.write("src/latin1.ts", "bad word \xE9\n");
  dir.write("src/surrogate.ts", "bad \xED\xA0\x80\n");
  dir.write("src/binary.ts", std::string("bad\0word\n", 9));
  fs::create_directories(dir.path() / "src/dir.ts");
  // Reading a FIFO with no writer would wait forever, so the scan must skip it rather than open it
  // for reading.
  ASSERT_EQ(::mkfifo((dir.path() / "src/pipe.ts").c_str(), 0600), 0);  // must not block the scan
  const FileSet files{"src/latin1.ts", "src/missing.ts", "src/dir.ts",   "src/pipe.ts",
                      "src/surrogate.ts", "src/good.ts", "src/binary.ts"};
  const auto found = scan({rule("bad", "bad")}, files);
  EXPECT_EQ(places(found),
            (std::vector<std::string>{"bad@src/good.ts:1", "bad@src/latin1.ts:1", "bad@src/surrogate.ts:1"}));
  // The line as reported is valid UTF-8, the stray bytes replaced.
  ASSERT_EQ(found.size(), 3u);
  // The invalid byte after "word " is reported as the replacement character U+FFFD.
  EXPECT_EQ(found[1].line_text, "bad word \xEF\xBF\xBD");
}

// Path byte order puts "src/B.ts" (0x42) before "src/a.ts" and "src/b.ts", and the path whose
// first byte is 0xC3 last. Rules keep the order they were given, so all "two" hits come before all
// "one" hits.
TEST_F(RegexScan, OrderIsRulesThenPathBytesThenLinesWhateverTheFileSetOrder) {
  dir.write("src/b.ts", "one\ntwo\n");
  dir.write("src/a.ts", "two\none\n");
  dir.write("src/B.ts", "one\n");
  dir.write("src/\xC3\xA9.ts", "one\n");
  const std::vector<Pattern> rules{rule("two", "two"), rule("one", "one")};
  FileSet files{"src/b.ts", "src/\xC3\xA9.ts", "src/a.ts", "src/B.ts"};
  const std::vector<std::string> expected{"two@src/a.ts:1",  "two@src/b.ts:2",  "one@src/B.ts:1",
                                          "one@src/a.ts:2",  "one@src/b.ts:1",  "one@src/\xC3\xA9.ts:1"};
  EXPECT_EQ(places(scan(rules, files)), expected);
  // Reversing the input must not change the result.
  std::reverse(files.begin(), files.end());
  EXPECT_EQ(places(scan(rules, files)), expected);
  // A path listed twice is scanned once.
  files.push_back("src/a.ts");
  EXPECT_EQ(places(scan(rules, files)), expected);
}

TEST_F(RegexScan, BrokenRulesAndRunawayMatchesFindNothing) {
  // 40 "a" followed by "b" cannot match "^(a+)+$", so a backtracking engine tries a huge number of
  // splits.
  dir.write("src/a.ts", repeat("a", 40) + "b\nx\n");
  // The broken pattern and the abandoned match each count as no hit, and the "x" rule after them
  // still runs.
  const auto vs = scan({rule("broken", "("), rule("runaway", "^(a+)+$"), rule("x", "^x$")}, {"src/a.ts"});
  EXPECT_EQ(places(vs), (std::vector<std::string>{"x@src/a.ts:2"}));
}

TEST_F(RegexScan, CaselessRulesFoldUnicodeAndAsciiAlike) {
  // "k" and "s" also match KELVIN SIGN and LONG S under Unicode case folding; a prefilter that
  // searched only ASCII cases would lose these lines.
  dir.write("src/a.ts", "const \xE2\x84\xAA = 1;\n\xC5\xBF" "ecret\nSECRET\nnothing\n");
  const auto vs = scan({rule("k", "\\bk\\b", "i"), rule("secret", "secret", "i")}, {"src/a.ts"});
  EXPECT_EQ(places(vs), (std::vector<std::string>{"k@src/a.ts:1", "secret@src/a.ts:2", "secret@src/a.ts:3"}));
}

// ---------------------------------------------------------------------------------------------
// Prefilter pieces

TEST(RequiredLiterals, ClaimsOnlyTextEveryMatchContains) {
  using Kind = LiteralRequirement::Kind;
  // Literals means every match contains one of the listed strings; an empty list means no line can
  // match at all. NonAscii means every match holds a non-ASCII byte. None gives no prefilter.
  // Caseless claims leave out letters that also fold to non-ASCII characters: "Trusted by" keeps
  // only "ted by", the longest stretch after the "s".
  struct Case {
    const char* pattern;
    bool caseless;
    Kind kind;
    std::vector<std::string> literals;
  } cases[] = {
      {"as any\\b", false, Kind::Literals, {"as any"}},
      {"\\beval\\(|\\bnew Function\\(", false, Kind::Literals, {"eval(", "new Function("}},
      {"rgba?\\(", false, Kind::Literals, {"rgb(", "rgba("}},
      {"(?<=foo)bar", false, Kind::Literals, {"bar"}},
      {"(a)\\1", false, Kind::Literals, {"a"}},
      {"(?<n>ab)\\k<n>c", false, Kind::Literals, {"ab"}},
      {"\\012|\\0", false, Kind::None, {}},
      {"\\Qa.b\\E", false, Kind::Literals, {"a.b"}},
      {"x{2}", false, Kind::Literals, {"xx"}},
      {"x{2,}y", false, Kind::Literals, {"xxy"}},
      {"Trusted by", true, Kind::Literals, {"ted by"}},  // "s" also matches LONG S
      {"KEY", true, Kind::Literals, {"ey"}},            // "k" also matches KELVIN SIGN
      {"\\x{e9}t\\x{E9}", false, Kind::Literals, {"\xC3\xA9t\xC3\xA9"}},
      {"\\u{e9}t", false, Kind::Literals, {"\xC3\xA9t"}},
      {"a\\nb", false, Kind::Literals, {}},  // a line never holds a line feed: no match at all
      {"[\\x{1F300}-\\x{1FAFF}]|[\\x{2600}-\\x{26FF}]", false, Kind::NonAscii, {}},
      {"[\\x{1F300}-\\x{1FAFF}]", true, Kind::None, {}},
      {"foo|", false, Kind::None, {}},
      {"a*", false, Kind::None, {}},
      {"x{0,2}", false, Kind::None, {}},
      {"[^a]", false, Kind::None, {}},
      {"(?i)foo", false, Kind::None, {}},
      {"(?x)f o o", false, Kind::None, {}},
      {"a{,3}b", false, Kind::None, {}},
      {"(?(1)a|b)", false, Kind::None, {}},
      {"(*UCP)abc", false, Kind::None, {}},
      {"é", true, Kind::None, {}},
  };
  // Some cases read like this: "rgba?\\(" expands the optional letter into both strings, "x{2,}y"
  // keeps its two required copies, and a back-reference adds nothing beyond its group. Inline
  // flags, conditionals, verbs, empty alternatives and quantifiers that allow zero give None.
  for (const auto& c : cases) {
    const LiteralRequirement r = murkwall::scan::required_literals(c.pattern, c.caseless);
    EXPECT_EQ(r.kind, c.kind) << c.pattern;
    // The literal list is compared only when a Literals kind is expected.
    if (c.kind == Kind::Literals) {
      EXPECT_EQ(r.literals, c.literals) << c.pattern;
    }
  }
}

TEST(LiteralSearcher, FindsEveryOccurrenceLikeANaiveSearch) {
  // A fixed seed makes every round repeat exactly.
  std::mt19937 rng(7);
  // The alphabet holds both cases, a dot and a line feed, so caseless and overlapping hits come up
  // often.
  const std::string alphabet = "abAB.x\n";
  const auto random_text = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<murkwall::scan::Needle> needles;
    const size_t count = 1 + rng() % 8;
    for (size_t i = 0; i < count; ++i) {
      std::string t = random_text(1 + rng() % 5);
      // Line feeds are removed from needle text, and "a" stands in when nothing is left, so no
      // needle is empty.
      t.erase(std::remove(t.begin(), t.end(), '\n'), t.end());
      if (t.empty()) t = "a";
      const bool caseless = rng() % 2;
      // Caseless needles are given in lower case, and the brute-force check below compares them
      // against the lower-cased text.
      if (caseless) t = util::ascii_lower(t);
      needles.push_back({t, caseless});
    }
    // Long texts take the four-stream path, short ones the single stream.
    const std::string text = random_text(round % 2 ? 5000 + rng() % 3000 : rng() % 300);
    // Brute force records every occurrence, overlaps included, as (end, needle, start).
    std::multiset<std::tuple<size_t, size_t, size_t>> want;
    for (size_t n = 0; n < needles.size(); ++n) {
      const std::string& t = needles[n].text;
      for (size_t s = 0; s + t.size() <= text.size(); ++s) {
        const std::string piece = text.substr(s, t.size());
        if (needles[n].caseless ? util::ascii_lower(piece) == t : piece == t) want.insert({s + t.size(), n, s});
      }
    }
    using Layout = murkwall::scan::LiteralSearcher::Layout;
    // Index 0 holds the dense layout's hit order and index 1 the compact one.
    std::vector<std::pair<uint32_t, size_t>> sequence[2];
    for (const Layout layout : {Layout::Dense, Layout::Compact}) {
      const murkwall::scan::LiteralSearcher searcher(needles, layout);
      murkwall::scan::LiteralSearcher::Scratch scratch;
      std::multiset<std::tuple<size_t, size_t, size_t>> got;
      size_t last_end = 0;
      bool ordered = true;
      // The callback gets the needle index and start offset, and hits must come in order of
      // non-decreasing end.
      searcher.find_all(text, scratch, [&](uint32_t n, size_t start) {
        const size_t end = start + needles[n].text.size();
        ordered = ordered && end >= last_end;
        last_end = end;
        got.insert({end, n, start});
        sequence[layout == Layout::Compact].emplace_back(n, start);
      });
      const char* name = layout == Layout::Dense ? " dense" : " compact";
      EXPECT_TRUE(ordered) << round << name;
      EXPECT_EQ(got, want) << round << name;
    }
    // Not only the same hits: the same order, hits ending at one byte included.
    EXPECT_EQ(sequence[0], sequence[1]) << round;
    // The compact tables alone (as the build writes them for the catalogue) search the same way.
    const murkwall::scan::LiteralSearcher built(needles, Layout::Compact);
    // Built only from the compact tables of another searcher, it must report hits in the same
    // order as that searcher.
    const murkwall::scan::LiteralSearcher borrowed(built.compact_tables());
    murkwall::scan::LiteralSearcher::Scratch scratch;
    std::vector<std::pair<uint32_t, size_t>> from_tables;
    borrowed.find_all(text, scratch, [&](uint32_t n, size_t start) { from_tables.emplace_back(n, start); });
    EXPECT_EQ(from_tables, sequence[1]) << round;
  }
}

// Whether every sequence decodes, one by one: the definition the fast validator must agree with.
bool decodes_whole(std::string_view text) {
  // decode_utf8 returns the length of the sequence at pos, or 0 when it is invalid. Empty text
  // counts as valid.
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const size_t len = util::decode_utf8(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

TEST(Utf8Validation, AgreesWithSequenceBySequenceDecoding) {
  std::mt19937 rng(11);
  // Some pieces are complete sequences and some are fragments. Joined at random, a fragment can
  // complete or break its neighbour, so validity depends on the whole text and not on each piece.
  const std::vector<std::string> pieces = {"a",          "\xC3\xA9",     "\xE2\x82\xAC", "\xF0\x9F\x9A\x80",
                                           "\xC0\x80",   "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE0\x80\xAF",
                                           "\xC3",       "\x80",         "\xFF",         "\xF0\x9F\x9A",
                                           "abcdefghij", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Zero to five pieces, so the empty text is tried too.
    const size_t n = rng() % 6;
    for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    bool nonascii = false;
    // is_valid_utf8 also reports, through its second argument, whether any byte has the high bit
    // set.
    EXPECT_EQ(util::is_valid_utf8(text, nonascii), decodes_whole(text)) << round;
    if (decodes_whole(text)) {
      // The non-ASCII flag is checked only for valid text.
      EXPECT_EQ(nonascii, std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; }));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Differential: the optimised scan against a plain reading of the rules, line by line.

std::vector<Violation> naive_scan(const std::vector<Pattern>& rules, const FileSet& files, const GateMode& mode,
                                  const fs::path& root) {
  struct Compiled {
    const Pattern* pattern;
    murkwall::regex_engine::RegexPtr regex;
  };
  std::vector<Compiled> compiled;
  for (const Pattern& p : rules) {
    // In file mode, rules with min_files above 1 are skipped before they are compiled, as in the
    // scan.
    if (mode.kind == GateModeKind::File && p.min_files > 1) continue;
    auto re = murkwall::regex_engine::compile_rule_pattern(p.pattern, p.flags);
    // Patterns that fail to compile are dropped and find nothing.
    if (re) compiled.push_back({&p, *re});
  }
  // table[rule][path] lists (line, text) pairs; std::map keeps paths in byte order, the order the
  // scanner reports.
  std::vector<std::map<std::string, std::vector<std::pair<uint32_t, std::string>>>> table(compiled.size());
  std::set<std::string> seen;
  for (const std::string& path : files) {
    // A path listed twice is read only once.
    if (!seen.insert(path).second) continue;
    // An empty result, such as from a missing file, skips the path.
    auto bytes = util::read_file(root / path);
    // Binary files are skipped; stray bytes are read as U+FFFD.
    if (!bytes || util::looks_binary(*bytes)) continue;
    const std::string text = util::utf8_lossy(*bytes);
    // Splitting at line feeds only keeps carriage returns in lines, and a trailing line feed gives
    // a final empty line.
    const auto lines = util::split(text, '\n');
    for (size_t r = 0; r < compiled.size(); ++r) {
      const Pattern& p = *compiled[r].pattern;
      // Test-file and glob filters apply per rule, so one file can be scanned by some rules and
      // not by others.
      if (!p.scan_test_files && murkwall::enumerate::is_test_file(path)) continue;
      if (!murkwall::regex_engine::globs_admit_path(path, p.include_globs, p.exclude_globs)) continue;
      for (size_t i = 0; i < lines.size(); ++i) {
        // One entry per matching line with a 1-based number, whatever the number of matches on
        // that line.
        if (compiled[r].regex->search(lines[i])) table[r][path].push_back({static_cast<uint32_t>(i + 1), lines[i]});
      }
    }
  }
  std::vector<Violation> out;
  for (size_t r = 0; r < compiled.size(); ++r) {
    const Pattern& p = *compiled[r].pattern;
    // Distinct files with hits are compared with min_files, where 0 counts as 1.
    if (table[r].size() < std::max<uint32_t>(p.min_files, 1)) continue;
    for (const auto& [path, hits] : table[r]) {
      for (const auto& [line, text] : hits) {
        // The excerpt is left unset; describe does not compare it.
        Violation v;
        v.rule_id = p.id;
        v.severity = p.severity;
        v.category = p.category;
        v.file = path;
        v.line_text = text;
        v.snippet = line_snippet(text);
        v.resolution = p.resolution;
        v.engine = "regex";
        v.line = line;
        out.push_back(v);
      }
    }
  }
  return out;
}

std::string describe(const Violation& v) {
  // Every compared field is joined, excerpt excluded, so one string comparison checks a whole
  // violation.
  return v.rule_id + "|" + v.severity + "|" + v.category + "|" + v.file + ":" + std::to_string(v.line) + "|" +
         v.line_text + "|" + v.snippet + "|" + v.resolution + "|" + v.engine;
}

void expect_same(const std::vector<Violation>& got, const std::vector<Violation>& want, const std::string& what) {
  // The sizes are compared, then only the first differing entry is reported, to keep failure
  // output short.
  EXPECT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    if (describe(got[i]) != describe(want[i])) {
      ADD_FAILURE() << what << ": first difference at " << i << "\n  got:  " << describe(got[i])
                    << "\n  want: " << describe(want[i]);
      return;
    }
  }
}

/// Random rule patterns built from the dialect's pieces.
class PatternGenerator {
 public:
  explicit PatternGenerator(std::mt19937& rng) : rng_(rng) {}

  // One to four items, with a one-in-five chance of an alternation. Nesting goes down to depth 2,
  // through alternation and groups.
  std::string pattern(int depth = 0) {
    std::string out;
    const size_t items = 1 + rng_() % 4;
    for (size_t i = 0; i < items; ++i) out += item(depth);
    if (depth < 2 && rng_() % 5 == 0) out += "|" + pattern(depth + 1);
    return out;
  }

 private:
  // Draws from the shared generator, so each pick advances the same sequence.
  std::string pick(const std::vector<std::string>& list) { return list[rng_() % list.size()]; }

  std::string item(int depth) {
    static const std::vector<std::string> words = {
        "as any", "console\\.log\\(", "todo", "TODO", "key", "Kelvin", "secret", "process\\.env\\.", "\\u00e9t\\u00e9",
        "\\u{1F680}", "foo", "bar", "\\.\\.\\.env", "#", "px", "\\*", "//", "@ts-", "ſ", "a", "b", "x", "\\/\\*"};
    static const std::vector<std::string> atoms = {
        "[a-z]", "[Kk]", "[^x]", "[0-9]", "[ſs]", "[é]", "\\d", "\\w", "\\s", ".", "\\S", "[\\w-]", "[abc]",
        "\\u{212A}", "[\\u{1F300}-\\u{1FAFF}]", "\\p{L}", "\\x41", "\\t", "\\r"};
    static const std::vector<std::string> quantifiers = {"*", "+", "?", "{2}", "{1,3}", "{2,}", "*?", "+?", "{0,2}"};
    std::string out;
    // Three in ten items are words and two in ten are atoms. The rest are groups, assertions, odd
    // constructs, or a word followed by an atom.
    switch (rng_() % 10) {
      case 0: case 1: case 2: out = pick(words); break;
      case 3: case 4: out = pick(atoms); break;
      case 5: out = depth < 2 ? "(?:" + pattern(depth + 1) + ")" : pick(words); break;
      case 6: out = depth < 2 ? "(" + pattern(depth + 1) + ")" : pick(atoms); break;
      // Assertions return early, so they are never wrapped with a quantifier below.
      case 7: out = pick({"^", "$", "\\b", "\\B", "(?=" + pick(words) + ")", "(?!" + pick(words) + ")",
                          "(?<=" + pick({"a", "foo", "//"}) + ")", "(?<!" + pick({"x", "\\."}) + ")"});
              return out;
      // Constructs such as "\\1" without an earlier group may fail to compile; both scans drop
      // such rules.
      case 8: out = pick({"\\1", "(?i:key)", "\\Qa.b\\E", "a{,2}", "(?|a|b)", "(?>foo|fo)", "(?<n>ab)\\k<n>"}); break;
      default: out = pick(words) + pick(atoms); break;
    }
    // One item in four is wrapped in a non-capturing group with a random quantifier.
    if (rng_() % 4 == 0) out = "(?:" + out + ")" + pick(quantifiers);
    return out;
  }

  // A reference to the caller's generator, which must outlive this object.
  std::mt19937& rng_;
};

/// Lines made of fragments that the rules look for, in several cases and encodings.
std::string random_line(std::mt19937& rng, const std::vector<std::string>& fragments) {
  std::string line;
  // Zero to eight fragments, so empty lines occur.
  const size_t n = rng() % 9;
  for (size_t i = 0; i < n; ++i) {
    std::string f = fragments[rng() % fragments.size()];
    if (rng() % 4 == 0) f = util::ascii_lower(f);
    // Only the bytes a to z are changed; multi-byte sequences pass through unchanged.
    if (rng() % 8 == 0) {
      for (char& c : f) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    line += f;
  }
  // One line in six ends in a carriage return before its line feed.
  if (rng() % 6 == 0) line += "\r";
  return line;
}

std::vector<Pattern> differential_rules(std::mt19937& rng) {
  std::vector<Pattern> rules;
  // The built-in catalogue as shipped.
  for (const auto& [name, pack] : murkwall::rules::builtin_baseline_packs()) rules.insert(rules.end(), pack.begin(), pack.end());
  for (const auto& [name, pack] : murkwall::rules::builtin_stack_packs()) rules.insert(rules.end(), pack.begin(), pack.end());
  for (const auto& [name, module] : murkwall::rules::builtin_ux_modules()) {
    rules.insert(rules.end(), module.regex.begin(), module.regex.end());
  }
  // Hand-picked corners, then random patterns with random flags, globs and thresholds.
  const std::vector<std::pair<std::string, std::string>> corners = {
      {"\\bk\\b", "i"},       {"secret", "i"},       {"^\\s*//", ""},        {"x$", ""},
      {"x\\r$", ""},          {"^$", ""},            {".*", ""},             {"(?i)todo", ""},
      {"[ſs]ecret", ""},      {"\\u{212A}", "i"},    {"é", "i"},             {"É", ""},
      {"\\d{2,}px\\b", "u"},  {"(?<=as )any", ""},   {"(['\"])x\\1", ""},    {"a\\nb", ""},
      {"\\p{Lu}{3}", "u"},    {"^(?:a|b)+$", ""},    {"\\s+$", "m"},         {"a.b", "s"},
  };
  // Ids take the current rule count, so each corner id is unique and differs from the catalogue's
  // ids.
  for (const auto& [pattern, flags] : corners) rules.push_back(rule("corner-" + std::to_string(rules.size()), pattern, flags));
  PatternGenerator gen(rng);
  // The empty flag string appears twice, so it is drawn twice as often.
  const std::vector<std::string> flag_choices = {"", "", "i", "u", "iu", "gi", "m", "s"};
  for (int i = 0; i < 150; ++i) {
    Pattern p = rule("random-" + std::to_string(i), gen.pattern(), flag_choices[rng() % flag_choices.size()]);
    if (rng() % 6 == 0) p.include_globs = std::vector<std::string>{"src/**/*.ts", "**/*.test.*"};
    if (rng() % 6 == 0) p.exclude_globs = std::vector<std::string>{"**/deep/**"};
    if (rng() % 5 == 0) p.scan_test_files = true;
    // min_files from 0 to 4, so zero, one and thresholds above the files found are all tried.
    if (rng() % 8 == 0) p.min_files = rng() % 5;
    rules.push_back(p);
  }
  return rules;
}

TEST(RegexScanDifferential, SameResultAsMatchingEachRuleOnEachLineAlone) {
  // A fixed seed makes the data and rules the same on every run.
  std::mt19937 rng(2024);
  std::vector<std::string> fragments = {
      " ", "  ", "\t", "as any", "as", " any", "console.log(", "console.debug (", "user.email", ")", "TODO", "todo:",
      "FIXME", "// ", "/* ", "* ", "#ff0044", "#abc", "24px", "8px", "rgb(", "var(", "process.env.HOME", "||",
      "'/tmp'", "...env,", "{", "}", ".waitUntil", "c.env.", "@ts-ignore", "createHash('md5')", "key={i}",
      "tabIndex={2}", "useState", "<img src=\"a\">", "loading=", "Trusted by", "lorem ipsum", "Click here",
      "shadow-2xl", "ease-linear", "duration-700", "\xF0\x9F\x9A\x80", "\xE2\x98\x80", "\xC3\xA9t\xC3\xA9",
      "\xC3\x89", "\xC5\xBF", "\xE2\x84\xAA", "\xE3\x80\x80", "\xD9\xA3", "ſecret", "secret", "Key", "k", "x",
      "a", "b", "foo", "bar", "changed from", "previously", "SELECT SUM(x) FOR UPDATE", "describe.only(",
      "eval(", "KVNamespace", "sk_live_abcdefghijkl", "0", "42", "'", "\"", "\\", "a.b", "$"};
  for (const auto& [name, pack] : murkwall::rules::builtin_baseline_packs()) {
    for (const auto& p : pack) {
      // Catalogue canaries and negative canaries become fragments, so the catalogue rules both
      // fire and nearly fire.
      if (p.canary) fragments.push_back(*p.canary);
      fragments.insert(fragments.end(), p.negative_canary.begin(), p.negative_canary.end());
    }
  }
  const std::vector<Pattern> rules = differential_rules(rng);

  TempDir dir;
  FileSet files;
  // The names cover test and spec files, a "deep" directory for the exclude glob, and paths
  // outside src.
  const std::vector<std::string> names = {"src/a", "src/deep/b", "src/x/c.test", "src/y/d.spec", "tests/e", "src/f"};
  for (int i = 0; i < 80; ++i) {
    const std::string path = names[rng() % names.size()] + std::to_string(i) + (rng() % 4 ? ".ts" : ".tsx");
    std::string text;
    // One file in five has at most two lines, and the rest up to 119.
    const size_t lines = rng() % 5 == 0 ? rng() % 3 : rng() % 120;
    for (size_t l = 0; l < lines; ++l) text += random_line(rng, fragments) + "\n";
    if (rng() % 3 == 0) text += random_line(rng, fragments);  // no final line feed
    if (rng() % 10 == 0) text += repeat(random_line(rng, fragments), 400);  // one long line
    if (rng() % 15 == 0) text += "\xFF";                                     // invalid UTF-8
    dir.write(path, text);
    files.push_back(path);
  }
  // A path with no file behind it must be skipped by both scans.
  files.push_back("src/missing.ts");

  // The whole set, and one file big enough alone, are searched with JIT-compiled patterns and one
  // dense automaton; the other single files are small enough for the interpreter, the catalogue's
  // literals searched with the automaton the build made and the other rules' with one made here.
  // Both must answer as the plain reading does.
  std::string big;
  while (big.size() < 300 * 1024) big += random_line(rng, fragments) + "\n";
  dir.write("src/big.ts", big);
  files.push_back("src/big.ts");

  // The whole set is compared in full mode, which keeps rules with any min_files.
  expect_same(scan_regex_rules(rules, files, kFull, dir.path()), naive_scan(rules, files, kFull, dir.path()), "full");
  // The first eight generated files plus the big one are each scanned alone in file mode.
  std::vector<std::string> singles(files.begin(), files.begin() + 8);
  singles.push_back("src/big.ts");
  for (const std::string& one : singles) {
    const GateMode file_mode{GateModeKind::File, {one}};
    expect_same(scan_regex_rules(rules, {one}, file_mode, dir.path()), naive_scan(rules, {one}, file_mode, dir.path()),
                "file " + one);
  }
}

}  // namespace
