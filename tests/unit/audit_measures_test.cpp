/*
 * Checks the audit's text and path helpers against tables of cases, from line splitting and code
 * counts to module keys and timestamps, then feeds raw git output to the parsers and tallies
 * co-change across commit groups. Each table row streams its input into the failure message, so a
 * failing row names itself. Only the sibling test touches the disk, through a temporary directory
 * it fills before asking.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/git_facts.hpp"
#include "audit/measures.hpp"
#include "support/temp_dir.hpp"

using namespace murkwall::audit;
using murkwall::testing::TempDir;

// A line ends at a single \n or at \r\n, and a final line end adds no empty line, so empty text
// gives no lines and a lone \n gives one empty line.
TEST(AuditMeasures, TextLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\n", {"a\r"}},  // only one "\r" goes with the line end
  };
  for (const Case& c : cases) {
    const auto got = text_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
  }
}

// loc counts lines holding more than white space; function_count counts each "=>" and each
// "function" standing as a whole word, even inside a comment, so "=>=>" gives 2 while "myfunction"
// or "function_x" give 0.
TEST(AuditMeasures, FileMeasures) {
  struct Case {
    std::string text;
    uint32_t loc;
    uint32_t functions;
  };
  const std::vector<Case> cases = {
      {"const f = (a) => a", 1, 1},
      {"const functional = 1", 1, 0},
      {"function f() {}\n\n   \t\nconst g = () => 1\n", 2, 2},
      {"type F = (a: number) => void // => in a comment", 1, 2},
      {"myfunction(); function_x(); \xC3\xA9" "function()", 1, 0},  // no word boundary before or after
      {"=>=>", 1, 2},
      {"async function* gen() {}\r\n\r\nexport default function () {}\r\n", 2, 2},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const FileMeasures m = file_measures(c.text);
    EXPECT_EQ(m.loc, c.loc) << c.text;
    EXPECT_EQ(m.function_count, c.functions) << c.text;
  }
  // Text that is not UTF-8 is measured after replacement rather than handed to the engine raw.
  EXPECT_EQ(file_measures("function \xFF\n=>").function_count, 2u);
}

// total counts unindented lines that start with a declaration keyword, optionally after "export"
// and any run of white space, and exported counts those with export; the keyword must end at white
// space or the end of text, so "constant", "typeof", "exports.x" and "export default" do not
// match.
TEST(AuditMeasures, ExportSurface) {
  struct Case {
    std::string text;
    uint32_t total;
    uint32_t exported;
  };
  const std::vector<Case> cases = {
      {"export const a = 1\n  export const b = 2", 1, 1},
      {"const a\nlet b\nvar c\nfunction d\nasync function e\nclass F\ntype G\ninterface H\nenum I\n", 9, 0},
      {"export async function x() {}\nexport  \t class Y {}\nexport type Z = 1", 3, 3},
      {"exports.x = 1\nconstant = 2\ntypeof x\nasync  function f() {}", 0, 0},
      {"export default function f() {}\nexport { a }\nexport * from './a'", 0, 0},
      {"type", 1, 0},
      {"\tconst indented = 1\nnamespace N {\n  export const inner = 1\n}", 0, 0},
      {"export const a = 1\r\nexport const b = 2\r\n", 2, 2},
  };
  for (const Case& c : cases) {
    const ExportSurface s = export_surface(c.text);
    EXPECT_EQ(s.total, c.total) << c.text;
    EXPECT_EQ(s.exported, c.exported) << c.text;
  }
}

// Every non-blank line must be a comment line or a re-export of the form "export * from" or
// "export {...} from" with white space after "from", and at least one re-export must be present;
// an import or a local export makes the text no barrel.
TEST(AuditMeasures, IsBarrel) {
  struct Case {
    std::string text;
    bool barrel;
  };
  const std::vector<Case> cases = {
      {"// the public face\nexport * from './a'\nexport { b, c } from './b'\n", true},
      {"// the public face\nexport * from './a'\nexport { b, c } from './b'\nexport const d = 1\n", false},
      {"// only comments\n/* block */\n * star line\n", false},
      {"", false},
      {"  export * from \"./a\"  \n\n/**\n * doc\n */\nexport {} from './e'", true},
      {"export * as ns from './a'", false},
      {"export { a } from'./a'", false},  // "from" must be followed by white space
      {"export *from './a'", false},
      {"import x from './x'\nexport * from './a'", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_barrel(c.text), c.barrel) << c.text;
}

// The test files exist before any lookup. A known ending such as .ts, .tsx or .astro is stripped
// and the base is tried with .test.ts and .test.tsx, so page.astro finds page.test.tsx.
TEST(AuditMeasures, HasTestSibling) {
  TempDir dir;
  dir.write("src/a.test.ts", "");
  dir.write("src/page.test.tsx", "");
  dir.write("src/b.test.tsx", "");
  struct Case {
    const char* path;
    bool sibling;
  };
  const std::vector<Case> cases = {
      {"src/a.tsx", true},       // src/a.test.ts
      {"src/a.ts", true},
      {"src/page.astro", true},  // src/page.test.tsx
      {"src/b.ts", true},
      {"src/c.ts", false},
      {"src/a.test.ts", false},  // looks for src/a.test.test.ts
      {"src/a", true},           // no known ending: the whole path is the base
  };
  for (const Case& c : cases) EXPECT_EQ(has_test_sibling(dir.path(), c.path), c.sibling) << c.path;
}

// A root matches when the path equals it or continues it with "/". The key is that root plus the
// next component, or root/(root) for a file directly inside it. Roots are tried in list order, and
// no match gives nullopt.
TEST(AuditMeasures, ModuleKey) {
  struct Case {
    const char* path;
    std::vector<std::string> roots;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"src/api/users/get.ts", {"src"}, "src/api"},
      {"src/main.ts", {"src"}, "src/(root)"},
      {"srcx/a.ts", {"src"}, std::nullopt},
      {"app/page.tsx", {"src", "app"}, "app/(root)"},
      {"src", {"src"}, "src/(root)"},
      {"src/ui/button/b.ts", {"src", "src/ui"}, "src/ui"},  // the first matching root wins
      {"src/ui/button/b.ts", {"src/ui", "src"}, "src/ui/button"},
      {"packages/web/src/a/b.ts", {"packages/web/src"}, "packages/web/src/a"},
      {"lib/a.ts", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(module_key(c.path, c.roots), c.key) << c.path;
}

// The last component is taken after any trailing slash; when there is none, or it is "..", the
// name falls back to "project".
TEST(AuditMeasures, ProjectName) {
  EXPECT_EQ(project_name("/home/me/shop"), "shop");
  EXPECT_EQ(project_name("/home/me/shop/"), "shop");
  EXPECT_EQ(project_name("/"), "project");
  EXPECT_EQ(project_name(""), "project");
  EXPECT_EQ(project_name("/home/me/.."), "project");
  EXPECT_EQ(project_name(std::string("/tmp/caf\xE9")), "caf\xEF\xBF\xBD");
}

// A date, a literal T and full hours:minutes:seconds are required; anything after the seconds, an
// offset included, is ignored and the time is read as UTC. Missing seconds or a space in place of
// T give nullopt.
TEST(AuditMeasures, IsoToMs) {
  const double jan2 = 1704164645000.0;  // 2024-01-02T03:04:05Z
  struct Case {
    const char* text;
    std::optional<double> ms;
  };
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0.0},
      {"2024-01-02T03:04:05Z", jan2},
      {"2024-01-02T03:04:05+02:00", jan2},  // the offset is not applied
      {"2024-01-02T03:04:05-05:00", jan2},  // a negative one neither
      {"2024-01-02T03:04:05.987Z", jan2},
      {"2024-01-02T03:04:05", jan2},
      {"2000-02-29T00:00:00Z", 951782400000.0},
      {"2024-01-02", std::nullopt},
      {"2024-01-02 03:04:05Z", std::nullopt},
      {"2024-01-xxT03:04:05Z", std::nullopt},
      {"2024-01-02T03:04Z  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(iso_to_ms(c.text), c.ms) << c.text;
}

// ---- git output parsing

TEST(AuditGitParsing, Churn) {
  // Lines are trimmed, \r included, and blank ones are skipped; each remaining line adds one, so
  // src/a.ts, listed three times and once padded, reaches 3.
  const ChurnMap churn = parse_churn("src/a.ts\n\nsrc/b.ts\n  src/a.ts \r\n\nsrc/a.ts");
  EXPECT_EQ(churn.size(), 2u);
  EXPECT_EQ(churn.at("src/a.ts"), 3u);
  EXPECT_EQ(churn.at("src/b.ts"), 1u);
  EXPECT_TRUE(parse_churn("").empty());
}

TEST(AuditGitParsing, CommitGroups) {
  const std::string h1(40, 'a');
  const std::string h2 = "0123456789ABCDEFabcdef0123456789abcdef01";
  const std::string h3(40, 'b');
  const std::string not_hash(39, 'c');
  // A line of exactly 40 hex digits in either case opens a group made of the trimmed non-blank
  // lines after it: orphan.ts comes before any hash and is dropped, h2 followed straight by h3
  // gives an empty group, and the 39-character line counts as a file.
  const std::string out = "orphan.ts\n" + h1 + "\n\nsrc/a.ts\n src/b.ts \n" + h2 + "\n" + h3 + "\n\n" + not_hash +
                          "\nsrc/z.ts\n";
  const auto groups = parse_commit_groups(out);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (CommitGroup{"src/a.ts", "src/b.ts"}));
  EXPECT_TRUE(groups[1].empty());  // a merge lists no files
  EXPECT_EQ(groups[2], (CommitGroup{not_hash, "src/z.ts"}));
}

TEST(AuditGitParsing, CoChangeCounting) {
  CommitGroup twenty;
  CommitGroup twenty_one;
  for (int i = 0; i < 21; ++i) {
    const std::string p = "src/f" + std::to_string(100 + i) + ".ts";
    if (i < 20) twenty.push_back(p);
    twenty_one.push_back(p);
  }
  // No groups, only empty groups, or only a group over the limit of 20 entries leave nothing
  // counted, so the result is nullopt.
  EXPECT_FALSE(count_co_change({}).has_value());
  EXPECT_FALSE(count_co_change({{}, {}}).has_value());
  EXPECT_FALSE(count_co_change({twenty_one}).has_value());

  const auto big = count_co_change({twenty, twenty_one});
  ASSERT_TRUE(big.has_value());
  // The 20 paths of the one counted group form 20·19/2 = 190 unordered pairs.
  EXPECT_EQ(big->pairs().size(), 190u);
  EXPECT_EQ(big->commits("src/f100.ts"), 1u);
  EXPECT_EQ(big->commits("src/f120.ts"), 0u);  // only in the group of 21

  // a and b share two groups, in both orders and once repeated; c stands alone and forms no pair.
  const auto tally = count_co_change({{"src/b.ts", "src/a.ts"}, {"src/a.ts", "src/b.ts", "src/a.ts"}, {"src/c.ts"}});
  ASSERT_TRUE(tally.has_value());
  EXPECT_EQ(tally->commits("src/a.ts"), 2u);  // the duplicate in one group counts once
  EXPECT_EQ(tally->commits("src/c.ts"), 1u);
  EXPECT_EQ(tally->shared("src/b.ts", "src/a.ts"), 2u);
  EXPECT_EQ(tally->shared("src/a.ts", "src/b.ts"), 2u);
  EXPECT_EQ(tally->shared("src/a.ts", "src/c.ts"), 0u);
  ASSERT_EQ(tally->pairs().size(), 1u);
  EXPECT_EQ(tally->paths()[tally->pairs()[0].first], "src/a.ts");  // the smaller path first
  EXPECT_EQ(CoChange::pair_key("src/b.ts", "src/a.ts"), "src/a.ts src/b.ts");
  EXPECT_EQ(CoChange::pair_key("src/my file.ts", "src/a.ts"), "src/a.ts src/my file.ts");

  // Duplicates are counted before they are removed: 21 listed entries exceed the limit.
  CommitGroup padded = twenty;
  padded.push_back(twenty.front());
  EXPECT_FALSE(count_co_change({padded}).has_value());
}

TEST(AuditGitParsing, Authors) {
  // total counts the 5 non-blank lines; only the trailing \r on Bob's line is removed, so the
  // indented name is tallied apart.
  const AuthorCounts a = parse_authors("Ann\nBob\r\nAnn\n\n  Bob\nAnn");
  EXPECT_EQ(a.total, 5u);
  EXPECT_EQ(a.counts.at("Ann"), 3u);
  EXPECT_EQ(a.counts.at("Bob"), 1u);
  EXPECT_EQ(a.counts.at("  Bob"), 1u);  // names are not trimmed
  EXPECT_EQ(parse_authors("").total, 0u);
}

TEST(AuditGitParsing, FileHistory) {
  // Each line splits at white space into hash and date, with extra fields dropped and a lone field
  // given an empty date; the line that starts with a space is not returned.
  const auto h = parse_file_history("abc 2024-01-02T03:04:05+00:00\n\n def 2024\nonly\nx y z\r\n");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].hash, "abc");
  EXPECT_EQ(h[0].date, "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(h[1].hash, "only");
  EXPECT_EQ(h[1].date, "");
  EXPECT_EQ(h[2].hash, "x");
  EXPECT_EQ(h[2].date, "y");
}
