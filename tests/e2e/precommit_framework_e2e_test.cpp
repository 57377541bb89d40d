// The pre-commit framework's hook: the manifest at the repository root and the wrapper it names,
// which turns the staged names the framework passes into `--file` pairs for one gate run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kEngineRoot;
using murkwall::testing::kExe;
const fs::path kSource = MURKWALL_SOURCE_DIR;
const std::string kClean = "export const one = 1;\n";
const std::string kStub = "export const two = 2; // TODO: implement\n";

}  // namespace

TEST(PreCommitFrameworkE2E, ManifestNamesTheWrapperAsAScriptHook) {
  const auto manifest = murkwall::util::read_file(kSource / ".pre-commit-hooks.yaml");
  ASSERT_TRUE(manifest.ok());
  for (const char* line : {"- id: murkwall\n", "  entry: engine/hooks/pre-commit-framework.sh\n",
                           "  language: script\n", "  pass_filenames: true\n"}) {
    EXPECT_NE(manifest->find(line), std::string::npos) << line;
  }
  // The framework runs the entry from its clone of this repository: it must be there, executable.
  EXPECT_EQ(::access((kSource / "engine/hooks/pre-commit-framework.sh").c_str(), X_OK), 0);
}

TEST(PreCommitFrameworkE2E, WrapperGatesEveryStagedNameInOneRun) {
  TempDir repo;
  repo.write(".murkwall/config.toml", "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  repo.write("src/ok.ts", kClean);
  repo.write("src/other.ts", kClean);
  repo.write("src/bad.ts", kStub);
  git(repo.path(), {"init", "-q"});
  git(repo.path(), {"add", "-A"});

  // As the framework runs it: from the work tree's root, the wrapper from the engine root, which
  // finds the executable beside it.
  const std::string wrapper = (kEngineRoot / "hooks/pre-commit-framework.sh").string();
  const std::vector<std::string> unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT"};
  const auto hook = [&](std::vector<std::string> names) { return run_exe(wrapper, names, repo.path(), {}, unset); };

  for (const auto& names : {std::vector<std::string>{"src/ok.ts", "src/bad.ts"},
                            std::vector<std::string>{"src/bad.ts", "src/ok.ts", "src/other.ts"}}) {
    auto blocked = hook(names);
    EXPECT_EQ(blocked.status, 1) << names[0] << blocked.err;
    EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;
    EXPECT_NE(blocked.err.find("src/bad.ts"), std::string::npos) << blocked.err;
  }
  auto clean = hook({"src/ok.ts", "src/other.ts"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  auto none = hook({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.err, "");

  // MURKWALL_BIN wins over the executable beside the wrapper, as in the git hook.
  auto by_env = run_exe(wrapper, {"src/bad.ts"}, repo.path(), {{"MURKWALL_BIN", "/nonexistent/murkwall"}},
                        {"MURKWALL_ENGINE_ROOT"});
  EXPECT_NE(by_env.status, 0);
  EXPECT_NE(by_env.err.find("/nonexistent/murkwall"), std::string::npos) << by_env.err;

  // Without the configuration the framework's hook fails closed.
  fs::remove(repo.path() / ".murkwall/config.toml");
  auto unconfigured = hook({"src/ok.ts"});
  EXPECT_EQ(unconfigured.status, 1);
  EXPECT_EQ(unconfigured.err, "murkwall: " + (repo.path() / ".murkwall/config.toml").string() +
                                  " not found (run: murkwall init) \xE2\x80\x94 commit BLOCKED\n");
}

// A wrapper whose engine root holds no executable (a clone of this repository, as the framework
// makes one) runs the project's own npm install, node_modules/.bin/murkwall, before the search path.
TEST(PreCommitFrameworkE2E, WrapperFindsTheProjectsNpmEngine) {
  TempDir clone;
  for (const char* script : {"pre-commit-framework.sh", "hook-lib.sh"}) {
    fs::create_directories(clone.path() / "hooks");
    fs::copy_file(kEngineRoot / "hooks" / script, clone.path() / "hooks" / script);
  }
  TempDir repo;
  repo.write(".murkwall/config.toml", "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  repo.write("src/bad.ts", kStub);
  git(repo.path(), {"init", "-q"});
  git(repo.path(), {"add", "-A"});
  fs::create_directories(repo.path() / "node_modules/.bin");
  fs::create_symlink(kExe, repo.path() / "node_modules/.bin/murkwall");

  const std::string wrapper = (clone.path() / "hooks/pre-commit-framework.sh").string();
  const std::vector<std::pair<std::string, std::string>> bare_path = {{"PATH", "/usr/bin:/bin"}};
  auto blocked = run_exe(wrapper, {"src/bad.ts"}, repo.path(), bare_path, {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(blocked.status, 1) << blocked.err;
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;

  fs::remove(repo.path() / "node_modules/.bin/murkwall");
  auto none = run_exe(wrapper, {"src/bad.ts"}, repo.path(), bare_path, {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("engine not found"), std::string::npos) << none.err;
}

// Run from a subdirectory with GIT_DIR set and no work tree (git then takes the current directory
// for one): the wrapper finds the project from the git directory and gates the names there.
TEST(PreCommitFrameworkE2E, WrapperFindsTheProjectFromTheGitDirectory) {
  TempDir repo;
  repo.write(".murkwall/config.toml", "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  repo.write("src/ok.ts", kClean);
  repo.write("src/bad.ts", kStub);
  git(repo.path(), {"init", "-q"});
  git(repo.path(), {"add", "-A"});
  const std::string wrapper = (kEngineRoot / "hooks/pre-commit-framework.sh").string();
  const std::vector<std::pair<std::string, std::string>> env = {{"GIT_DIR", (repo.path() / ".git").string()}};
  const std::vector<std::string> unset = {"MURKWALL_BIN", "MURKWALL_ENGINE_ROOT", "GIT_WORK_TREE"};
  auto clean = run_exe(wrapper, {"src/ok.ts"}, repo.path() / "src", env, unset);
  EXPECT_EQ(clean.status, 0) << clean.err;
  auto blocked = run_exe(wrapper, {"src/bad.ts"}, repo.path() / "src", env, unset);
  EXPECT_EQ(blocked.status, 1) << blocked.err;
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;
}
