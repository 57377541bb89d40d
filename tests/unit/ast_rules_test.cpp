// AST rules: the mapping of ast-grep's JSON report, the notices, the gate-side post-filter, and the
// runner around the process. The real ast-grep is exercised by tests/e2e/ast_e2e_test.cpp; the fake
// executables here stand in only where the real tool cannot produce the case (no binary, a binary
// that cannot start, garbage or non-array output) or cannot show what it was given (its arguments,
// its configuration file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ast/ast_rules.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/temp_dir.hpp"

namespace fs = std::filesystem;
using murkwall::ast::AstRun;
using murkwall::ast::AstTargets;
using murkwall::finding::Violation;
using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;

namespace {

// Each call parses into a fresh AstRun, so a test sees only the violations and notices from this
// one stdout and stderr pair. With no stderr given, any notice must come from the stdout text
// alone.
AstRun read(std::string_view out, std::string_view err = "") {
  AstRun run;
  murkwall::ast::read_scan_output(out, err, run);
  return run;
}

// One ast-grep match object as the tool writes it, with `extra` members spliced in.
std::string match(const std::string& extra) {
  return R"({"text":"x","range":{"start":{"line":4,"column":2},"end":{"line":4,"column":3}},)"
         R"("file":"src/a.ts","lines":"  debugger;","language":"TypeScript","ruleId":"r1",)"
         R"("severity":"error","note":null,"message":"msg")" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// `[element]`, appended piece by piece: "[" + std::string&& inside a loop trips g++ 12's false
// -Wrestrict at -O3.
std::string in_array(const std::string& element) {
  std::string doc = "[";
  doc += element;
  doc += "]";
  return doc;
}

// Records a failure unless there is exactly one violation. On an empty run it returns a default
// Violation instead of reading front(), so the caller's field checks fail without undefined
// behaviour.
Violation only(const AstRun& run) {
  EXPECT_EQ(run.violations.size(), 1u);
  return run.violations.empty() ? Violation{} : run.violations.front();
}

}  // namespace

// With no note, the category falls back to "convention" and the engine is always tagged "ast". The
// snippet is the line text with its leading indentation removed.
TEST(AstMapping, MapsEveryFieldOfAMatch) {
  const AstRun run = read("[" + match("") + "]");
  EXPECT_TRUE(run.notices.empty());
  const Violation v = only(run);
  EXPECT_EQ(v.rule_id, "r1");
  EXPECT_EQ(v.severity, "high");
  EXPECT_EQ(v.category, "convention");
  EXPECT_EQ(v.file, "src/a.ts");
  EXPECT_EQ(v.line, 5u);
  EXPECT_EQ(v.line_text, "  debugger;");
  EXPECT_EQ(v.snippet, "debugger;");
  EXPECT_EQ(v.resolution, "msg");
  EXPECT_EQ(v.engine, "ast");
}

// Traced rules: only lowercase "error" gives "high", so "ERROR", "hint" and a number all give
// "medium". A null message gives an empty resolution. A note is read only when it is a string
// holding a JSON object, surrounding white space allowed. Inside it, only string members override,
// so 3, null and [] leave the match's values. A note that is valid JSON but an array, or an object
// not wrapped in a string, overrides nothing and raises no notice.
TEST(AstMapping, SeverityCategoryAndResolutionFromNoteOrMatch) {
  struct Case {
    std::string members;  // JSON members overriding the match's defaults (later keys win)
    std::string severity, category, resolution;
  } cases[] = {
      {R"("severity":"error")", "high", "convention", "msg"},
      {R"("severity":"warning")", "medium", "convention", "msg"},
      {R"("severity":"hint","message":null)", "medium", "convention", ""},
      {R"("severity":"ERROR")", "medium", "convention", "msg"},
      {R"("severity":7)", "medium", "convention", "msg"},
      {R"("note":"{\"severity\":\"critical\"}")", "critical", "convention", "msg"},
      {R"("note":"{\"category\":\"security\",\"resolution\":\"do it\"}")", "high", "security", "do it"},
      {R"("note":"{\"severity\":3,\"category\":null,\"resolution\":[]}")", "high", "convention", "msg"},
      {R"("note":"[1,2]")", "high", "convention", "msg"},
      {R"("note":"  {\"severity\":\"low\"}\n")", "low", "convention", "msg"},
      {R"("note":{"severity":"critical"})", "high", "convention", "msg"},
  };
  // Each case gets its own run, so a notice from one case cannot leak into the next case's
  // empty-notice check.
  for (const Case& c : cases) {
    // Duplicate keys: the later member is the one the JSON reader keeps.
    const AstRun run = read(in_array(match(c.members)));
    const Violation v = only(run);
    EXPECT_EQ(v.severity, c.severity) << c.members;
    EXPECT_EQ(v.category, c.category) << c.members;
    EXPECT_EQ(v.resolution, c.resolution) << c.members;
    EXPECT_TRUE(run.notices.empty()) << c.members;
  }
}

// An unparsable note costs only its own overrides: r1 keeps "high" from its severity, the second
// match still applies its note's "low", and the single notice names the rule by its id.
TEST(AstMapping, NoteThatIsNotJsonGivesANoticeAndNoOverrides) {
  const AstRun run = read("[" + match(R"("note":"Prefer **const** here.")") + "," +
                          match(R"("ruleId":"r2","note":"{\"severity\":\"low\"}")") + "]");
  ASSERT_EQ(run.violations.size(), 2u);
  EXPECT_EQ(run.violations[0].severity, "high");
  EXPECT_EQ(run.violations[1].severity, "low");
  EXPECT_EQ(run.notices, std::vector<std::string>{"rule r1: note is not valid JSON"});
}

TEST(AstMapping, MissingOrMistypedFieldsTakeTheirDefaults) {
  const AstRun run = read(R"([{}, {"ruleId": 5, "file": 1, "lines": 2, "range": {"start": {"line": -3}}}])");
  ASSERT_EQ(run.violations.size(), 2u);
  for (const Violation& v : run.violations) {
    EXPECT_EQ(v.rule_id, "unknown");
    EXPECT_EQ(v.severity, "medium");
    EXPECT_EQ(v.category, "convention");
    EXPECT_EQ(v.file, "");
    EXPECT_EQ(v.line, 1u);
    EXPECT_EQ(v.line_text, "");
    EXPECT_EQ(v.snippet, "");
    EXPECT_EQ(v.resolution, "");
    EXPECT_EQ(v.engine, "ast");
  }
}

// The line is the integer start line plus one. Worked numbers: 0 gives 1 and 41 gives 42. The
// float 2.0, the string "3", a missing start, an end-only range and a non-object range all give 1.
// At the top end, 4294967294 + 1 reaches UINT32_MAX exactly, and 99999999999 clamps to it instead
// of wrapping.
TEST(AstMapping, LineIsZeroBasedStartLine) {
  struct Case {
    std::string range;
    uint32_t line;
  } cases[] = {
      {R"({"start":{"line":0}})", 1},
      {R"({"start":{"line":41}})", 42},
      {R"({"start":{"line":2.0}})", 1},
      {R"({"start":{"line":"3"}})", 1},
      {R"({"start":{}})", 1},
      {R"({"end":{"line":9}})", 1},
      {R"([])", 1},
      {R"({"start":{"line":4294967294}})", 4294967295u},
      {R"({"start":{"line":99999999999}})", 4294967295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only(read(in_array(match(R"("range":)" + c.range)))).line, c.line) << c.range;
  }
}

// The line text keeps the first line's leading tab, and the snippet strips it. Text after the
// embedded newline is dropped from both.
TEST(AstMapping, LineTextIsTheFirstLineAndTheSnippetIsTrimmedToNinetyCharacters) {
  // A match over several lines shows its first one.
  Violation v = only(read("[" + match(R"("lines":"\t<img\n  src=\"a\" />")") + "]"));
  EXPECT_EQ(v.line_text, "\t<img");
  EXPECT_EQ(v.snippet, "<img");

  // 90 Unicode scalar values, not UTF-16 units: an emoji counts one.
  std::string long_line = "  ";
  // Each rocket is 4 UTF-8 bytes, so the line is 2 + 400 bytes. The line text keeps all 402 bytes,
  // while the snippet drops the two spaces and keeps 90 code points, 360 bytes, never splitting a
  // sequence.
  for (int i = 0; i < 100; ++i) long_line += "\xF0\x9F\x9A\x80";  // U+1F680
  v = only(read("[" + match(R"("lines":")" + long_line + "\"") + "]"));
  EXPECT_EQ(v.line_text, long_line);
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "\xF0\x9F\x9A\x80";
  EXPECT_EQ(v.snippet, ninety);
}

// Empty, plain text and a truncated array fail to parse. Well-formed JSON that is an object or
// null gets the separate "not an array" notice. In every case the tool still counts as available,
// because it ran and only its output was unusable.
TEST(AstMapping, OutputThatIsNotAJsonArray) {
  struct Case {
    std::string out;
    std::string notice_prefix;
  } cases[] = {
      {"", "ast-grep JSON parse error: "},
      {"Error: boom", "ast-grep JSON parse error: "},
      {"[{\"ruleId\":\"a\"}", "ast-grep JSON parse error: "},
      {"{\"ruleId\":\"a\"}", "ast-grep output was not an array"},
      {"null", "ast-grep output was not an array"},
  };
  for (const Case& c : cases) {
    const AstRun run = read(c.out);
    EXPECT_TRUE(run.violations.empty()) << c.out;
    ASSERT_EQ(run.notices.size(), 1u) << c.out;
    EXPECT_TRUE(run.notices[0].starts_with(c.notice_prefix)) << run.notices[0];
    EXPECT_TRUE(run.available);
  }
  // White space around the array is fine; elements that are not objects are skipped.
  const AstRun padded = read("\n  [1, \"x\", null, " + match("") + "]  \n");
  EXPECT_TRUE(padded.notices.empty());
  EXPECT_EQ(padded.violations.size(), 1u);
}

// Only stderr containing "error" in any letter case becomes a notice, trimmed and prefixed. Text
// containing ast-grep's "error(s) found in code" summary is suppressed wherever that phrase
// occurs, even beside other error words. A warning alone is ignored.
TEST(AstMapping, StandardErrorWithErrorTextBecomesANotice) {
  struct Case {
    std::string err;
    std::vector<std::string> notices;
  } cases[] = {
      {"", {}},
      {"Error: 2 error(s) found in code.\nHelp: Scan succeeded and found error level diagnostics in the codebase.\n",
       {}},
      {"warning: slow rule\n", {}},
      {"Error: cannot parse rule\n", {"ast-grep stderr: Error: cannot parse rule"}},
      {"  fatal ERROR in rule x  ", {"ast-grep stderr: fatal ERROR in rule x"}},
      {"Errors everywhere; also 1 error(s) found in code", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read("[]", c.err).notices, c.notices) << c.err;

  // The stderr notice is capped at 500 characters: this 607-character text keeps "error: " plus
  // 493 x's after the prefix.
  const std::string long_err = "error: " + std::string(600, 'x');
  const AstRun run = read("[]", long_err);
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_EQ(run.notices[0], "ast-grep stderr: " + long_err.substr(0, 500));
}

// Shows the order of the two notices: the stdout parse error comes before the stderr notice when
// both fire.
TEST(AstMapping, ParseErrorAndStderrNoticesBothAppearInThatOrder) {
  const AstRun run = read("Error: Cannot read rule directory", "Error: Cannot read rule directory /x");
  ASSERT_EQ(run.notices.size(), 2u);
  EXPECT_TRUE(run.notices[0].starts_with("ast-grep JSON parse error: "));
  EXPECT_EQ(run.notices[1], "ast-grep stderr: Error: Cannot read rule directory /x");
}

// An empty list still yields the "ruleDirs:" header, and a path containing a space is written
// bare, not quoted.
TEST(AstSgconfig, ListsEveryDirectoryUnquoted) {
  EXPECT_EQ(murkwall::ast::sgconfig_text({}), "ruleDirs:\n");
  EXPECT_EQ(murkwall::ast::sgconfig_text({"/opt/engine/rules/baseline/ast", "/r/my rules"}),
            "ruleDirs:\n  - /opt/engine/rules/baseline/ast\n  - /r/my rules\n");
}

namespace {

// Builds only the fields the post-filter reads: the id, the severity and the "ast" engine tag.
Violation ast_violation(const std::string& id, const std::string& severity = "high") {
  Violation v;
  v.rule_id = id;
  v.severity = severity;
  v.engine = "ast";
  return v;
}

}  // namespace

// Traced order: the disable list drops an id first, even one the UX map names. A built-in UX id
// then takes its map severity whatever it arrived with ("high" becomes "medium" for the modal
// rule), and a built-in UX id absent from the map is dropped. Non-UX ids and unlisted "ux-" ids
// pass unchanged, and the survivors keep their input order.
TEST(AstPostFilter, DisableListThenUxMapThenEverythingElse) {
  murkwall::config::ProjectConfig cfg;
  cfg.ast_disable = {"no-debugger-statement", "ux-img-no-alt"};
  cfg.ux_ast_severity = {{"ux-img-no-alt", "high"}, {"ux-modal-no-close", "medium"}, {"ux-button-no-type", "critical"}};

  const std::vector<Violation> in = {
      ast_violation("no-empty-catch"),                  // not UX, not disabled: unchanged
      ast_violation("no-debugger-statement"),           // disabled
      ast_violation("ux-img-no-alt"),                   // disabled wins over the UX map
      ast_violation("ux-modal-no-close", "high"),       // enabled: mapped severity
      ast_violation("ux-div-onclick"),                  // UX id whose sub-module is off
      ast_violation("ux-button-no-type", "medium"),     // mapped
      ast_violation("project-rule", "whatever"),        // project ids pass untouched
      ast_violation("ux-my-own-rule", "low"),           // a UX-looking id that no sub-module lists
  };
  const std::vector<Violation> out = murkwall::ast::filter_ast_violations(in, cfg).violations;
  std::vector<std::pair<std::string, std::string>> got;
  for (const Violation& v : out) got.emplace_back(v.rule_id, v.severity);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"no-empty-catch", "high"},    {"ux-modal-no-close", "medium"}, {"ux-button-no-type", "critical"},
      {"project-rule", "whatever"},  {"ux-my-own-rule", "low"},
  };
  EXPECT_EQ(got, want);
}

// A default-constructed ProjectConfig drops all eight built-in UX ids, so none of them reaches the
// gate unless the severity map names it.
TEST(AstPostFilter, EveryBuiltinUxAstIdIsFiltered) {
  murkwall::config::ProjectConfig cfg;
  const std::vector<std::string> ids = {"ux-div-onclick",       "ux-anchor-no-href",      "ux-img-no-alt",
                                        "ux-button-no-type",    "ux-modal-no-close",      "ux-img-no-dimensions",
                                        "ux-media-no-dimensions", "ux-async-onclick-no-disable"};
  std::vector<Violation> in;
  for (const auto& id : ids) in.push_back(ast_violation(id));
  EXPECT_TRUE(murkwall::ast::filter_ast_violations(in, cfg).violations.empty());
}

// While the tool is available, each notice gets the "ast-grep: " prefix unless it already starts
// with "ast-grep". The path-binary notice and the note notice are prefixed, but the stderr notice
// is not prefixed twice.
TEST(AstGateNotices, PrefixedWhenAvailableJoinedWhenNot) {
  AstRun available;
  available.notices = {std::string(murkwall::ast::kPathBinaryNotice), "rule r: note is not valid JSON",
                       "ast-grep stderr: Error: cannot parse rule"};
  // A notice that names ast-grep already keeps its one prefix.
  EXPECT_EQ(murkwall::ast::gate_notices(available),
            (std::vector<std::string>{"ast-grep: using PATH binary (version not pinned — results may differ from CI; "
                                      "pin it: npm i -D @ast-grep/cli)",
                                      "ast-grep: rule r: note is not valid JSON",
                                      "ast-grep stderr: Error: cannot parse rule"}));

  // When the tool is unavailable, the notices are joined with "; " into one line, and the
  // not-found text passes through unchanged.
  AstRun missing;
  missing.available = false;
  missing.notices = {std::string(murkwall::ast::kNotFoundNotice)};
  EXPECT_EQ(murkwall::ast::gate_notices(missing),
            std::vector<std::string>{"ast-grep binary not found (npm i -g @ast-grep/cli) — bucket-B rules SKIPPED"});

  missing.notices = {"a", "b"};
  EXPECT_EQ(murkwall::ast::gate_notices(missing), std::vector<std::string>{"a; b"});
  // A default AstRun has no notices, so it yields none.
  EXPECT_TRUE(murkwall::ast::gate_notices(AstRun{}).empty());
}

namespace {

// A repository root with one rule directory and an isolated temporary directory, searched for
// "murkwall-sg-" leftovers after each run.
class AstRunnerTest : public ::testing::Test {
 protected:
  // TMPDIR points at tmp_ for the fixture's whole life, so scratch directories land where
  // temp_dirs_left() can find them. This relies on tmp_ being declared before tmp_env_.
  AstRunnerTest() : tmp_env_("TMPDIR", tmp_.path().string()) {
    cfg_.repo_root = repo_.path();
    cfg_.search_path = bin_.path().string();  // the only place a search-path ast-grep can be
    // The "-odd" root checks that a root starting with a dash reaches the tool prefixed with "./".
    cfg_.roots = {"src", "-odd"};
    fs::create_directories(repo_.path() / "rules");
    // One rule directory exists and one does not, so tests can see that the missing one is left
    // out of the generated configuration.
    cfg_.ast_rule_dirs = {repo_.path() / "rules", repo_.path() / "missing-rules"};
  }

  // An executable script at `path` with `body`.
  static void script(const fs::path& path, const std::string& body, fs::perms mode = fs::perms(0755)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, mode);
  }

  // A local ast-grep that records its arguments and configuration file, then prints `output`.
  void recording_local(const std::string& output) const {
    // The log holds the working directory, then one argument per line. The third argument, the
    // config path after "scan --config", is copied aside because the runner deletes it after the
    // scan. The output is pasted inside single quotes, so it must not contain one.
    const fs::path log = repo_.path() / "argv.log";
    script(repo_.path() / "node_modules/.bin/ast-grep",
           "printf '%s\\n' \"$PWD\" \"$@\" > '" + log.string() + "'\n/bin/cat \"$3\" > '" +
               (repo_.path() / "sgconfig.copy").string() + "'\nprintf '%s' '" + output + "'");
  }

  std::string recorded(const std::string& name) const {
    auto text = murkwall::util::read_file(repo_.path() / name);
    return text ? *text : std::string("<none>");
  }

  // Any "murkwall-sg-" entry left in the isolated temporary directory means a run did not remove
  // its scratch.
  bool temp_dirs_left() const {
    for (const auto& entry : fs::directory_iterator(tmp_.path())) {
      if (entry.path().filename().string().starts_with("murkwall-sg-")) return true;
    }
    return false;
  }

  // The declaration order matters: tmp_ must be built before tmp_env_ reads its path, and tmp_env_
  // is destroyed, restoring TMPDIR, before tmp_ is removed.
  TempDir repo_, tmp_, bin_;
  ScopedEnv tmp_env_;
  murkwall::config::ProjectConfig cfg_;
};

}  // namespace

TEST_F(AstRunnerTest, PassesTypeScriptPathsAndTheGeneratedConfig) {
  recording_local(R"([{"ruleId":"r","severity":"error","file":"src/b.tsx","lines":"x","range":{"start":{"line":2}}}])");
  const AstRun run = murkwall::ast::run_ast_rules(
      cfg_, AstTargets{std::vector<std::string>{"src/a.ts", "src/b.tsx", "src/c.js", "src/D.TS", "-x.ts", "e.ts.bak"}});
  EXPECT_TRUE(run.available);
  EXPECT_TRUE(run.notices.empty());
  ASSERT_EQ(run.violations.size(), 1u);
  EXPECT_EQ(run.violations[0].file, "src/b.tsx");
  EXPECT_EQ(run.violations[0].line, 3u);

  const std::vector<std::string> argv = murkwall::util::split(recorded("argv.log"), '\n');
  // Nine entries: the directory, scan, --config, the config path, --json, three paths, and the
  // empty piece after the final newline.
  ASSERT_EQ(argv.size(), 9u) << recorded("argv.log");
  EXPECT_EQ(argv[0], repo_.path().string());  // working directory: the repository root
  EXPECT_EQ(argv[1], "scan");
  EXPECT_EQ(argv[2], "--config");
  EXPECT_TRUE(fs::path(argv[3]).parent_path().filename().string().starts_with("murkwall-sg-")) << argv[3];
  EXPECT_EQ(fs::path(argv[3]).parent_path().parent_path(), tmp_.path());  // the system's temporary directory
  EXPECT_EQ(fs::path(argv[3]).filename(), "sgconfig.yml");
  EXPECT_EQ(argv[4], "--json");
  EXPECT_EQ(argv[5], "src/a.ts");
  EXPECT_EQ(argv[6], "src/b.tsx");
  EXPECT_EQ(argv[7], "./-x.ts");  // never mistaken for an option
  // The script's printf ends every argument with a newline, so splitting leaves this empty last
  // piece.
  EXPECT_EQ(argv[8], "");
  // Only the rule directory that exists is named.
  EXPECT_EQ(recorded("sgconfig.copy"), "ruleDirs:\n  - " + (repo_.path() / "rules").string() + "\n");
  EXPECT_FALSE(temp_dirs_left());
}

// Default targets mean a whole-tree run, so the configured roots are passed in place of files,
// still with "./" before a leading dash.
TEST_F(AstRunnerTest, AllFilesRunPassesTheRootsAsWritten) {
  recording_local("[]");
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{});
  EXPECT_TRUE(run.available);
  const std::vector<std::string> argv = murkwall::util::split(recorded("argv.log"), '\n');
  ASSERT_GE(argv.size(), 7u);
  EXPECT_EQ(argv[5], "src");
  EXPECT_EQ(argv[6], "./-odd");
}

// The true flag skips the extension filter and the "./" rewriting, so an absolute path and a ".js"
// file go through as written.
TEST_F(AstRunnerTest, UnfilteredPathsArePassedAsGiven) {
  recording_local("[]");
  murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"/fixtures", "x.js"}, true});
  const std::vector<std::string> argv = murkwall::util::split(recorded("argv.log"), '\n');
  ASSERT_GE(argv.size(), 7u);
  EXPECT_EQ(argv[5], "/fixtures");
  EXPECT_EQ(argv[6], "x.js");
}

// Both cases end with nothing to scan: a list with no TypeScript file, and an empty unfiltered
// list. Each returns an available, empty run without ever starting the process.
TEST_F(AstRunnerTest, NothingToCheckStartsNoScan) {
  recording_local("[]");
  for (const AstTargets& targets : {AstTargets{std::vector<std::string>{"a.js", "b.TS", "c.tsx.orig"}},
                                    AstTargets{std::vector<std::string>{}, true}}) {
    const AstRun run = murkwall::ast::run_ast_rules(cfg_, targets);
    EXPECT_TRUE(run.available);
    EXPECT_TRUE(run.notices.empty());
    EXPECT_TRUE(run.violations.empty());
  }
  EXPECT_EQ(recorded("argv.log"), "<none>");
}

// With no existing rule directory the runner returns before looking for a binary at all.
TEST_F(AstRunnerTest, NoExistingRuleDirectoryMeansNoLookupAtAll) {
  cfg_.ast_rule_dirs = {repo_.path() / "nope"};
  // Not even a search-path probe: an empty search path would otherwise give the not-found notice.
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_TRUE(run.available);
  EXPECT_TRUE(run.notices.empty());
}

// With no local binary and an empty search path, the run is unavailable, with exactly one notice
// and no violations.
TEST_F(AstRunnerTest, MissingBinaryIsTheSingleNotFoundNotice) {
  // Nothing local, and nothing on the search path.
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_FALSE(run.available);
  EXPECT_EQ(run.notices, std::vector<std::string>{std::string(murkwall::ast::kNotFoundNotice)});
  EXPECT_TRUE(run.violations.empty());

  // A search-path binary is not probed first (a process per edit): a broken one shows in its scan.
  script(bin_.path() / "ast-grep", "exit 3");
  // The broken binary exits 3 with empty stdout. That surfaces as a parse-error notice after the
  // path-binary notice, and the tool still counts as available.
  const AstRun broken = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_TRUE(broken.available);
  ASSERT_EQ(broken.notices.size(), 2u);
  EXPECT_EQ(broken.notices[0], murkwall::ast::kPathBinaryNotice);
  EXPECT_TRUE(broken.notices[1].starts_with("ast-grep JSON parse error")) << broken.notices[1];
}

// The script answers --version too, though nothing here checks that this is called. Its scan
// output carries a non-JSON note, so the note notice follows the path-binary notice.
TEST_F(AstRunnerTest, SearchPathBinaryAddsItsNoticeFirst) {
  script(bin_.path() / "ast-grep",
         "if [ \"$1\" = --version ]; then echo 'ast-grep 0.0.1'; exit 0; fi\n"
         "printf '%s' '[{\"ruleId\":\"r\",\"note\":\"oops\"}]'");
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_TRUE(run.available);
  EXPECT_EQ(run.notices, (std::vector<std::string>{std::string(murkwall::ast::kPathBinaryNotice),
                                                   "rule r: note is not valid JSON"}));
  EXPECT_EQ(run.violations.size(), 1u);
  // With only non-TypeScript paths the lookup (and its notice) still happened.
  const AstRun js_only = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"a.js"}});
  EXPECT_EQ(js_only.notices, std::vector<std::string>{std::string(murkwall::ast::kPathBinaryNotice)});
  EXPECT_FALSE(temp_dirs_left());
}

// The local script exists but lacks execute permission. Failing to start marks the tool
// unavailable, and the scratch is still removed.
TEST_F(AstRunnerTest, BinaryThatCannotStartIsAFailedNotice) {
  script(repo_.path() / "node_modules/.bin/ast-grep", "echo '[]'", fs::perms(0644));
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_FALSE(run.available);
  EXPECT_EQ(run.notices, std::vector<std::string>{"ast-grep failed: Permission denied"});
  EXPECT_FALSE(temp_dirs_left());
}

// Traced cases: a SIGSEGV kill gives only the signal notice, even though its stderr contains
// "error". A non-array output and unparsable output get their usual notices. Exit status 1 with
// "[]" and the "error(s) found in code" summary gives no notice. None of these marks the tool
// unavailable.
TEST_F(AstRunnerTest, GarbageOutputAndCrashesKeepTheToolAvailable) {
  struct Case {
    std::string body;
    std::vector<std::string> notices;
  } cases[] = {
      {"echo 'thread main panicked: internal error' >&2; kill -SEGV $$", {"scan killed by signal 11 (SIGSEGV)"}},
      {"printf '{\"matches\": []}'", {"ast-grep output was not an array"}},
      {"printf 'not json'", {"ast-grep JSON parse error: "}},
      {"printf '[]'; echo 'Error: 3 error(s) found in code.' >&2; exit 1", {}},
  };
  for (const Case& c : cases) {
    script(repo_.path() / "node_modules/.bin/ast-grep", c.body);
    const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
    EXPECT_TRUE(run.available) << c.body;
    EXPECT_TRUE(run.violations.empty()) << c.body;
    ASSERT_EQ(run.notices.size(), c.notices.size()) << c.body;
    for (size_t i = 0; i < c.notices.size(); ++i) {
      EXPECT_TRUE(run.notices[i].starts_with(c.notices[i])) << run.notices[i];
    }
  }
  EXPECT_FALSE(temp_dirs_left());
}

// A TMPDIR that does not exist fails the run before the scan starts, so the tool is unavailable
// and no argv.log is written.
TEST_F(AstRunnerTest, UnusableTemporaryDirectoryIsAFailedNotice) {
  recording_local("[]");
  ScopedEnv no_tmp("TMPDIR", (tmp_.path() / "does-not-exist").string());
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, AstTargets{std::vector<std::string>{"src/a.ts"}});
  EXPECT_FALSE(run.available);
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_TRUE(run.notices[0].starts_with("ast-grep failed: ")) << run.notices[0];
  EXPECT_EQ(recorded("argv.log"), "<none>");
}

// With committed contents supplied, the runner writes each TypeScript blob into a "tree" directory
// inside its scratch and runs ast-grep from there. It skips entries whose content is null, meaning
// the file was deleted, and files the filter drops.
TEST_F(AstRunnerTest, CommittedContentsAreLaidOutAtTheirPathsAndCheckedThere) {
  // Records the working directory and every file under it with its content.
  const fs::path log = repo_.path() / "tree.log";
  script(repo_.path() / "node_modules/.bin/ast-grep",
         "pwd > '" + log.string() + "'\nfind . -type f | LC_ALL=C sort | while read -r f; do printf '%s=%s\\n' \"$f\" "
         "\"$(cat \"$f\")\"; done >> '" + log.string() + "'\nprintf '[]'");
  const std::vector<std::string> paths = {"src/a.ts", "src/b.tsx", "src/deep/er/c.ts", "src/gone.ts", "src/d.js"};
  // The contents are parallel to paths by index: the nullopt marks "src/gone.ts" as deleted.
  const std::vector<murkwall::enumerate::Blob> contents = {"const a = 1;", "<b/>", "let c;", std::nullopt, "var d;"};
  AstTargets targets{paths};
  targets.contents = &contents;
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, targets);
  EXPECT_TRUE(run.available);
  EXPECT_TRUE(run.notices.empty());
  const std::vector<std::string> lines = murkwall::util::split(recorded("tree.log"), '\n');
  // Five lines: the working directory, the three copied files, and the empty piece after the final
  // newline. No sgconfig.yml appears, because the configuration sits beside the tree, not inside
  // it.
  ASSERT_EQ(lines.size(), 5u) << recorded("tree.log");
  EXPECT_EQ(fs::path(lines[0]).filename(), "tree");
  EXPECT_TRUE(fs::path(lines[0]).parent_path().filename().string().starts_with("murkwall-sg-")) << lines[0];
  // Neither the deletion nor the file no rule is written for is copied.
  EXPECT_EQ(lines[1], "./src/a.ts=const a = 1;");
  EXPECT_EQ(lines[2], "./src/b.tsx=<b/>");
  EXPECT_EQ(lines[3], "./src/deep/er/c.ts=let c;");
  EXPECT_EQ(lines[4], "");
  EXPECT_FALSE(temp_dirs_left());
}

// The script logs its working directory, then the directory of the config file when that file
// exists, giving three lines with the trailing empty piece.
TEST_F(AstRunnerTest, ScratchGoesToMemoryUnlessTheTemporaryDirectoryIsChosen) {
  // Records its working directory (the laid-out tree) and whether the configuration is beside it.
  const fs::path log = repo_.path() / "where.log";
  script(repo_.path() / "node_modules/.bin/ast-grep",
         "pwd > '" + log.string() + "'\n[ -f \"$3\" ] && dirname \"$3\" >> '" + log.string() + "'\nprintf '[]'");
  const std::vector<std::string> paths = {"src/deep/a.ts"};
  const std::vector<murkwall::enumerate::Blob> contents = {"const a = 1;"};
  AstTargets targets{paths};
  targets.contents = &contents;

  {
    // TMPDIR is unset only inside this block, which is the case where the runner puts its scratch
    // under /dev/shm.
    ScopedEnv unset("TMPDIR", std::nullopt);
    // The test is skipped where an in-memory scratch directory cannot be created, since the run
    // would not use /dev/shm there.
    if (!murkwall::util::TempDir::create_in_memory("murkwall-probe-")) GTEST_SKIP() << "no usable /dev/shm here";
    const AstRun run = murkwall::ast::run_ast_rules(cfg_, targets);
    EXPECT_TRUE(run.available);
    EXPECT_TRUE(run.notices.empty());
    const std::vector<std::string> lines = murkwall::util::split(recorded("where.log"), '\n');
    ASSERT_EQ(lines.size(), 3u) << recorded("where.log");
    const fs::path scratch = fs::path(lines[0]).parent_path();
    EXPECT_EQ(scratch.parent_path(), "/dev/shm");
    EXPECT_TRUE(scratch.filename().string().starts_with("murkwall-sg-")) << lines[0];
    // The config file's directory equals the parent of the tree, so the config and the tree share
    // one scratch directory.
    EXPECT_EQ(fs::path(lines[1]), scratch);
    EXPECT_FALSE(fs::exists(scratch));  // removed with the run
  }
  // A chosen temporary directory is where the scratch goes.
  fs::remove(log);
  const AstRun run = murkwall::ast::run_ast_rules(cfg_, targets);
  EXPECT_TRUE(run.available);
  // With TMPDIR restored to tmp_, the tree's grandparent is tmp_, not /dev/shm.
  EXPECT_EQ(fs::path(murkwall::util::split(recorded("where.log"), '\n')[0]).parent_path().parent_path(), tmp_.path());
  EXPECT_FALSE(temp_dirs_left());
}

TEST_F(AstRunnerTest, AllFilesRunLeavesLargeFilesOutOfTheWalkByName) {
  // The limit is 10 bytes, so the 11-byte `big` counts as too large.
  cfg_.ast_max_file_bytes = 10;
  const std::string big(11, 'x');
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;  // after "--json"
  };
  // Case two: the large .ts and .tsx files each become "--globs=!/" plus the path, with every glob
  // metacharacter, the space and the backslash escaped. The large c.js is not excluded, since the
  // filter skips it anyway. Case three: a control byte cannot be written as a glob, so the small
  // TypeScript files are passed by name.
  const std::vector<Case> cases = {
      // Nothing too large: the roots as written.
      {{{"src/a.ts", "let a;"}}, {"src", "./-odd"}},
      // Each large file is one anchored, escaped exclusion before the roots.
      {{{"src/a.ts", "let a;"}, {"src/big.ts", big}, {"src/x [1]/*{?}\\.tsx", big}, {"src/c.js", big}},
       {"--globs=!/src/big.ts", "--globs=!/src/x\\ \\[1\\]/\\*\\{\\?\\}\\\\.tsx", "src", "./-odd"}},
      // A path no glob can hold: the other files by name.
      {{{"src/a.ts", "let a;"}, {"src/b\x01.ts", big}, {"src/c.ts", "let c;"}}, {"src/a.ts", "src/c.ts"}},
  };
  for (const Case& c : cases) {
    recording_local("[]");
    std::vector<std::string> walk;
    for (const auto& [path, text] : c.files) {
      fs::create_directories((repo_.path() / path).parent_path());
      std::ofstream(repo_.path() / path) << text;
      walk.push_back(path);
    }
    AstTargets targets;
    // The walk list tells the runner which repository-relative files an all-files run would cover.
    // Their on-disk sizes decide the exclusions.
    targets.walk_files = &walk;
    const AstRun run = murkwall::ast::run_ast_rules(cfg_, targets);
    EXPECT_TRUE(run.available);
    std::vector<std::string> argv = murkwall::util::split(recorded("argv.log"), '\n');
    ASSERT_GE(argv.size(), 5u) << recorded("argv.log");
    EXPECT_EQ(argv[4], "--json");
    // Drops the directory, "scan", "--config", the config path and "--json", leaving only the
    // arguments listed in each case.
    argv.erase(argv.begin(), argv.begin() + 5);
    if (!argv.empty() && argv.back().empty()) argv.pop_back();
    EXPECT_EQ(argv, c.args) << recorded("argv.log");
    // Exactly one notice appears whenever large files were left out, by globs or by naming files,
    // and none when the plain roots were passed.
    EXPECT_EQ(run.notices.size(), c.args.size() == 2 && c.args[0] == "src" ? 0u : 1u);
    // Removes this case's files so the next case walks only its own. recording_local runs again at
    // the top of each iteration and rewrites the script.
    fs::remove_all(repo_.path() / "src");
  }
  EXPECT_FALSE(temp_dirs_left());
}
