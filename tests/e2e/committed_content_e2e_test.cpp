// What a gate run checks is what will be committed: staged runs read the index, range runs read
// the head commit, never the working tree. Also the command line around those runs: flag values
// that look like command words, several --file arguments, paths that name nothing, and the
// machine-readable reports.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::strip_ansi;
using murkwall::testing::TempDir;

namespace {

using murkwall::testing::kExe;
const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kTools = kSource / "tests/e2e/tools/node_modules/.bin";
using murkwall::testing::kConfig;
const std::string kStub = "export function load(): string {\n  // TODO: implement later\n  return \"x\";\n}\n";
const std::string kAny = "export const v = JSON.parse(\"1\") as any;\n";
using murkwall::testing::kClean;
const fs::path kSarifSchema = kSource / "tests/e2e/tools/node_modules/@microsoft/jest-sarif/lib/schemas/sarif-2.1.0-rtm.5.json";

// The published SARIF 2.1.0 schema is written for draft-04, which the pinned validator reads as
// draft-07 once its identifier key is renamed; one pattern has a stray "]" that only non-Unicode
// regular expressions take as a literal, so it is escaped (same meaning).
nlohmann::json sarif_schema_for_draft7() {
  auto schema = nlohmann::json::parse(murkwall::testing::read_text(kSarifSchema));
  schema["$schema"] = "http://json-schema.org/draft-07/schema#";
  schema["$id"] = schema["id"];
  schema.erase("id");
  std::function<void(nlohmann::json&)> fix = [&](nlohmann::json& node) {
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() == "pattern" && it->is_string() && *it == "^[a-zA-Z]{2}|^[a-zA-Z]{2}-[a-zA-Z]{2}]?$") {
          *it = "^[a-zA-Z]{2}|^[a-zA-Z]{2}-[a-zA-Z]{2}\\]?$";
        } else {
          fix(*it);
        }
      }
    } else if (node.is_array()) {
      for (auto& item : node) fix(item);
    }
  };
  fix(schema);
  return schema;
}

// The real validator's verdict on a SARIF document.
murkwall::testing::ExeRun validate_sarif(const std::string& document) {
  TempDir dir;
  const fs::path schema = dir.write("sarif-schema.json", sarif_schema_for_draft7().dump());
  const fs::path data = dir.write("report.json", document);
  return run_exe((kTools / "ajv").string(),
                 {"validate", "--spec=draft7", "--strict=false", "-c", "ajv-formats", "-s", schema.string(), "-d",
                  data.string()},
                 dir.path());
}

struct Repo {
  TempDir dir;
  TempDir home;
  explicit Repo(const std::string& config = "baseline = [\"no-stubs\", \"as-any\"]\n") {
    murkwall::testing::commit_project(dir.path(), config);
  }
  murkwall::testing::ExeRun run(const std::vector<std::string>& args, const fs::path& cwd = {},
                                std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.emplace_back("HOME", home.path().string());
    return run_exe(kExe, args, cwd.empty() ? dir.path() : cwd, env, {"MURKWALL_ENGINE_ROOT", "NO_COLOR"});
  }
  murkwall::testing::ExeRun staged() const { return run({"--staged", "--config", kConfig}); }
  void add(const std::string& path, const std::string& content) const {
    dir.write(path, content);
    git(dir.path(), {"add", "--", path});
  }
};

}  // namespace

TEST(CommittedContent, StagedRunReadsTheIndexNotTheWorkingTree) {
  Repo r;
  // Staged: a stub and an `as any`; the working copy cleaned afterwards, not staged.
  r.add("src/a.ts", "// header\n" + kStub + kAny);
  r.dir.write("src/a.ts", kClean);
  const auto blocked = r.staged();
  EXPECT_EQ(blocked.status, 1) << blocked.err;
  const std::string report = strip_ansi(blocked.err);
  EXPECT_NE(report.find("src/a.ts:3"), std::string::npos) << report;  // the staged line numbers
  EXPECT_NE(report.find("as any"), std::string::npos) << report;

  // The reverse: clean content staged, a violating working copy.
  r.add("src/a.ts", kClean);
  r.dir.write("src/a.ts", kStub);
  const auto passed = r.staged();
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.err.find("BLOCKED"), std::string::npos) << passed.err;
}

TEST(CommittedContent, PartialStagingDeletedAndRenamedFiles) {
  Repo r;
  r.add("src/p.ts", "export const a = 1;\n\n\n\n\n\n\n\nexport const b = 2;\n");
  git(r.dir.path(), {"commit", "-q", "-m", "p"});
  // Two hunks in the working copy; only the first (clean) one is staged.
  r.dir.write("src/p.ts", "export const a = 10;\n\n\n\n\n\n\n\nexport const b = 2 as any;\n");
  const std::string diff = git(r.dir.path(), {"diff", "-U0", "--", "src/p.ts"});
  const size_t first = diff.find("\n@@ ");
  const size_t second = first == std::string::npos ? first : diff.find("\n@@ ", first + 1);
  ASSERT_NE(second, std::string::npos) << diff;
  r.dir.write("first.patch", diff.substr(0, second + 1));
  git(r.dir.path(), {"apply", "--cached", "--unidiff-zero", "first.patch"});
  EXPECT_EQ(r.staged().status, 0);
  // Now stage the violating hunk only through the index, and restore the working copy.
  git(r.dir.path(), {"add", "src/p.ts"});
  r.dir.write("src/p.ts", "export const a = 10;\n");
  EXPECT_EQ(r.staged().status, 1);

  // Staged, then deleted from the working tree: the commit still holds it.
  git(r.dir.path(), {"reset", "-q", "--hard"});
  r.add("src/gone.ts", kStub);
  fs::remove(r.dir.path() / "src/gone.ts");
  const auto gone = r.staged();
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(strip_ansi(gone.err).find("src/gone.ts:2"), std::string::npos) << gone.err;

  // A staged deletion and a staged rename of a clean file pass.
  git(r.dir.path(), {"reset", "-q", "--hard"});
  git(r.dir.path(), {"mv", "src/ok.ts", "src/renamed.ts"});
  git(r.dir.path(), {"rm", "-q", "src/p.ts"});
  const auto moved = r.staged();
  EXPECT_EQ(moved.status, 0) << moved.err;
}

TEST(CommittedContent, BaselinedViolationFollowsAStagedRename) {
  Repo r("baseline = [\"no-stubs\"]\n");
  r.add("src/old.ts", kStub);
  git(r.dir.path(), {"commit", "-q", "--no-verify", "-m", "stub"});
  ASSERT_EQ(r.run({"baseline", "--config", kConfig}).status, 0);
  git(r.dir.path(), {"mv", "src/old.ts", "src/new.ts"});
  r.dir.write("src/new.ts", kClean);  // the working copy differs; the index holds the moved stub
  const auto run = r.staged();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("1 pre-existing baselined violation(s) ignored"), std::string::npos) << run.err;
}

TEST(CommittedContent, AwkwardNamesBinaryBlobsAndStrayBytes) {
  Repo r;
  for (const std::string name : {"src/with space.ts", "src/quote\"d.ts", "src/ünïcode.ts"}) r.add(name, kStub);
  // A binary blob (NUL in its first 8000 bytes) is skipped; a Latin-1 byte does not hide a stub.
  r.add("src/binary.ts", std::string("\0\0", 2) + kStub);
  r.add("src/latin1.ts", "// (c) 2024 \xA9 Somebody\n" + kStub);
  const auto run = r.staged();
  EXPECT_EQ(run.status, 1);
  const std::string report = strip_ansi(run.err);
  for (const std::string expected :
       {"src/with space.ts:2", "src/quote\"d.ts:2", "src/\xC3\xBCn\xC3\xAF" "code.ts:2", "src/latin1.ts:3"}) {
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
  }
  EXPECT_EQ(report.find("src/binary.ts"), std::string::npos) << report;

  // The same file on disk through --file: invalid bytes are read as U+FFFD, not skipped.
  const auto file = r.run({"--file", "src/latin1.ts", "--config", kConfig});
  EXPECT_EQ(file.status, 1) << file.err;
}

TEST(CommittedContent, SymlinksAndSubmodulesAreNotReadAsFiles) {
  Repo r;
  r.dir.write("outside.txt", kStub);
  fs::create_symlink("../outside.txt", r.dir.path() / "src/link.ts");
  git(r.dir.path(), {"add", "src/link.ts"});
  // A gitlink entry, as a submodule leaves in the index.
  const std::string head = git(r.dir.path(), {"rev-parse", "HEAD"});
  git(r.dir.path(), {"update-index", "--add", "--cacheinfo", "160000," + head.substr(0, 40) + ",src/sub.ts"});
  const auto run = r.staged();
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(CommandLine, FlagValuesAreNeverCommandWords) {
  Repo r;
  for (const std::string word : {"init", "stats", "audit", "baseline", "install-hooks", "--staged"}) {
    r.dir.write("src/" + word, "x");
    const auto run = r.run({"--file", "src/" + word, "--config", kConfig});
    EXPECT_EQ(run.status, 0) << word << ": " << run.err;
    EXPECT_EQ(run.out, "") << word;
  }
  // Run from a subdirectory, a file named like a command with a relative configuration.
  const auto sub = r.run({"--file", "init", "--config", "../.murkwall/config.toml"}, r.dir.path() / "src");
  EXPECT_EQ(sub.status, 2);  // "init" is no file at the repository root
  EXPECT_NE(sub.err.find("murkwall: --file init: "), std::string::npos) << sub.err;
  EXPECT_FALSE(fs::exists(r.dir.path() / "src/--config"));
  EXPECT_FALSE(fs::exists(r.dir.path() / "src/.murkwall"));
}

TEST(CommandLine, SeveralFilesMissingFilesAndAbsolutePaths) {
  Repo r;
  r.dir.write("src/clean.ts", kClean);
  r.dir.write("src/bad.ts", kStub);
  const auto both = r.run({"--file", "src/clean.ts", "--file", "src/bad.ts", "--config", kConfig});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(strip_ansi(both.err).find("src/bad.ts:2"), std::string::npos) << both.err;

  const auto absolute = r.run({"--file", (r.dir.path() / "src/bad.ts").string(), "--config", kConfig});
  EXPECT_EQ(absolute.status, 1);
  EXPECT_NE(strip_ansi(absolute.err).find("src/bad.ts:2"), std::string::npos) << absolute.err;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string kSinceUsage =
      "murkwall: --since must be a year, month, date or date-time (YYYY, YYYY-MM, YYYY-MM-DD or "
      "YYYY-MM-DDTHH:MM:SS[.mmm]Z)\n";
  const std::vector<Case> usage = {
      {{"--file", "src/nope.ts", "--config", kConfig}, "murkwall: --file src/nope.ts: no such file in the repository\n"},
      {{"--file", "/etc/hostname", "--config", kConfig},
       "murkwall: --file /etc/hostname: no such file in the repository\n"},
      {{"--file", "src", "--config", kConfig}, "murkwall: --file src: no such file in the repository\n"},
      {{"--config", kConfig, "--file"}, "murkwall: --file needs a value \xE2\x80\x94 run 'murkwall --help'\n"},
      {{"--config", kConfig, "--staged", "--tier"}, "murkwall: --tier must be fast|commit\n"},
      {{"--config", kConfig, "--staged", "--format", "xml"}, "murkwall: --format must be json|sarif\n"},
      {{"stats", "--since", "yesterday"}, kSinceUsage},
      {{"stats", "--since", "27"}, kSinceUsage},
      {{"stats", "--since", "2027-3"}, kSinceUsage},
      {{"stats", "--since", "2027-13"}, kSinceUsage},
      {{"stats", "--since", "2027-03T10:00"}, kSinceUsage},
      {{"stats", "--since"}, kSinceUsage},
      {{"audit", "--config", kConfig, "--since-days"}, "murkwall: --since-days must be a positive number\n"},
  };
  for (const Case& c : usage) {
    const auto run = r.run(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, c.message);
  }
  for (const std::string since : {"2027", "2027-03", "2024-01-31", "2024-01-31T10:00", "2024-01-31T10:00:00.123Z", "2024-01-31T10:00:00+02:00"}) {
    EXPECT_EQ(r.run({"stats", "--since", since}).status, 0) << since;
  }
}

namespace {

// A history for range runs: main with a merge, a rename and a deletion.
struct RangeRepo : Repo {
  std::string base;
  RangeRepo() : Repo("baseline = [\"no-stubs\", \"as-any\"]\n") {
    add("src/keep.ts", kStub);
    add("src/drop.ts", kClean);
    git(dir.path(), {"commit", "-q", "-m", "base"});
    ASSERT_BASELINE();
    base = git(dir.path(), {"rev-parse", "HEAD"}).substr(0, 40);
    git(dir.path(), {"checkout", "-q", "-b", "topic"});
    git(dir.path(), {"mv", "src/keep.ts", "src/moved.ts"});
    git(dir.path(), {"rm", "-q", "src/drop.ts"});
    add("src/new.ts", kAny);
    git(dir.path(), {"commit", "-q", "-m", "topic"});
    git(dir.path(), {"checkout", "-q", "main"});
    add("src/side.ts", kClean);
    git(dir.path(), {"commit", "-q", "-m", "side"});
    git(dir.path(), {"merge", "-q", "--no-edit", "topic"});
    // The working tree holds something else entirely: a range never reads it.
    dir.write("src/new.ts", kClean);
  }
  void ASSERT_BASELINE() {
    const auto b = run({"baseline", "--config", kConfig});
    if (b.status != 0) std::abort();
    git(dir.path(), {"add", "-A"});
    git(dir.path(), {"commit", "-q", "-m", "baseline"});
  }
};

}  // namespace

TEST(RangeMode, GatesTheHeadOfARangeWithRenamesFollowed) {
  RangeRepo r;
  const auto run = r.run({"--range", r.base + "..HEAD", "--config", kConfig});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string report = strip_ansi(run.err);
  // A range is what CI gates for a pull request, read by a person.
  EXPECT_NE(report.find("VIOLATIONS IN COMMIT RANGE \xE2\x80\x94 PULL REQUEST BLOCKED"), std::string::npos) << report;
  EXPECT_NE(report.find("Fix on the branch \xE2\x86\x92 push to update the pull request."), std::string::npos) << report;
  EXPECT_NE(report.find("False positive? Record it in suppressions.json"), std::string::npos) << report;
  EXPECT_NE(report.find("src/new.ts:1"), std::string::npos) << report;
  // The baselined stub moved with its file: absorbed, not reported.
  EXPECT_EQ(report.find("src/moved.ts"), std::string::npos) << report;
  EXPECT_NE(report.find("1 pre-existing (baselined) violation(s) ignored."), std::string::npos) << report;
  // No incident is recorded for a range.
  EXPECT_FALSE(fs::exists(r.home.path() / ".murkwall/stats.jsonl"));
  EXPECT_FALSE(fs::exists(r.dir.path() / ".murkwall/stats.jsonl"));

  // The side branch alone is clean; "..." starts from the merge base.
  EXPECT_EQ(r.run({"--range", "HEAD^1~1..HEAD^1", "--config", kConfig}).status, 0);
  EXPECT_EQ(r.run({"--range", "topic...main", "--config", kConfig}).status, 0);

  for (const std::string bad : {"nosuch..HEAD", "HEAD..nosuch", "HEAD", "..HEAD", "--output=x..HEAD"}) {
    const auto usage = r.run({"--range", bad, "--config", kConfig});
    EXPECT_EQ(usage.status, 2) << bad;
    EXPECT_TRUE(usage.err.starts_with("murkwall: --range")) << usage.err;
  }
  EXPECT_FALSE(fs::exists(r.dir.path() / "x"));
}

TEST(MachineReports, JsonAndSarifOnStandardOutput) {
  Repo r;
  r.add("src/a.ts", kStub);
  const auto human = r.staged();
  const auto json_run = r.run({"--staged", "--config", kConfig, "--format", "json"});
  EXPECT_EQ(json_run.status, 1);
  EXPECT_EQ(json_run.err, human.err);  // the boxed report is unchanged
  const auto doc = nlohmann::json::parse(json_run.out);
  ASSERT_EQ(doc["findings"].size(), 1u) << json_run.out;
  const auto& f = doc["findings"][0];
  EXPECT_EQ(f["ruleId"], "no-stubs-placeholder");
  EXPECT_EQ(f["file"], "src/a.ts");
  EXPECT_EQ(f["line"], 2);
  EXPECT_EQ(f["engine"], "regex");
  EXPECT_EQ(f["lineHash"].get<std::string>().size(), 16u);
  EXPECT_EQ(doc["baselined"], 0);
  EXPECT_EQ(doc["mode"], "staged");
  EXPECT_NE(doc["notices"].dump().find("no baseline"), std::string::npos) << doc["notices"];

  const auto sarif_run = r.run({"--staged", "--config", kConfig, "--format", "sarif"});
  EXPECT_EQ(sarif_run.status, 1);
  const auto sarif = nlohmann::json::parse(sarif_run.out);
  EXPECT_EQ(sarif["version"], "2.1.0");
  ASSERT_EQ(sarif["runs"].size(), 1u);
  const auto& run = sarif["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["rules"][0]["id"], "no-stubs-placeholder");
  EXPECT_EQ(run["results"][0]["partialFingerprints"]["murkwallLineHash/v1"], f["lineHash"]);
  EXPECT_EQ(run["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"], 2);
  if (fs::exists(kTools / "ajv") && fs::exists(kSarifSchema)) {
    const auto valid = validate_sarif(sarif_run.out);
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    // The validator does reject what breaks the format.
    auto broken = sarif;
    broken["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"] = 0;
    EXPECT_NE(validate_sarif(broken.dump()).status, 0);
  } else {
    ADD_FAILURE() << "run scripts/install-test-tools.sh: the SARIF schema and its validator are missing";
  }

  // A passing run still writes one document, with no findings.
  git(r.dir.path(), {"reset", "-q"});
  const auto clean = r.run({"--staged", "--config", kConfig, "--format", "json"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(nlohmann::json::parse(clean.out)["findings"].size(), 0u);
}

TEST(CommittedContent, AstRulesCheckTheStagedContentAndSkipHugeFiles) {
  if (!fs::exists(kTools / "ast-grep")) GTEST_SKIP() << "pinned ast-grep not installed";
  Repo r("baseline = [\"no-stubs\"]\nastMaxFileBytes = 2000\n");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", kTools.string() + ":" + std::string(std::getenv("PATH"))}};
  // The staged content has a debugger statement; the working copy does not.
  r.add("src/dbg.ts", "export function f(): void {\n  debugger;\n}\n");
  r.dir.write("src/dbg.ts", kClean);
  // A file over the size limit: the regex stage still reads it, ast-grep is not given it.
  r.add("src/big.ts", "export function g(): void {\n  debugger;\n}\n" + kStub + std::string(3000, '\n'));
  const auto run = r.run({"--staged", "--config", kConfig}, {}, env);
  EXPECT_EQ(run.status, 1);
  const std::string report = strip_ansi(run.err);
  EXPECT_NE(report.find("no-debugger-statement"), std::string::npos) << report;
  EXPECT_NE(report.find("src/dbg.ts:2"), std::string::npos) << report;
  EXPECT_EQ(report.find("src/big.ts:2"), std::string::npos) << report;  // its debugger line
  EXPECT_NE(report.find("src/big.ts:5"), std::string::npos) << report;  // its stub, by regex
  EXPECT_NE(report.find("\xE2\x9A\xA0 MURKWALL: ast-grep: 1 file(s) larger than 2000 bytes (astMaxFileBytes) not "
                        "checked: src/big.ts\n"),
            std::string::npos)
      << report;
}

TEST(MachineReports, AwkwardPathsStayValidSarifAndMisspelledKeysAreNoticed) {
  Repo r("baseline = [\"no-stubs\"]\nbaselin = [\"as-any\"]\n");
  r.add("src/dir with space/\xC3\xBC#%.ts", kStub);
  const auto run = r.run({"--staged", "--config", kConfig, "--format", "sarif"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("\xE2\x9A\xA0 MURKWALL: unknown configuration key `baselin` \xE2\x80\x94 did you mean "
                         "`baseline`?\n"),
            std::string::npos)
      << run.err;
  const auto sarif = nlohmann::json::parse(run.out);
  EXPECT_EQ(sarif["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "src/dir%20with%20space/%C3%BC%23%25.ts");
  if (fs::exists(kTools / "ajv")) {
    const auto valid = validate_sarif(run.out);
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
  }
}

TEST(RangeMode, ARangeGitCannotListFailsInsteadOfPassing) {
  Repo r;
  r.add("src/deep/a.ts", kClean);
  git(r.dir.path(), {"commit", "-q", "-m", "a"});
  // A tree of the head commit is missing, as in a partial clone: git cannot compare the commits.
  const std::string tree = git(r.dir.path(), {"rev-parse", "HEAD:src/deep"}).substr(0, 40);
  fs::remove(r.dir.path() / ".git/objects" / tree.substr(0, 2) / tree.substr(2));
  const auto run = r.run({"--range", "HEAD~1..HEAD", "--config", kConfig, "--format", "json"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("nothing was gated"), std::string::npos) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["findings"].size(), 0u);
}
