// The all-files AST run with the real ast-grep (pinned in tests/e2e/tools): ast-grep walks the
// roots itself and leaves the files too large to hand over out of its walk by name, whatever
// characters their paths hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ast/ast_rules.hpp"
#include "config/config.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kAstGrep = kSource / "tests/e2e/tools/node_modules/.bin/ast-grep";

constexpr const char* kDebugger = "export function f(): void {\n  debugger;\n}\n";

}  // namespace

TEST(AstWalkE2E, FilesTooLargeAreLeftOutOfTheWalkByName) {
  if (!fs::exists(kAstGrep)) GTEST_SKIP() << "pinned ast-grep not installed (scripts/install-test-tools.sh)";
  murkwall::testing::TempDir dir;
  fs::create_directories(dir.path() / "node_modules/.bin");
  fs::create_symlink(fs::canonical(kAstGrep), dir.path() / "node_modules/.bin/ast-grep");
  murkwall::config::ProjectConfig cfg;
  cfg.repo_root = dir.path();
  cfg.roots = {"src"};
  cfg.ast_rule_dirs = {kSource / "engine/rules/baseline/ast"};
  cfg.ast_max_file_bytes = 200;

  // Small files are checked; large ones (glob characters and spaces in their paths) are not,
  // while a small file whose name a careless glob would also match still is.
  const std::string padding = "\n// padding\n" + std::string(300, ' ') + "\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/small.ts", kDebugger},
      {"src/deep/also small.ts", kDebugger},
      {"src/big.ts", kDebugger + padding},
      {"src/we[i]rd {a,b}/z*?.ts", kDebugger + padding},
      {"src/we[i]rd {a,b}/zz.ts", kDebugger},
  };
  std::vector<std::string> walk;
  for (const auto& [path, text] : files) {
    fs::create_directories((dir.path() / path).parent_path());
    std::ofstream(dir.path() / path) << text;
    walk.push_back(path);
  }
  murkwall::ast::AstTargets targets;
  targets.walk_files = &walk;
  const murkwall::ast::AstRun run = murkwall::ast::run_ast_rules(cfg, targets);

  EXPECT_TRUE(run.available);
  std::set<std::string> flagged;
  for (const auto& v : run.violations) flagged.insert(v.file);
  EXPECT_EQ(flagged, (std::set<std::string>{"src/small.ts", "src/deep/also small.ts", "src/we[i]rd {a,b}/zz.ts"}));
  ASSERT_EQ(run.notices.size(), 1u);
  EXPECT_EQ(run.notices[0],
            "2 file(s) larger than 200 bytes (astMaxFileBytes) not checked: src/big.ts, src/we[i]rd {a,b}/z*?.ts");
}
