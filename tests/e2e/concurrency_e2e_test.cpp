// Several gate processes at once on one project: parallel blocked commits appending to the same user
// and project incident logs, and parallel edited-file runs sharing one checker cache. No line may be
// lost, split or mixed with another, and the shared cache must stay usable.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/guarded_run.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using murkwall::testing::GuardedChild;
using murkwall::testing::GuardedResult;
using murkwall::testing::TempDir;
using murkwall::testing::read_text;

namespace {

using murkwall::testing::kExe;
const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kFixture = kSource / "tests/e2e/fixtures/ts-project";
const fs::path kToolBin = kSource / "tests/e2e/tools/node_modules/.bin";
constexpr std::chrono::seconds kGuard{180};

std::string describe(const GuardedResult& r) {
  return "status " + std::to_string(r.status) + (r.hung ? " (HUNG, killed)" : "") + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err.substr(0, 4000);
}

// Starts the executable in `repo` with `args` and extra variables, under the hang guard.
std::unique_ptr<GuardedChild> start(const fs::path& repo, const fs::path& scratch, const std::string& tag,
                                    const std::vector<std::string>& args,
                                    std::vector<std::pair<std::string, std::string>> env) {
  std::vector<std::string> argv{kExe};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<GuardedChild>(argv, repo, env, std::vector<std::string>{"MURKWALL_ENGINE_ROOT"}, scratch, tag);
}

// The lines of a JSON Lines file; the text must end with a line feed.
std::vector<std::string> jsonl_lines(const fs::path& p) {
  const std::string text = read_text(p);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << p << " ends inside a line";
  std::vector<std::string> lines = murkwall::util::split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The gate's standard error without the checker-time budget note, which depends on how busy the
// machine is rather than on the project.
std::string without_budget_note(const std::string& err) {
  std::string out;
  for (const std::string& line : murkwall::util::split(err, '\n')) {
    if (line.find("commit-tier checkers took ") != std::string::npos) {
      std::cout << "[ budget   ] " << line << "\n";
      continue;
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Twelve blocked commits at once, each recording 26 incidents whose lines are over 4 KiB (a long
// model name and a deeply nested file path), to the same user log and the same project log. Every
// line must arrive whole: parseable, attributed to its own process, none missing or doubled. The
// same runs all update the checker health file under its lock: it must stay whole and count every
// run's failure (none lost to a parallel writer), with no temporary file left beside it.
TEST(ConcurrencyE2E, ParallelBlockedRunsKeepLongIncidentLinesWhole) {
  TempDir repo;
  TempDir home;
  TempDir scratch;
  // diff-shape blocks every commit with one finding; tsc is configured without a tsconfig, so each
  // run counts one infrastructure failure in the health file.
  murkwall::testing::commit_project(repo.path(),
                                    "baseline = [\"no-stubs\"]\n[checkers]\ndiff-shape = { maxDirs = 0 }\ntsc = true\n",
                                    {{"src/ok.ts", "export const ok = 1;\n"}});

  std::string deep = "src";
  for (int i = 0; i < 10; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  deep += "/stubs.ts";
  constexpr int kStubs = 25;
  constexpr int kViolations = kStubs + 1;
  std::string text;
  for (int i = 0; i < kStubs; ++i) text += "// TODO: implement part " + std::to_string(i) + "\n";
  repo.write(deep, text);
  murkwall::testing::git(repo.path(), {"add", "-A"});

  constexpr int kRuns = 12;
  auto model_of = [](int run) { return "model-" + std::to_string(run) + "-" + std::string(3000, 'm'); };
  std::vector<std::unique_ptr<GuardedChild>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(start(repo.path(), scratch.path(), "run" + std::to_string(i),
                         {"--staged", "--config", ".murkwall/config.toml"},
                         {{"HOME", home.path().string()}, {"MURKWALL_MODEL", model_of(i)}}));
  }
  for (auto& run : runs) {
    const GuardedResult r = run->wait(kGuard);
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
  }

  const std::vector<std::string> user = jsonl_lines(home.path() / ".murkwall/stats.jsonl");
  const std::vector<std::string> project = jsonl_lines(repo.path() / ".murkwall/stats.jsonl");
  for (const auto& [name, lines] : {std::pair{"user", &user}, std::pair{"project", &project}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(lines->size(), static_cast<size_t>(kRuns * kViolations));
    std::map<std::string, std::set<std::string>> findings_per_model;
    for (const std::string& line : *lines) {
      EXPECT_GT(line.size(), 4096u);
      json record;
      try {
        record = json::parse(line);
      } catch (const json::exception& e) {
        ADD_FAILURE() << "not one JSON object: " << e.what() << "\n" << line.substr(0, 300);
        continue;
      }
      EXPECT_EQ(record["file"], deep);
      const std::string finding = record["rule"].get<std::string>() + ":" + std::to_string(record["line"].get<uint32_t>());
      EXPECT_TRUE(findings_per_model[record["model"].get<std::string>()].insert(finding).second)
          << "recorded twice: " << finding;
    }
    ASSERT_EQ(findings_per_model.size(), static_cast<size_t>(kRuns));
    for (int i = 0; i < kRuns; ++i) {
      const auto& findings = findings_per_model[model_of(i)];
      EXPECT_EQ(findings.size(), static_cast<size_t>(kViolations)) << "run " << i;
      EXPECT_TRUE(findings.contains("diff-shape-mixed-concerns:1")) << "run " << i;
    }
  }
  // Both logs hold the same records, whatever order the writers met in.
  std::vector<std::string> a = user, b = project;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_TRUE(a == b);

  const fs::path cache = repo.path() / ".murkwall/cache";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "checker-health.json", "checker-health.json.lock"}));
  EXPECT_EQ(read_text(cache / ".gitignore"), "*\n");
  const std::string health_text = read_text(cache / "checker-health.json");
  ASSERT_TRUE(json::accept(health_text)) << health_text;
  const json health = json::parse(health_text)["checkers"];
  EXPECT_EQ(health["diff-shape"]["consecutiveFailures"], 0);
  EXPECT_EQ(health["tsc"]["consecutiveFailures"], kRuns) << "every parallel run's failure is counted";
  EXPECT_EQ(health["tsc"]["lastError"], "skipped: no tsconfig.json");
}

// Four edited-file runs at the commit tier at once, all with tsc (its incremental build info in the
// project's cache directory) and jscpd: each reports the same findings, and the cache they shared is
// intact afterwards: the next run reads it and still reports the same.
TEST(ConcurrencyE2E, ParallelFileRunsShareOneCheckerCache) {
  for (const char* tool : {"tsc", "jscpd"}) {
    ASSERT_TRUE(fs::exists(kToolBin / tool)) << "missing " << tool << ": run scripts/install-test-tools.sh";
  }
  TempDir dir;
  TempDir home;
  TempDir scratch;
  const fs::path repo = dir.path() / "repo";
  fs::copy(kFixture, repo, fs::copy_options::recursive);
  fs::create_directories(repo / "node_modules/.bin");
  for (const char* tool : {"tsc", "jscpd"}) fs::create_symlink(fs::canonical(kToolBin / tool), repo / "node_modules/.bin" / tool);
  std::ofstream(repo / ".gitignore") << "node_modules/\n.murkwall/cache/\n";
  fs::create_directories(repo / ".murkwall");
  std::ofstream(repo / ".murkwall/config.toml") << "exts = [\".ts\", \".tsx\"]\n[checkers]\ntsc = true\njscpd = {}\n";
  murkwall::testing::git(repo, {"init", "-q"});
  murkwall::testing::git(repo, {"add", "-A"});
  murkwall::testing::git(repo, {"commit", "-q", "-m", "initial"});

  const std::vector<std::string> args = {"--file", "src/dup1.ts", "--tier", "commit", "--config", ".murkwall/config.toml"};
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()}};
  constexpr int kRuns = 4;
  std::vector<std::unique_ptr<GuardedChild>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(start(repo, scratch.path(), "file" + std::to_string(i), args, env));
  std::vector<GuardedResult> results;
  for (auto& run : runs) results.push_back(run->wait(kGuard));

  const std::string report = without_budget_note(results[0].err);
  for (const char* finding : {"tsc-TS2322\x1b[0m \x1b[2msrc/index.ts:8", "tsc-TS2322\x1b[0m \x1b[2msrc/price.ts:13",
                                     "jscpd-clone\x1b[0m \x1b[2msrc/dup1.ts:1"}) {
    EXPECT_NE(report.find(finding), std::string::npos) << finding << "\n" << report;
  }
  double slowest = 0;
  for (const GuardedResult& r : results) {
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(without_budget_note(r.err), report);
    slowest = std::max(slowest, r.seconds);
  }

  const fs::path cache = repo / ".murkwall/cache";
  EXPECT_EQ(read_text(cache / ".gitignore"), "*\n");
  const std::string build_info = read_text(cache / "tsc-tsconfig.json.tsbuildinfo");
  EXPECT_TRUE(json::accept(build_info)) << "the build info is whole JSON:\n" << build_info.substr(0, 300);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(cache)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".gitignore", "tsc-tsconfig.json.tsbuildinfo"}))
      << "no temporary leftovers, and no health file outside staged runs";

  const GuardedResult after = start(repo, scratch.path(), "after", args, env)->wait(kGuard);
  ASSERT_FALSE(after.hung) << describe(after);
  EXPECT_EQ(after.status, 1) << describe(after);
  EXPECT_EQ(without_budget_note(after.err), report);
  EXPECT_TRUE(json::accept(read_text(cache / "tsc-tsconfig.json.tsbuildinfo")));
  std::cout << "[ timing   ] " << kRuns << " parallel --file runs with tsc and jscpd: slowest " << slowest
            << " s; the run after them " << after.seconds << " s\n";
}
