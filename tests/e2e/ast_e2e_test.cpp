// Structural rules with the real ast-grep (pinned in tests/e2e/tools, installed by
// scripts/install-test-tools.sh): every built-in rule fires on the engine's fixtures and stays quiet
// on correct code, the gate reports AST findings with their severities and notices, and the
// self-test proves the shipped engine root.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ast/ast_rules.hpp"
#include "config/config.hpp"
#include "regex_engine/pattern.hpp"
#include "selftest/self_test.hpp"
#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using murkwall::ast::AstRun;
using murkwall::ast::AstTargets;
using murkwall::config::ProjectConfig;
using murkwall::finding::Violation;
using murkwall::testing::FakeBin;
using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;
using murkwall::testing::read_text;
using murkwall::testing::strip_ansi;

namespace {

using murkwall::testing::kExe;
// Every path here comes from the source tree named by MURKWALL_SOURCE_DIR, so these tests read the
// engine's rules and fixtures as they are checked in, not as the build copied them.
const fs::path kSource = MURKWALL_SOURCE_DIR;
// The pinned ast-grep is symlinked into each temporary project, so every test scans with the same
// tool version.
const fs::path kAstGrep = kSource / "tests/e2e/tools/node_modules/.bin/ast-grep";
const fs::path kEngine = kSource / "engine";
// EveryBuiltinRuleFiresOnItsFixtureLine works out its expected findings from the text of these
// files, so editing a fixture moves the expected lines with it.
const fs::path kFixtures = kEngine / "rules/baseline/fixtures";
const fs::path kCleanFixtures = kSource / "tests/e2e/fixtures/ast-clean";
// The build lays the engine assets beside the executable: the shipped engine root.
const fs::path kBuiltEngine = fs::path(kExe).parent_path();

// If splitting leaves an empty last piece, as it does for text ending in a newline, that piece is
// dropped, so the vector holds exactly the file's lines and index i is line i + 1.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines = murkwall::util::split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Every rule id defined by the YAML files of `dir`, each file's documents included.
std::set<std::string> rule_ids(const fs::path& dir) {
  // Multiline mode makes ^ match at each line start, but only an unindented "id:" counts; an id
  // nested under another key, as in SelfTestReportsABrokenRuleDirectory, is not picked up.
  auto id_line = murkwall::regex_engine::Regex::compile(R"(^id:\s*(\S+))", {.multiline = true});
  std::set<std::string> ids;
  // The scan is not recursive and reads every entry of the directory, whatever its extension.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string text = read_text(entry.path());
    size_t start = 0;
    // Each search resumes at the end of the whole previous match, so a file with several YAML
    // documents yields each of its ids once; the set also merges ids that repeat across files.
    while (auto c = (*id_line)->captures(text, start)) {
      // Group 1 is the id itself, cut out by its begin and end offsets.
      ids.insert(text.substr((*c)[1]->begin, (*c)[1]->end - (*c)[1]->begin));
      start = (*c)[0]->end;
    }
  }
  return ids;
}

// 1-based number of the first line of `file` holding `needle`; 0 when none does.
uint32_t line_of(const fs::path& file, const std::string& needle) {
  // 0 can never be a real 1-based line number, so callers can assert against it to catch a needle
  // that no longer appears.
  const auto lines = lines_of(read_text(file));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(needle) != std::string::npos) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

// Used only in assertion messages, so a failing comparison prints every finding and notice the run
// produced.
std::string describe(const AstRun& run) {
  std::string text = "violations:\n";
  for (const auto& v : run.violations) {
    text += "  " + v.rule_id + " " + v.severity + " " + v.file + ":" + std::to_string(v.line) + " " + v.snippet + "\n";
  }
  text += "notices:\n";
  for (const auto& n : run.notices) text += "  " + n + "\n";
  return text;
}

// A repository root whose node_modules/.bin/ast-grep is the pinned tool, with the engine's rules.
class AstProject {
 public:
  AstProject() {
    // EXPECT records the missing tool without stopping; fs::canonical on the next line throws when
    // the path does not exist, so the test ends there anyway.
    EXPECT_TRUE(fs::exists(kAstGrep)) << "run scripts/install-test-tools.sh first";
    fs::create_directories(dir_.path() / "node_modules/.bin");
    // Linking to the canonical path lets the link resolve no matter which directory the test runs
    // from.
    fs::create_symlink(fs::canonical(kAstGrep), dir_.path() / "node_modules/.bin/ast-grep");
    cfg_.repo_root = dir_.path();
    cfg_.roots = {"src"};
    // The UX rule directory is loaded next to the baseline one, which is why the UX fixture's
    // findings appear in the scans below.
    cfg_.ast_rule_dirs = {kEngine / "rules/baseline/ast", kEngine / "rules/ux/ast"};
  }
  AstRun scan(const std::vector<fs::path>& paths) const {
    AstTargets targets;
    // Marked unfiltered and given an explicit list, the scan takes the listed paths (files or
    // whole directories) as they are; emplace makes the optional list present even when it is
    // empty.
    targets.unfiltered = true;
    targets.paths.emplace();
    for (const auto& p : paths) targets.paths->push_back(p.string());
    return murkwall::ast::run_ast_rules(cfg_, targets);
  }

 private:
  TempDir dir_;
  ProjectConfig cfg_;
};

}  // namespace

TEST(AstE2E, EveryBuiltinRuleFiresOnItsFixtureLine) {
  AstProject project;
  const AstRun run = project.scan({kFixtures});
  ASSERT_TRUE(run.available);
  EXPECT_TRUE(run.notices.empty()) << describe(run);

  // What each fixture promises: the UX fixture names the rule in a comment just above its element;
  // the baseline fixtures are listed here.
  std::multiset<std::tuple<std::string, std::string, uint32_t>> expected;
  const fs::path ux = kFixtures / "ux-violations.tsx";
  const auto ux_lines = lines_of(read_text(ux));
  for (size_t i = 0; i < ux_lines.size(); ++i) {
    const std::string line(murkwall::util::trim(ux_lines[i]));
    if (line.starts_with("{/* ux-") && line.ends_with(" */}")) {
      expected.emplace(line.substr(4, line.size() - 8), ux.string(), static_cast<uint32_t>(i + 2));
    }
  }
  const fs::path ts = kFixtures / "baseline-violations.ts";
  const fs::path tsx = kFixtures / "baseline-violations.tsx";
  // Each row is a rule id, a fixture and text found on the line where the rule must fire;
  // no-unsafe-finally has two rows because baseline-violations.ts trips it twice, and the multiset
  // keeps both.
  const std::vector<std::tuple<std::string, fs::path, std::string>> table = {
      {"murkwall-canary", kFixtures / "canary.ts", "__murkwall_canary__(\"ast-grep"},
      {"no-empty-catch", ts, "} catch (err) {}"},
      {"no-debugger-statement", ts, "debugger;"},
      {"no-async-promise-executor", ts, "return new Promise(async"},
      {"no-unsafe-finally", ts, "return \"\";"},
      {"no-unsafe-finally", ts, "throw new Error(\"always\");"},
      {"no-empty-catch-tsx", tsx, "} catch {}"},
      {"no-debugger-statement-tsx", tsx, "debugger;"},
      {"no-async-promise-executor-tsx", tsx, "new Promise<void>(async function"},
      {"no-unsafe-finally-tsx", tsx, "return \"\";"},
  };
  for (const auto& [id, file, needle] : table) {
    const uint32_t line = line_of(file, needle);
    ASSERT_NE(line, 0u) << needle;
    expected.emplace(id, file.string(), line);
  }

  std::multiset<std::tuple<std::string, std::string, uint32_t>> got;
  for (const Violation& v : run.violations) got.emplace(v.rule_id, v.file, v.line);
  // Multisets compare counts as well, so an extra finding, a missing one or one on a different
  // line all fail here.
  EXPECT_EQ(got, expected) << describe(run);

  // Every rule the engine ships is proven by the fixtures.
  std::set<std::string> fired;
  for (const auto& [id, file, line] : got) fired.insert(id);
  std::set<std::string> shipped = rule_ids(kEngine / "rules/baseline/ast");
  for (const auto& id : rule_ids(kEngine / "rules/ux/ast")) shipped.insert(id);
  // A shipped rule that no fixture triggers shows up here as a difference between the two sets.
  EXPECT_EQ(fired, shipped);
  // Pins the UX rule set exactly, so adding or removing a UX rule file means updating this list.
  EXPECT_EQ(rule_ids(kEngine / "rules/ux/ast"),
            (std::set<std::string>{"ux-div-onclick", "ux-anchor-no-href", "ux-img-no-alt", "ux-button-no-type",
                                   "ux-modal-no-close", "ux-img-no-dimensions", "ux-media-no-dimensions",
                                   "ux-async-onclick-no-disable"}));
}

TEST(AstE2E, RuleMetadataTravelsInTheNote) {
  AstProject project;
  const AstRun run = project.scan({kFixtures / "canary.ts", kFixtures / "baseline-violations.ts"});
  ASSERT_TRUE(run.available);
  std::map<std::string, Violation> by_id;
  // emplace keeps only the first violation per rule id; rules that fire more than once are checked
  // only by their first finding.
  for (const Violation& v : run.violations) by_id.emplace(v.rule_id, v);

  // at() throws when the rule did not fire, which fails the test.
  const Violation& canary = by_id.at("murkwall-canary");
  EXPECT_EQ(canary.severity, "medium");
  EXPECT_EQ(canary.category, "convention");
  EXPECT_EQ(canary.resolution, "Self-test canary marker: remove __murkwall_canary__() from application code.");
  EXPECT_EQ(canary.file, (kFixtures / "canary.ts").string());
  EXPECT_EQ(canary.line, 4u);
  EXPECT_EQ(canary.line_text, "__murkwall_canary__(\"ast-grep is wired up\");");
  // For a single-line match the snippet equals line_text; the empty catch below shows the
  // difference, line_text keeping the source indentation and snippet holding only the matched
  // text.
  EXPECT_EQ(canary.snippet, canary.line_text);
  EXPECT_EQ(canary.engine, "ast");

  const Violation& empty_catch = by_id.at("no-empty-catch");
  EXPECT_EQ(empty_catch.severity, "high");
  EXPECT_EQ(empty_catch.line_text, "  } catch (err) {}");
  EXPECT_EQ(empty_catch.snippet, "} catch (err) {}");

  // A multi-line match shows its first line.
  EXPECT_EQ(by_id.at("no-async-promise-executor").line_text, "  return new Promise(async (resolve) => {");
}

TEST(AstE2E, CorrectCounterpartsStayQuiet) {
  AstProject project;
  // Each clean file holds correct versions of the constructs the rules look for; a false positive
  // here fails on violations, a tool complaint on notices.
  const AstRun run = project.scan({kCleanFixtures / "clean.ts", kCleanFixtures / "clean.tsx"});
  ASSERT_TRUE(run.available);
  EXPECT_TRUE(run.violations.empty()) << describe(run);
  EXPECT_TRUE(run.notices.empty()) << describe(run);
}

namespace {

// Findings are placed by line: debugger on 2, an img with no alt or size on 5, an async onClick
// button with no type on 6, Modal on 7, and a return inside finally on 15.
const std::string kPage =
    "export function Page({ save }: { save: () => Promise<void> }) {\n"
    "  debugger;\n"
    "  return (\n"
    "    <main>\n"
    "      <img src=\"/a.png\" loading=\"lazy\" />\n"
    "      <button onClick={async () => { await save(); }}>Save</button>\n"
    "      <Modal open={true}>Hi</Modal>\n"
    "    </main>\n"
    "  );\n"
    "}\n"
    "export function label(v: string): string {\n"
    "  try {\n"
    "    return v.trim();\n"
    "  } finally {\n"
    "    return \"\";\n"
    "  }\n"
    "}\n";
const std::string kUtil = "export function parse(t: string): unknown {\n  try {\n    return JSON.parse(t);\n  } catch (e) {}\n  return null;\n}\n";

// A git repository gated by the built executable with its shipped engine root.
struct GateProject {
  TempDir repo;
  // HOME is pointed at this empty directory for every run, so the user's real home plays no part.
  TempDir home;
  explicit GateProject(bool local_ast_grep) {
    git(repo.path(), {"init", "-q"});
    // astDisable drops no-unsafe-finally-tsx, and the [ux] table turns on only a11y and cls, the
    // latter as "advisory".
    repo.write(".murkwall/config.toml",
               "astDisable = [\"no-unsafe-finally-tsx\"]\n"
               "[gate]\nstaged = [\"critical\", \"high\", \"medium\"]\nfile = [\"critical\", \"high\"]\n"
               "[ux]\na11y = true\ncls = \"advisory\"\n");
    // Keeps the node_modules symlink out of `git add -A`, so it is never staged or scanned.
    repo.write(".gitignore", "node_modules/\n");
    if (local_ast_grep) {
      fs::create_directories(repo.path() / "node_modules/.bin");
      fs::create_symlink(fs::canonical(kAstGrep), repo.path() / "node_modules/.bin/ast-grep");
    }
    repo.write("src/page.tsx", kPage);
    repo.write("src/util.ts", kUtil);
    // Holds a debugger statement but is JavaScript, so the gate must not report it.
    repo.write("src/legacy.js", "debugger;\n");
    // The staged mode reads what the index holds, so every file is staged before any run.
    git(repo.path(), {"add", "-A"});
  }
  murkwall::testing::ExeRun murkwall(const std::vector<std::string>& args, const std::string& path) const {
    // PATH is replaced entirely, and MURKWALL_ENGINE_ROOT is kept out of the child's environment
    // so the executable uses the engine root laid beside it.
    return run_exe(kExe, args, repo.path(), {{"HOME", home.path().string()}, {"PATH", path}}, {"MURKWALL_ENGINE_ROOT"});
  }
};

// Falls back to "/usr/bin:/bin" when this process has no PATH.
std::string current_path() { return murkwall::util::env_var("PATH").value_or("/usr/bin:/bin"); }

}  // namespace

TEST(AstE2E, GateReportsAstFindingsWithTheirSeverities) {
  GateProject p(true);
  const auto run = p.murkwall({"--staged", "--config", ".murkwall/config.toml"}, current_path());
  EXPECT_EQ(run.status, 1);
  const std::string report = strip_ansi(run.err);
  // With the project-local pinned binary there is no notice, so the tool's name must not appear
  // anywhere in the report.
  EXPECT_EQ(report.find("ast-grep"), std::string::npos) << report;
  EXPECT_NE(report.find("── ast ──"), std::string::npos) << report;
  for (const char* line : {
           "[HIGH] no-debugger-statement-tsx src/page.tsx:2",
           "[HIGH] ux-img-no-alt src/page.tsx:5",          // a11y = true: its default "high"
           "[MEDIUM] ux-img-no-dimensions src/page.tsx:5",  // cls = "advisory": "medium"
           "[HIGH] ux-button-no-type src/page.tsx:6",
           "[HIGH] no-empty-catch src/util.ts:4",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }
  // Each finding prints its snippet after × and its resolution after ✓ on the following line.
  EXPECT_NE(report.find("  × } catch (e) {}\n  ✓ Handle the error"), std::string::npos) << report;
  // Disabled by astDisable, or UX sub-modules that are off, or not a TypeScript file.
  for (const char* absent : {"no-unsafe-finally-tsx", "ux-async-onclick-no-disable", "ux-modal-no-close",
                                    "ux-media-no-dimensions", "legacy.js"}) {
    EXPECT_EQ(report.find(absent), std::string::npos) << absent << "\n" << report;
  }
  // Four findings in src/page.tsx and one in src/util.ts give 5 in 2 files.
  EXPECT_NE(report.find("5 violation(s) in 2 file(s)."), std::string::npos) << report;

  // The file mode runs the same AST stage over the one file.
  const auto file_run = p.murkwall({"--file", "src/util.ts", "--config", ".murkwall/config.toml"}, current_path());
  EXPECT_EQ(file_run.status, 1);
  EXPECT_NE(strip_ansi(file_run.err).find("[HIGH] no-empty-catch src/util.ts:4"), std::string::npos) << file_run.err;
}

TEST(AstE2E, GateWithSearchPathBinaryOrNoneGoesOnWithANotice) {
  TempDir bins;
  // One directory holds the real git plus the pinned ast-grep, the other only git; each becomes
  // the whole PATH for one run.
  FakeBin with_ast_grep(bins.path() / "with");
  with_ast_grep.real("git");
  fs::create_symlink(fs::canonical(kAstGrep), with_ast_grep.dir() / "ast-grep");
  FakeBin without(bins.path() / "without");
  without.real("git");

  // No project-local binary, so ast-grep can only come from PATH.
  GateProject p(false);
  const auto on_path = p.murkwall({"--staged", "--config", ".murkwall/config.toml"}, with_ast_grep.dir().string());
  EXPECT_EQ(on_path.status, 1);
  // The unpinned-binary warning must be the very first line of standard error, ahead of the
  // report.
  EXPECT_TRUE(on_path.err.starts_with(
      "⚠ MURKWALL: ast-grep: using PATH binary (version not pinned — results may differ from CI; pin it: npm i -D "
      "@ast-grep/cli)\n"))
      << on_path.err;
  EXPECT_NE(strip_ansi(on_path.err).find("[HIGH] no-empty-catch src/util.ts:4"), std::string::npos) << on_path.err;

  const auto missing = p.murkwall({"--staged", "--config", ".murkwall/config.toml"}, without.dir().string());
  // Every finding this project raises comes from AST rules, so with them skipped the gate passes
  // and its standard error is exactly the one notice.
  EXPECT_EQ(missing.status, 0) << missing.err;
  EXPECT_EQ(missing.err,
            "⚠ MURKWALL: ast-grep binary not found (npm i -g @ast-grep/cli) — bucket-B rules SKIPPED\n");
}

namespace {

// A project for the self-test, loaded like any command would, with the shipped engine root.
struct SelfTestProject {
  TempDir repo;
  explicit SelfTestProject(const std::string& config_text) {
    git(repo.path(), {"init", "-q"});
    repo.write(".murkwall/config.toml", config_text);
    // Creates the default root "src" so the config check finds it; the fixture and rule
    // directories are left to each test.
    fs::create_directories(repo.path() / "src");
  }
  // Kept separate so tests can run the self-test with no project-local ast-grep.
  void local_ast_grep() const {
    fs::create_directories(repo.path() / "node_modules/.bin");
    fs::create_symlink(fs::canonical(kAstGrep), repo.path() / "node_modules/.bin/ast-grep");
  }
  ProjectConfig load() const {
    auto cfg = murkwall::config::load_config((repo.path() / ".murkwall/config.toml").string(), kBuiltEngine);
    EXPECT_TRUE(cfg.ok()) << cfg.error();
    // A load failure is recorded and a default config is used, so the self-test still runs and its
    // lines still print.
    return cfg.ok() ? std::move(cfg.value()) : ProjectConfig{};
  }
  std::pair<int, std::vector<std::string>> self_test() const {
    std::ostringstream err;
    // The self-test runs in this process and writes its report to the stream, which is then split
    // into lines.
    const int status = murkwall::selftest::run_self_test(load(), kBuiltEngine, err);
    return {status, lines_of(err.str())};
  }
};

// Turns on every baseline pack, both stack packs and every UX sub-module, so the self-test covers
// each shipped rule.
const std::string kEverything =
    "baseline = [\"as-any\", \"env-safety\", \"eval-ban\", \"kv-ban\", \"live-secrets\", \"markers\",\n"
    "  \"no-narration-comments\", \"no-stubs\", \"pii-logs\", \"raw-hex\", \"sql-safety\", \"test-integrity\",\n"
    "  \"ts-suppress\", \"weak-hash\"]\n"
    "stack = [\"cloudflare\", \"debug\"]\n"
    "[ux]\na11y = true\nadvisory = true\ncls = true\nfeedback = true\ntaste = true\n";

}  // namespace

TEST(AstE2E, SelfTestPassesOnTheShippedEngineRoot) {
  SelfTestProject p(kEverything);
  p.local_ast_grep();
  const auto [status, lines] = p.self_test();
  EXPECT_EQ(status, 0);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  size_t regex_ok = 0;
  std::vector<std::string> ast_ok;
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("FAIL") || line.starts_with("WARN")) << all;
    if (line.starts_with("OK ast ")) ast_ok.push_back(line);
    // "OK ast-grep canary" also starts with "OK ast", so it is left out of the regex count along
    // with the AST and parser lines.
    if (line.starts_with("OK ") && !line.starts_with("OK ast") && !line.starts_with("OK parser")) ++regex_ok;
  }
  // A floor rather than an exact count, so adding regex rules does not break this test.
  EXPECT_GT(regex_ok, 40u) << all;
  // The UX rule directory counts as a configured AST directory besides the baseline one: each of its
  // rules must fire on the fixtures.
  EXPECT_EQ(ast_ok, (std::vector<std::string>{"OK ast ux-anchor-no-href", "OK ast ux-async-onclick-no-disable",
                                              "OK ast ux-button-no-type", "OK ast ux-div-onclick",
                                              "OK ast ux-img-no-alt", "OK ast ux-img-no-dimensions",
                                              "OK ast ux-media-no-dimensions", "OK ast ux-modal-no-close"}))
      << all;
  const auto canary = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("OK ast-grep canary ("); });
  ASSERT_NE(canary, lines.end()) << all;
  // 18 is the 10 baseline fixture findings listed in EveryBuiltinRuleFiresOnItsFixtureLine plus 8
  // from the UX fixture, all UX sub-modules being on.
  EXPECT_EQ(*canary, "OK ast-grep canary (18 fixture violations)") << all;
  // The parser checks always close the report, in this fixed order.
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"OK parser tsc", "OK parser knip", "OK parser jscpd", "OK parser depcruise",
                                            "OK parser type-coverage"}));
}

TEST(AstE2E, SelfTestWithoutAstGrepWarnsAndDependsOnTheOtherChecks) {
  TempDir bins;
  FakeBin only_git(bins.path() / "bin");
  only_git.real("git");
  // The self-test runs in-process, so PATH is changed for this process and restored when the
  // ScopedEnv goes out of scope.
  ScopedEnv path("PATH", only_git.dir().string());

  SelfTestProject p("[ux]\nfeedback = true\n");
  const auto [status, lines] = p.self_test();
  // A missing ast-grep only warns, so the status stays 0.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARN ast-grep unavailable — bucket-B self-test skipped: ast-grep binary not found (npm i -g "
                       "@ast-grep/cli) — bucket-B rules SKIPPED",
                       "WARN ast-grep unavailable — project ast rules not verified", "OK parser tsc", "OK parser knip",
                       "OK parser jscpd", "OK parser depcruise", "OK parser type-coverage"}));
}

TEST(AstE2E, SelfTestProvesProjectAstRules) {
  SelfTestProject p(
      "astRules = \"rules/ast\"\nfixtures = \"fixtures\"\nastDisable = [\"proj-disabled\"]\n");
  p.local_ast_grep();
  // The doubled braces in the format string give a literal note of '{"severity":"high"}'.
  auto write_rule = [&](const std::string& file, const std::string& id, const std::string& pattern) {
    p.repo.write(".murkwall/rules/ast/" + file,
                 fmt::format("id: {}\nlanguage: TypeScript\nseverity: warning\nmessage: m\n"
                             "note: '{{\"severity\":\"high\"}}'\nrule:\n  pattern: {}\n",
                             id, pattern));
  };
  // The trigger's "var legacy = 1;" matches this pattern; the second rule matches nothing in it,
  // and the third would match its console.log but is disabled.
  write_rule("fires.yml", "proj-no-var", "var $A = $B");
  write_rule("silent.yaml", "proj-never", "neverCalledAnywhere($$$A)");
  write_rule("disabled.yml", "proj-disabled", "console.log($$$A)");
  // Not a YAML file, so it is not treated as a rule: the nine expected lines include nothing about
  // it.
  p.repo.write(".murkwall/rules/ast/README.md", "id: not-a-rule\n");
  p.repo.write(".murkwall/fixtures/src/trigger.ts", "var legacy = 1;\nconsole.log(legacy);\n");

  const auto [status, lines] = p.self_test();
  EXPECT_EQ(status, 1);
  // Nine lines: the canary, one per project rule file, and the five parser checks.
  ASSERT_EQ(lines.size(), 9u);
  // 10 engine fixture findings (the UX rules are off) and the two project rules that fire.
  EXPECT_EQ(lines[0], "OK ast-grep canary (12 fixture violations)");
  // The project rule lines follow the file names sorted: disabled.yml, fires.yml, silent.yaml.
  EXPECT_EQ(lines[1], "SKIP ast proj-disabled (astDisable)");
  EXPECT_EQ(lines[2], "OK ast proj-no-var");
  EXPECT_EQ(lines[3], "FAIL ast proj-never: did not fire on fixtures — add a trigger to the project fixtures dir");
  EXPECT_EQ(lines[4], "OK parser tsc");
}

TEST(AstE2E, SelfTestReportsABrokenRuleDirectory) {
  // "lib" is never created and neither is the fixtures directory, giving the first two lines of
  // the report.
  SelfTestProject p("astRules = \"rules/ast\"\nroots = [\"src\", \"lib\"]\nfixtures = \"fixtures\"\n");
  p.local_ast_grep();
  // Indented under another key: no top-level "id:" line, and ast-grep refuses the rule file.
  p.repo.write(".murkwall/rules/ast/x.yaml", "meta:\n  id: nested\nlanguage: TypeScript\nrule:\n  pattern: foo()\n");

  const auto [status, lines] = p.self_test();
  EXPECT_EQ(status, 1);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  ASSERT_GE(lines.size(), 5u) << all;
  EXPECT_EQ(lines[0], "FAIL config: root missing: " + (p.repo.path() / "lib").string());
  // A project fixtures directory missing is only a warning (a fresh clone of a project without fixtures).
  EXPECT_EQ(lines[1], "WARN config: fixtures dir missing: " + (p.repo.path() / ".murkwall/fixtures").string());
  // ast-grep's own complaint (several lines of standard error) comes through as the AST notices, then
  // the canary failure, then the project rule file's own failure.
  EXPECT_TRUE(lines[2].starts_with("FAIL ast: ast-grep JSON parse error: ")) << all;
  EXPECT_NE(all.find("\nFAIL ast: ast-grep stderr: Error: "), std::string::npos) << all;
  // ast-grep rejects the whole run because of the bad rule file, so even the canary does not fire.
  const auto canary = std::find(lines.begin(), lines.end(), "FAIL ast-grep canary: murkwall-canary did not fire on fixtures");
  ASSERT_NE(canary, lines.end()) << all;
  ASSERT_NE(canary + 1, lines.end()) << all;
  // The file fails the same unindented-"id:" test that rule_ids uses.
  EXPECT_EQ(*(canary + 1), "FAIL ast " + (p.repo.path() / ".murkwall/rules/ast/x.yaml").string() + ": no \"id:\" line");
  // The parser checks still run after the AST failures.
  EXPECT_EQ(lines.back(), "OK parser type-coverage");
}

TEST(AstE2E, SelfTestCommandOfTheExecutable) {
  SelfTestProject p(kEverything);
  p.local_ast_grep();
  const auto run = run_exe(kExe, {"--self-test", "--config", ".murkwall/config.toml"}, p.repo.path(), {},
                           {"MURKWALL_ENGINE_ROOT"});
  // Builds without the command report so on standard error, and the test is skipped instead of
  // failed.
  if (run.err.find("is not available in this build") != std::string::npos) {
    GTEST_SKIP() << "--self-test is not wired into the command line yet";
  }
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole report goes to standard error and nothing goes to standard output.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("OK ast-grep canary (18 fixture violations)\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("FAIL"), std::string::npos) << run.err;

  TempDir bins;
  FakeBin only_git(bins.path() / "bin");
  only_git.real("git");
  // Removing node_modules and giving a PATH with only git leaves no ast-grep at all for the second
  // run.
  fs::remove_all(p.repo.path() / "node_modules");
  const auto without = run_exe(kExe, {"--self-test", "--config", ".murkwall/config.toml"}, p.repo.path(),
                               {{"PATH", only_git.dir().string()}}, {"MURKWALL_ENGINE_ROOT"});
  // Without ast-grep the self-test only warns, so it still exits 0.
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.err.find("WARN ast-grep unavailable — bucket-B self-test skipped: ast-grep binary not found (npm "
                             "i -g @ast-grep/cli) — bucket-B rules SKIPPED\n"),
            std::string::npos)
      << without.err;
}
