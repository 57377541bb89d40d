// The checker result cache, through the built executable in a git repository with the real tsc
// behind a logging wrapper: a run whose inputs are unchanged starts no tool and reports what the
// last run found; any changed input (staged file, untracked file, lockfile, tool configuration,
// checker options, the installed tool) starts the tool again.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
using murkwall::testing::git;
using murkwall::testing::kExe;
using murkwall::testing::run_exe;
using murkwall::testing::strip_ansi;
using murkwall::testing::TempDir;

namespace {

const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kTools = kSource / "tests/e2e/tools/node_modules";
const std::string kConfig = ".murkwall/config.toml";
const std::string kTypeError = "export const n: number = \"text\";\n";

// A TypeScript project whose node_modules holds the pinned typescript and, as its tsc, a wrapper
// that writes one line to tsc.log for every start before handing over to the real compiler.
struct Project {
  TempDir dir;
  TempDir home;
  explicit Project(const std::string& checkers = "[checkers.tsc]\n") {
    git(dir.path(), {"init", "-q"});
    dir.write(kConfig, "exts = [\".ts\"]\n" + checkers);
    dir.write(".gitignore", "node_modules/\n.murkwall/cache/\ntsc.log\n");
    dir.write("tsconfig.json", R"({"compilerOptions": {"strict": true, "noEmit": true}, "include": ["src"]})");
    dir.write("package-lock.json", "{\"lockfileVersion\": 3}\n");
    dir.write("src/ok.ts", "export const answer = 42;\n");
    fs::create_directories(dir.path() / "node_modules/.bin");
    fs::create_directory_symlink(fs::canonical(kTools / "typescript"), dir.path() / "node_modules/typescript");
    const fs::path wrapper = dir.write("node_modules/.bin/tsc", "#!/bin/sh\necho run >> \"" + log().string() +
                                                                 "\"\nexec \"" +
                                                                 fs::canonical(kTools / ".bin/tsc").string() + "\" \"$@\"\n");
    fs::permissions(wrapper, fs::perms(0755));
    git(dir.path(), {"add", "-A"});
    git(dir.path(), {"commit", "-q", "-m", "start"});
  }
  fs::path log() const { return dir.path() / "tsc.log"; }
  // How many times tsc started so far.
  size_t starts() const {
    std::error_code ec;
    if (!fs::exists(log(), ec)) return 0;
    const std::string text = murkwall::testing::read_text(log());
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  murkwall::testing::ExeRun staged() const {
    return run_exe(kExe, {"--staged", "--config", kConfig}, dir.path(), {{"HOME", home.path().string()}},
                   {"MURKWALL_ENGINE_ROOT", "NO_COLOR"});
  }
  void add(const std::string& path, const std::string& content) const {
    dir.write(path, content);
    git(dir.path(), {"add", "--", path});
  }
};

// The report without the lines on checker time, which depend on how busy the machine is.
std::string without_timing(const std::string& err) {
  std::string out;
  std::istringstream lines(strip_ansi(err));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("commit-tier checkers took ") == std::string::npos) out.append(line).push_back('\n');
  }
  return out;
}

}  // namespace

TEST(ResultCache, UnchangedInputsStartNoToolAndChangedOnesDo) {
  struct Case {
    const char* change;
    std::function<void(Project&)> apply;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Project&) {}, false},
      {"staged file", [](Project& p) { p.add("src/b.ts", "export const b = 1;\n"); }, true},
      {"same staged file again", [](Project&) {}, false},
      {"untracked file", [](Project& p) { p.dir.write("src/new.ts", "export const c = 2;\n"); }, true},
      {"untracked file, same size", [](Project& p) { p.dir.write("src/new.ts", "export const c = 3;\n"); }, true},
      // The checkers of a staged run see the index: an edit left unstaged changes nothing they see.
      {"unstaged edit of a tracked file", [](Project& p) { p.dir.write("src/ok.ts", "export const answer = 43;\n"); }, false},
      {"the same edit staged", [](Project& p) { p.add("src/ok.ts", "export const answer = 43;\n"); }, true},
      {"lockfile", [](Project& p) { p.dir.write("package-lock.json", "{\"lockfileVersion\": 3, \"x\": 1}\n"); }, true},
      {"tool configuration",
       [](Project& p) { p.add("tsconfig.json", R"({"compilerOptions": {"strict": false}, "include": ["src"]})"); },
       true},
      {"checker options", [](Project& p) { p.dir.write(kConfig, "exts = [\".ts\"]\n[checkers.tsc]\nincremental = false\n"); },
       true},
      {"installed tool", [](Project& p) { p.dir.write("node_modules/.bin/tsc", murkwall::testing::read_text(p.dir.path() / "node_modules/.bin/tsc") + "\n"); },
       true},
      {"nothing, after all that", [](Project&) {}, false},
  };
  Project p;
  p.add("src/a.ts", "export const a = 1;\n");
  ASSERT_EQ(p.staged().status, 0);
  ASSERT_EQ(p.starts(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Project& project = p;
    c.apply(project);
    const size_t before = p.starts();
    const auto run = p.staged();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(p.starts() - before, c.runs ? 1u : 0u);
  }
}

// A blocked commit retried unchanged is blocked again with the same findings, and no tool starts;
// the fix then runs the tool, and the commit passes.
TEST(ResultCache, ARetriedCommitIsBlockedByTheSameFindingsWithoutTheTool) {
  Project p;
  p.add("src/bad.ts", kTypeError);
  const auto first = p.staged();
  ASSERT_EQ(first.status, 1) << first.err;
  const auto again = p.staged();
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(p.starts(), 1u) << "the retry is served from the cache";
  EXPECT_EQ(without_timing(again.err), without_timing(first.err));
  EXPECT_NE(strip_ansi(again.err).find("tsc-TS2322"), std::string::npos) << again.err;

  p.add("src/bad.ts", "export const n: number = 1;\n");
  EXPECT_EQ(p.staged().status, 0);
  EXPECT_EQ(p.starts(), 2u);
}

// A run that could not check (the tool crashed) is never kept: the next run starts the tool again.
// `resultCache = false` turns the cache off for one checker.
TEST(ResultCache, FailuresAndOptedOutCheckersAreNeverServed) {
  Project broken;
  broken.dir.write("node_modules/.bin/tsc", "#!/bin/sh\necho run >> \"" + broken.log().string() + "\"\nkill -SEGV $$\n");
  broken.add("src/a.ts", "export const a = 1;\n");
  for (int i = 0; i < 2; ++i) {
    const auto run = broken.staged();
    EXPECT_NE(strip_ansi(run.err).find("killed by signal"), std::string::npos) << run.err;
  }
  EXPECT_EQ(broken.starts(), 2u);

  Project off("[checkers.tsc]\nresultCache = false\n");
  off.add("src/a.ts", "export const a = 1;\n");
  off.staged();
  off.staged();
  EXPECT_EQ(off.starts(), 2u);
}
