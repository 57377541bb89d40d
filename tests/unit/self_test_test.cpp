// The rule self-test's lines and exit status. ast-grep is absent here (an empty search path and no
// project-local install), which the self-test reports as a warning and not a failure; the runs with
// the real tool are in tests/e2e/ast_e2e_test.cpp.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "selftest/self_test.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using murkwall::rules::Pattern;
using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;

namespace {

// Recorded checker outputs in the source tree; each test works on its own copy, so it may damage
// the files freely.
const fs::path kCheckerOutputs =
    fs::path(MURKWALL_SOURCE_DIR) / "engine/rules/baseline/fixtures/checker-outputs";

// Printed once in every run here, because the search path is an empty directory; it is a warning,
// so on its own it leaves the status at 0.
const std::string kUnavailable =
    "WARN ast-grep unavailable — bucket-B self-test skipped: ast-grep binary not found (npm i -g @ast-grep/cli) — "
    "bucket-B rules SKIPPED";
// One line per parser fixture, printed after the ast-grep line in this fixed order.
const std::vector<std::string> kParsersOk = {"OK parser tsc", "OK parser knip", "OK parser jscpd",
                                             "OK parser depcruise", "OK parser type-coverage"};

// Builds a high-severity regex rule: the canary must match, each negative canary must not, and
// flags go with the pattern.
Pattern rule(std::string id, std::string pattern, std::optional<std::string> canary,
             std::vector<std::string> negatives = {}, std::string flags = "") {
  Pattern p;
  p.id = std::move(id);
  p.severity = "high";
  p.pattern = std::move(pattern);
  p.resolution = "fix";
  p.canary = std::move(canary);
  p.negative_canary = std::move(negatives);
  p.flags = std::move(flags);
  return p;
}

// An engine root with an (empty) baseline AST directory, the fixtures and the recorded checker
// outputs, and a project whose only root exists. No ast-grep anywhere.
class SelfTest : public ::testing::Test {
 protected:
  SelfTest() {
    engine_ = engine_dir_.path();
    // The search path is an empty temporary directory, so no ast-grep can be found on it.
    cfg_.search_path = bins_.path().string();
    fs::create_directories(engine_ / "rules/baseline/ast");
    fs::create_directories(engine_ / "rules/baseline/fixtures");
    // Copies the recorded outputs into the engine's fixtures, so the parser checks read files this
    // test owns.
    fs::copy(kCheckerOutputs, outputs());
    fs::create_directories(repo_.path() / "src");
    cfg_.repo_root = repo_.path();
    cfg_.roots = {"src"};
    // root_paths is what the self-test checks for existence; src was created above, so a clean run
    // has no root failure.
    cfg_.root_paths = {repo_.path() / "src"};
    cfg_.ast_rule_dirs = {engine_ / "rules" / "baseline" / "ast"};
    cfg_.fixture_dirs = {engine_ / "rules" / "baseline" / "fixtures"};
  }

  fs::path outputs() const { return engine_ / "rules/baseline/fixtures/checker-outputs"; }

  // Runs the self-test and returns its status with its error output split into lines.
  std::pair<int, std::vector<std::string>> run() const {
    std::ostringstream err;
    const int status = murkwall::selftest::run_self_test(cfg_, engine_, err);
    std::vector<std::string> lines = murkwall::util::split(err.str(), '\n');
    EXPECT_EQ(lines.back(), "");  // every line ends with a line feed
    // Splitting text that ends in a line feed leaves a trailing empty element; dropping it leaves
    // only the real lines.
    lines.pop_back();
    return {status, lines};
  }

  TempDir engine_dir_, repo_, bins_;
  fs::path engine_;
  murkwall::config::ProjectConfig cfg_;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Warnings alone leave the status at 0.
TEST_F(SelfTest, CleanProjectWithoutAstGrepPasses) {
  const auto [status, lines] = run();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, concat({kUnavailable}, kParsersOk));
}

TEST_F(SelfTest, RegexRulesAgainstTheirCanaries) {
  cfg_.patterns = {
      rule("no-canary", "x", std::nullopt, {"x matches but is never tried"}),
      rule("two-negatives", "foo", "a foo", {"bar", "baz"}),
      rule("missed", "foo", "nope"),
      rule("leaky", "fo+", "foo", {"fooo", "f"}),
      rule("caseless", "todo", "// TODO later", {"to do"}, "i"),
      rule("unicode", R"(\u{1F680})", "launch 🚀", {"launch"}, "u"),
  };
  const auto [status, lines] = run();
  // Any FAIL line makes the status 1; the WARN for no-canary alone would not.
  EXPECT_EQ(status, 1);
  const std::vector<std::string> want = {
      "WARN no-canary: no canary — cannot prove rule still fires",
      "OK two-negatives",
      "OK two-negatives (negative)",
      "OK two-negatives (negative)",
      "FAIL missed: canary not matched: nope",
      "OK leaky",
      "FAIL leaky: negative canary matched: fooo",
      "OK leaky (negative)",
      "OK caseless",
      "OK caseless (negative)",
      "OK unicode",
      "OK unicode (negative)",
  };
  EXPECT_EQ(lines, concat(concat(want, {kUnavailable}), kParsersOk));
}

TEST_F(SelfTest, InvalidPatternFailsOnceAndSkipsItsNegatives) {
  cfg_.patterns = {rule("broken", "(", "x", {"y"})};
  const auto [status, lines] = run();
  EXPECT_EQ(status, 1);
  // Seven lines: one FAIL for the pattern and none for its negative, then the ast-grep warning and
  // the five parser lines.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("FAIL broken: regex invalid: ")) << lines[0];
  // Text follows the prefix, so the regex error's own message is carried into the line.
  EXPECT_GT(lines[0].size(), std::string("FAIL broken: regex invalid: ").size());
  EXPECT_EQ(lines[1], kUnavailable);
}

TEST_F(SelfTest, MissingRootsAndFixtureDirectories) {
  cfg_.root_paths.push_back(repo_.path() / "lib");
  cfg_.fixture_dirs.push_back(repo_.path() / ".murkwall/fixtures");
  const auto [status, lines] = run();
  EXPECT_EQ(status, 1);
  // A missing root is a FAIL and a missing project fixtures directory only a WARN; both config
  // lines come before the ast-grep line.
  EXPECT_EQ(lines, concat({"FAIL config: root missing: " + (repo_.path() / "lib").string(),
                           "WARN config: fixtures dir missing: " + (repo_.path() / ".murkwall/fixtures").string(),
                           kUnavailable},
                          kParsersOk));
}

// A fresh clone lacks the project's fixtures directory when nothing was ever put in it (git keeps no
// empty directories): only a warning. The engine's own fixtures missing is a broken installation.
TEST_F(SelfTest, MissingProjectFixturesWarnButMissingEngineFixturesFail) {
  cfg_.fixture_dirs.push_back(repo_.path() / ".murkwall/fixtures");
  const auto [clone_status, clone_lines] = run();
  EXPECT_EQ(clone_status, 0);
  EXPECT_EQ(clone_lines,
            concat({"WARN config: fixtures dir missing: " + (repo_.path() / ".murkwall/fixtures").string(), kUnavailable},
                   kParsersOk));

  fs::create_directories(repo_.path() / ".murkwall/fixtures");
  const fs::path engine_fixtures = engine_ / "rules" / "baseline" / "fixtures";
  // Moving the engine fixtures also takes the checker outputs inside them, so only the first line
  // is checked.
  fs::rename(engine_fixtures, engine_ / "moved");
  const auto [broken_status, broken_lines] = run();
  // Put back straight after the run, so the tree is whole again before any assertion can end the
  // test early.
  fs::rename(engine_ / "moved", engine_fixtures);
  EXPECT_EQ(broken_status, 1);
  ASSERT_FALSE(broken_lines.empty());
  EXPECT_EQ(broken_lines[0], "FAIL config: fixtures dir missing: " + engine_fixtures.string());
}

TEST_F(SelfTest, ProjectAstDirectoriesAreNotVerifiedWithoutAstGrep) {
  // Any configured directory besides the engine's baseline one counts, the UX one included; one
  // that does not exist does not.
  fs::create_directories(repo_.path() / ".murkwall/rules/ast");
  cfg_.ast_rule_dirs.push_back(repo_.path() / ".murkwall/rules/ast");
  cfg_.ast_rule_dirs.push_back(repo_.path() / "gone");
  const auto [status, lines] = run();
  EXPECT_EQ(status, 0);
  // A second existing AST directory adds one warning that project rules went unverified, yet the
  // status stays 0.
  EXPECT_EQ(lines, concat({kUnavailable, "WARN ast-grep unavailable — project ast rules not verified"}, kParsersOk));

  // Keeps only the engine's baseline directory, then adds a path that does not exist, which adds
  // no warning.
  cfg_.ast_rule_dirs.resize(1);
  cfg_.ast_rule_dirs.push_back(repo_.path() / "gone");
  EXPECT_EQ(run().second, concat({kUnavailable}, kParsersOk));
}

TEST_F(SelfTest, ParserFixturesComparedInCanonicalForm) {
  // Members in another order and different white space: still equal.
  const auto tsc = nlohmann::json::parse(*murkwall::util::read_file(outputs() / "tsc.expected.json"));
  // Rebuilds the tsc expectation with its members in another order and with different spacing,
  // ending in CRLF; the parser line must still read OK.
  std::string reordered = "[\n";
  for (size_t i = 0; i < tsc.size(); ++i) {
    const auto& d = tsc[i];
    reordered += "  {\"message\" : " + d["message"].dump() + ",\n\"line\":" + d["line"].dump() +
                 ", \"file\": " + d["file"].dump() + ", \"code\": " + d["code"].dump() + "}" +
                 (i + 1 < tsc.size() ? ",\n" : "\n");
  }
  std::ofstream(outputs() / "tsc.expected.json") << reordered << "]\r\n";

  // Each kind of failure, one checker each.
  auto knip = nlohmann::json::parse(*murkwall::util::read_file(outputs() / "knip.expected.json"));
  // An extra knip entry makes the parsed output differ from the expected one.
  knip.push_back({{"file", "src/extra.ts"}, {"line", 1}, {"name", "x"}, {"type", "exports"}});
  std::ofstream(outputs() / "knip.expected.json") << knip.dump();
  fs::remove(outputs() / "jscpd.json");
  // Depcruise output cut off mid-object fails with its own reason, not the mismatch message, as
  // checked below.
  std::ofstream(outputs() / "depcruise.json") << "{\"summary\": ";
  // 0xFF is never valid in UTF-8, so the type-coverage stream is rejected.
  std::ofstream(outputs() / "type-coverage.txt") << "/repo/src/a.ts:1:2: x\xff\n";

  const auto [status, lines] = run();
  EXPECT_EQ(status, 1);
  // Six lines: the ast-grep warning, then one per parser in the fixed order.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], kUnavailable);
  EXPECT_EQ(lines[1], "OK parser tsc");
  EXPECT_EQ(lines[2], "FAIL parser knip: parsed output != expected");
  EXPECT_EQ(lines[3], "FAIL parser jscpd: fixture missing");
  EXPECT_TRUE(lines[4].starts_with("FAIL parser depcruise: ")) << lines[4];
  EXPECT_NE(lines[4], "FAIL parser depcruise: parsed output != expected");
  EXPECT_EQ(lines[5], "FAIL parser type-coverage: stream did not contain valid UTF-8");
}

TEST_F(SelfTest, MissingCheckerOutputDirectoryFailsEveryParser) {
  // With the outputs directory gone, each of the five parsers reports its fixture missing and the
  // status is 1.
  fs::remove_all(outputs());
  const auto [status, lines] = run();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{kUnavailable, "FAIL parser tsc: fixture missing",
                                             "FAIL parser knip: fixture missing", "FAIL parser jscpd: fixture missing",
                                             "FAIL parser depcruise: fixture missing",
                                             "FAIL parser type-coverage: fixture missing"}));
}
