// The knip checker with a project whose own knip is 6.x (tests/e2e/tools-knip6): knip 6 lists
// unused files per file entry instead of in a top-level list, and they must block a commit as
// knip 5's do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// This is the knip 6 binary installed under tests/e2e/tools-knip6; the test stops early with a
// setup hint when it is absent.
const fs::path kKnip6 = fs::path(MURKWALL_SOURCE_DIR) / "tests/e2e/tools-knip6/node_modules/.bin/knip";

struct Case {
  std::string name;
  // The path is relative to the repository root; it is written with content and then staged.
  std::string path;     // staged
  std::string content;
  // The expected exit status of the staged run: 1 blocked, 0 passed.
  int status;
  // Substrings that must each appear in the ANSI-stripped stderr.
  std::vector<std::string> reported;
};

}  // namespace

TEST(Knip6, FindingsOfKnip6BlockTheCommit) {
  ASSERT_TRUE(fs::exists(kKnip6)) << "run scripts/install-test-tools.sh";
  const std::vector<Case> cases = {
      {"unused file", "src/orphan.ts", "export const orphan = 1;\n", 1, {"knip-files", "src/orphan.ts"}},
      {"unused export", "src/lib.ts", "export const used = 1;\nexport const spare = 2;\n", 1,
       {"knip-exports", "src/lib.ts:2", "unused exports: spare"}},
      {"clean change", "src/lib.ts", "export const used = 2;\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path repo = tmp.path() / "repo";
    fs::create_directories(repo / "node_modules/.bin");
    // The project's own node_modules/.bin/knip is linked to the resolved knip 6 file, so the
    // checker runs that version.
    fs::create_symlink(fs::canonical(kKnip6), repo / "node_modules/.bin/knip");
    // The empty [checkers.knip] table turns the checker on; index.ts is the only entry and imports
    // used from lib.ts, so orphan.ts is an unused file and spare an unused export.
    murkwall::testing::commit_project(
        repo, "roots = [\"src\"]\nexts = [\".ts\"]\n[checkers.knip]\n",
        {{".gitignore", "node_modules/\n.murkwall/cache/\n"},
         {"package.json", R"({"name": "k6", "private": true, "type": "module",
                             "knip": {"entry": ["src/index.ts"], "project": ["src/**/*.ts"]}})"},
         {"src/index.ts", "import { used } from \"./lib.js\";\nconsole.log(used);\n"},
         {"src/lib.ts", "export const used = 1;\n"}});
    std::ofstream(repo / c.path) << c.content;
    git(repo, {"add", "--", c.path});
    const auto run = run_exe(kExe, {"--staged", "--config", (repo / ".murkwall/config.toml").string()}, repo,
                             {{"HOME", tmp.path().string()}}, {"MURKWALL_ENGINE_ROOT", "NO_COLOR"});
    const std::string err = strip_ansi(run.err);
    EXPECT_EQ(run.status, c.status) << err;
    for (const std::string& text : c.reported) EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    // No case, including the clean one, may mention infrastructure in its report.
    EXPECT_EQ(err.find("infrastructure"), std::string::npos) << err;
  }
}
