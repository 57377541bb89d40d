// The installed forms of murkwall: `cmake --install`, the Debian package that CPack builds (unpacked,
// and installed by dpkg into a throw-away root) and the npm packages (installed by npm into a scratch
// project), used from there the way a person who installed them would. Own test executable with the
// ctest label "package": `ctest -LE package` leaves it out.
//
// The packages are made from one build directory without building anything: the tested build, or
// the one MURKWALL_PACKAGE_BUILD_DIR names (scripts/test.sh points it at the Release build that the
// README's package command made).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kExe = MURKWALL_EXE;
const std::string kVersion = MURKWALL_VERSION;
const fs::path kSource = MURKWALL_SOURCE_DIR;

fs::path package_build_dir() {
  const char* dir = std::getenv("MURKWALL_PACKAGE_BUILD_DIR");
  return dir && *dir ? fs::path(dir) : fs::path(kExe).parent_path();
}
const fs::path kBuildDir = package_build_dir();
using Env = std::vector<std::pair<std::string, std::string>>;
const std::vector<std::string> kUnset = {"MURKWALL_ENGINE_ROOT", "MURKWALL_BIN", "GIT_DIR", "GIT_INDEX_FILE"};

murkwall::util::ProcessOutput run(const std::vector<std::string>& argv, const fs::path& cwd = fs::current_path()) {
  auto r = murkwall::util::run_process(argv, cwd);
  if (!r) {
    ADD_FAILURE() << argv[0] << ": " << r.error();
    return {};
  }
  return std::move(*r);
}

// Section names of an ELF file; a stripped executable has no symbol table and no debug sections.
void expect_stripped(const fs::path& file) {
  auto sections = run({"readelf", "-S", "--wide", file.string()});
  ASSERT_TRUE(sections.success()) << sections.err;
  EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << file;
  EXPECT_EQ(sections.out.find(".debug_"), std::string::npos) << file;
}

void write_text(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The last line of a script's output: the path of what it built.
std::string last_line(const std::string& out) {
  const std::string text = out.substr(0, out.find_last_not_of('\n') + 1);
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

// Runs a packaging script of scripts/ on the package build directory (no build), output into `out`.
murkwall::util::ProcessOutput run_package_script(const char* script, const fs::path& out) {
  return run({"bash", (kSource / "scripts" / script).string(), "--no-build", kBuildDir.string(), out.string()});
}

std::string with_path(const std::string& dirs) { return dirs + ":" + std::getenv("PATH"); }

// A person's commit environment: their home, search path and name.
Env commit_env(const fs::path& home, const std::string& path) {
  return {{"HOME", home.string()},       {"PATH", path},
          {"GIT_AUTHOR_NAME", "T"},      {"GIT_AUTHOR_EMAIL", "t@x"},
          {"GIT_COMMITTER_NAME", "T"},   {"GIT_COMMITTER_EMAIL", "t@x"},
          {"npm_config_update_notifier", "false"}};
}

// `init` in `project` (a git repository with src/index.ts), then the installed pre-commit hook
// blocks a commit with a placeholder and lets the fixed one through. `murkwall` is how the person
// starts the command (its argv before the arguments); the hook finds the executable on its own.
void expect_init_blocks_then_passes(const std::vector<std::string>& murkwall, const fs::path& project, const Env& env) {
  std::vector<std::string> init_args(murkwall.begin() + 1, murkwall.end());
  init_args.push_back("init");
  auto init = run_exe(murkwall[0], init_args, project, env, kUnset);
  ASSERT_EQ(init.status, 0) << init.out << init.err;
  EXPECT_NE(init.out.find("pre-commit hook: created\n"), std::string::npos) << init.out;

  write_text(project / "src/index.ts", "export const one = 1; // TODO: implement\n");
  git(project, {"add", "-A"});
  auto blocked = run_exe("git", {"commit", "-m", "stub"}, project, env, kUnset);
  EXPECT_NE(blocked.status, 0);
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.err.find("engine not found"), std::string::npos) << blocked.err;

  write_text(project / "src/index.ts", "export const one = 1;\n");
  git(project, {"add", "-A"});
  auto passing = run_exe("git", {"commit", "-q", "-m", "clean"}, project, env, kUnset);
  EXPECT_EQ(passing.status, 0) << passing.err;
  EXPECT_EQ(git(project, {"rev-list", "--count", "HEAD"}), "1\n");
}

// A fresh git repository `dir` holding src/index.ts.
void make_project(const fs::path& dir) {
  write_text(dir / "src/index.ts", "export const one = 1;\n");
  git(dir, {"init", "-q"});
}

// The Debian package, built once for the suite from the package build directory.
class PackageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::make_unique<TempDir>();
    auto built = run_package_script("package.sh", out_->path());
    ASSERT_TRUE(built.success()) << built.out << built.err;
    deb_ = last_line(built.out);
  }
  static void TearDownTestSuite() { out_.reset(); }

  static std::unique_ptr<TempDir> out_;
  static fs::path deb_;
};
std::unique_ptr<TempDir> PackageE2E::out_;
fs::path PackageE2E::deb_;

// The npm packages (main and linux-x64), built once for the suite from the package build directory.
class NpmPackageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::make_unique<TempDir>();
    auto built = run_package_script("npm-package.sh", out_->path());
    ASSERT_TRUE(built.success()) << built.out << built.err;
    main_ = last_line(built.out);
    platform_ = last_line(built.out.substr(0, built.out.rfind(main_.string())));
  }
  static void TearDownTestSuite() { out_.reset(); }

  static std::unique_ptr<TempDir> out_;
  static fs::path main_;
  static fs::path platform_;
};
std::unique_ptr<TempDir> NpmPackageE2E::out_;
fs::path NpmPackageE2E::main_;
fs::path NpmPackageE2E::platform_;

}  // namespace

TEST(InstallE2E, PlainInstallStripsAndKeepsTheLayout) {
  TempDir prefix;
  const auto built_before = murkwall::util::read_file(kBuildDir / "murkwall");
  ASSERT_TRUE(built_before.ok());
  auto install = run({"cmake", "--install", kBuildDir.string(), "--prefix", prefix.path().string()});
  ASSERT_TRUE(install.success()) << install.err;
  const fs::path root = prefix.path() / "lib/murkwall";
  for (const char* asset : {"hooks/session-start.sh", "hooks/commit-hook.sh", "hooks/edit-hook.sh",
                            "hooks/pre-commit-framework.sh", "skills/murkwall-gate/SKILL.md", "rules/baseline/ast",
                            "rules/baseline/fixtures"}) {
    EXPECT_TRUE(fs::exists(root / asset)) << asset;
  }
  ASSERT_TRUE(fs::is_symlink(prefix.path() / "bin/murkwall"));
  EXPECT_EQ(fs::read_symlink(prefix.path() / "bin/murkwall"), fs::path("../lib/murkwall/murkwall"));
  expect_stripped(root / "murkwall");
  expect_stripped(root / "bin/seeptrap");
  // Only the installed copy is stripped: the build's own executable is left as it was, debug
  // information or not (a Release build has none).
  const auto built_after = murkwall::util::read_file(kBuildDir / "murkwall");
  EXPECT_TRUE(built_after.ok() && *built_after == *built_before);
}

TEST_F(PackageE2E, ControlFileNamesThePackageAndItsDependencies) {
  ASSERT_FALSE(deb_.empty());
  EXPECT_EQ(deb_.parent_path(), out_->path());
  EXPECT_EQ(deb_.filename().string().rfind("murkwall_" + kVersion + "_", 0), 0u) << deb_;
  auto info = run({"dpkg-deb", "-I", deb_.string()});
  ASSERT_TRUE(info.success()) << info.err;
  EXPECT_NE(info.out.find(" Package: murkwall\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Version: " + kVersion + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Maintainer: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Description: anti-murk commit gate\n"), std::string::npos) << info.out;
  const size_t depends = info.out.find(" Depends: ");
  ASSERT_NE(depends, std::string::npos) << info.out;
  const std::string line = info.out.substr(depends, info.out.find('\n', depends) - depends);
  EXPECT_NE(line.find("git"), std::string::npos) << line;
  EXPECT_NE(line.find("libc6"), std::string::npos) << line;
}

TEST_F(PackageE2E, UnpackedPackageHasTheLayoutAndPassesItsSelfTest) {
  ASSERT_FALSE(deb_.empty());
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  auto unpack = run({"dpkg-deb", "-x", deb_.string(), root.string()});
  ASSERT_TRUE(unpack.success()) << unpack.err;

  const fs::path link = root / "usr/bin/murkwall";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/murkwall/murkwall"));
  EXPECT_TRUE(fs::is_regular_file(root / "usr/lib/murkwall/hooks/session-start.sh"));
  EXPECT_TRUE(fs::is_regular_file(root / "usr/lib/murkwall/hooks/pre-commit-framework.sh"));
  expect_stripped(root / "usr/lib/murkwall/murkwall");
  expect_stripped(root / "usr/lib/murkwall/bin/seeptrap");

  auto version = run_exe(link.string(), {"--version"}, tmp.path(), {}, kUnset);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "murkwall-cli " + kVersion + "\n");

  // The self-test proves the unpacked engine root: fixtures, AST rules (with the pinned ast-grep)
  // and the checker parsers' recorded outputs all come from under usr/lib/murkwall.
  const fs::path sample = tmp.path() / "sample";
  fs::create_directories(sample / "src");
  fs::copy(kSource / "examples/sample-project/.murkwall", sample / ".murkwall", fs::copy_options::recursive);
  git(sample, {"init", "-q"});
  const std::string tools_path = with_path((kSource / "tests/e2e/tools/node_modules/.bin").string());
  auto self_test = run_exe(link.string(), {"--self-test", "--config", ".murkwall/config.toml"}, sample,
                           {{"PATH", tools_path}}, kUnset);
  EXPECT_EQ(self_test.status, 0) << self_test.err;
  EXPECT_NE(self_test.err.find("OK ast-grep canary ("), std::string::npos) << self_test.err;
  EXPECT_NE(self_test.err.find("OK parser tsc\n"), std::string::npos) << self_test.err;
  EXPECT_EQ(self_test.err.find("FAIL"), std::string::npos) << self_test.err;
}

// dpkg installs the package into a throw-away root laid out like a system: /usr/bin/murkwall finds
// its engine root in /usr/lib/murkwall, and the git hook and the agent hook scripts installed there
// gate commits.
TEST_F(PackageE2E, InstalledPackageGatesCommitsThroughTheInstalledHooks) {
  ASSERT_FALSE(deb_.empty());
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path admin = root / "var/lib/dpkg";
  for (const char* dir : {"info", "updates", "triggers"}) fs::create_directories(admin / dir);
  write_text(admin / "status", "");
  // The root holds no other package: git and the libraries are this machine's.
  std::vector<std::string> dpkg = {"dpkg", "--root=" + root.string(), "--log=/dev/null", "--force-depends",
                                   "--force-not-root", "-i", deb_.string()};
  if (::geteuid() != 0) dpkg.insert(dpkg.begin(), "fakeroot");
  auto installed = run(dpkg);
  ASSERT_TRUE(installed.success()) << installed.out << installed.err;
  auto status = run({"dpkg-query", "--admindir=" + admin.string(), "-W", "-f=${Status} ${Version}", "murkwall"});
  EXPECT_EQ(status.out, "install ok installed " + kVersion) << status.err;

  const fs::path exe = root / "usr/bin/murkwall";
  const fs::path engine_root = root / "usr/lib/murkwall";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  const Env env = commit_env(home, with_path((root / "usr/bin").string()));

  // The agent hooks registered run the installed engine root's executable (the commit hook
  // directly, as a shell command line, which is how agents run a hook's command).
  auto agent_hooks = run_exe(exe.string(), {"agent-hooks", "install", "--agent", "codex"}, home, env, kUnset);
  ASSERT_EQ(agent_hooks.status, 0) << agent_hooks.err;
  const auto settings_text = murkwall::util::read_file(home / ".codex/hooks.json");
  ASSERT_TRUE(settings_text.ok()) << settings_text.error();
  const auto settings = nlohmann::json::parse(*settings_text);
  const std::string commit_hook = settings["hooks"]["PreToolUse"][0]["hooks"][0]["command"];
  EXPECT_EQ(commit_hook, (engine_root / "murkwall").string() + " hook commit");

  const fs::path project = tmp.path() / "app";
  make_project(project);
  expect_init_blocks_then_passes({exe.string()}, project, env);

  // The agent's commit hook blocks a placeholder with status 2.
  write_text(project / "src/index.ts", "export const two = 2; // TODO: implement\n");
  git(project, {"add", "-A"});
  murkwall::util::ProcessSpec hook;
  hook.argv = {"sh", "-c", commit_hook};
  hook.cwd = project;
  hook.stdin_data = nlohmann::json{{"cwd", project.string()}, {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"},
                                   {"tool_input", {{"command", "git commit -m wip"}}}}
                        .dump();
  hook.env_set = env;
  hook.env_unset = kUnset;
  auto gated = murkwall::util::run_process(hook);
  ASSERT_TRUE(gated.ok()) << gated.error();
  EXPECT_EQ(gated->exit_code, 2) << gated->err;
  EXPECT_NE(gated->err.find("no-stubs-placeholder"), std::string::npos) << gated->err;
}

// `npm i -D` from the two tarballs, then `npx murkwall`: the launcher runs the platform package's
// executable, and the git hook finds it through the project's node_modules/.bin.
TEST_F(NpmPackageE2E, InstalledWithNpmItInitsAndGatesCommits) {
  ASSERT_FALSE(main_.empty());
  EXPECT_EQ(main_.filename().string(), "murkwall-" + kVersion + ".tgz");
  EXPECT_EQ(platform_.filename().string(), "murkwall-linux-x64-" + kVersion + ".tgz");
  TempDir tmp;
  const fs::path project = tmp.path() / "app";
  make_project(project);
  write_text(project / "package.json", R"({"name": "app", "version": "1.0.0", "private": true})");
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  // No murkwall on the search path: only node, npm, git and the system's tools.
  const Env env = commit_env(home, "/usr/local/bin:/usr/bin:/bin");
  Env npm_env = env;
  npm_env.emplace_back("npm_config_cache", (tmp.path() / "npm-cache").string());
  auto install = run_exe("npm", {"install", "--save-dev", "--offline", "--no-audit", "--no-fund", platform_.string(),
                                 main_.string()},
                         project, npm_env, kUnset);
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path platform_root = project / "node_modules/@murkwall/linux-x64";
  expect_stripped(platform_root / "murkwall");
  for (const char* exe : {"murkwall", "bin/seeptrap", "hooks/commit-hook.sh", "hooks/edit-hook.sh"}) {
    EXPECT_EQ(::access((platform_root / exe).c_str(), X_OK), 0) << exe;
  }
  EXPECT_TRUE(fs::exists(project / "node_modules/.bin/murkwall"));

  auto version = run_exe("npx", {"murkwall", "--version"}, project, npm_env, kUnset);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "murkwall-cli " + kVersion + "\n");
  auto usage = run_exe("npx", {"murkwall", "--tier", "fast"}, project, npm_env, kUnset);
  EXPECT_EQ(usage.status, 2) << usage.err;

  expect_init_blocks_then_passes({"npx", "murkwall"}, project, npm_env);
}
