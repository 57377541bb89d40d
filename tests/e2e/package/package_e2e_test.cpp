// The installed forms of murkwall: `cmake --install` and the Debian package that CPack builds,
// unpacked into a temporary root and used from there the way a person who installed it would.
// Own test executable with the ctest label "package": building the package takes a while, and
// `ctest -LE package` leaves it out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kExe = MURKWALL_EXE;
const fs::path kBuildDir = fs::path(kExe).parent_path();
const fs::path kSource = MURKWALL_SOURCE_DIR;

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

// The package, built once for the suite from the tested build directory (no second build runs).
class PackageE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::make_unique<TempDir>();
    auto built = murkwall::util::run_process(
        {"bash", (kSource / "scripts/package.sh").string(), "--no-build", kBuildDir.string(), out_->path().string()});
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE(built->success()) << built->out << built->err;
    const std::string last = built->out.substr(0, built->out.find_last_not_of('\n') + 1);
    deb_ = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
  }
  static void TearDownTestSuite() { out_.reset(); }

  static std::unique_ptr<TempDir> out_;
  static fs::path deb_;
};
std::unique_ptr<TempDir> PackageE2E::out_;
fs::path PackageE2E::deb_;

}  // namespace

TEST(InstallE2E, PlainInstallStripsAndKeepsTheLayout) {
  TempDir prefix;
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
  // The build's own executable keeps its debug information: only the installed copy is stripped.
  auto build_sections = run({"readelf", "-S", "--wide", kExe});
  EXPECT_NE(build_sections.out.find(".debug_info"), std::string::npos);
}

TEST_F(PackageE2E, ControlFileNamesThePackageAndItsDependencies) {
  ASSERT_FALSE(deb_.empty());
  EXPECT_EQ(deb_.parent_path(), out_->path());
  EXPECT_EQ(deb_.filename().string().rfind("murkwall_0.1.0_", 0), 0u) << deb_;
  auto info = run({"dpkg-deb", "-I", deb_.string()});
  ASSERT_TRUE(info.success()) << info.err;
  EXPECT_NE(info.out.find(" Package: murkwall\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Version: 0.1.0\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Maintainer: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Description: anti-murk commit gate\n"), std::string::npos) << info.out;
  const size_t depends = info.out.find(" Depends: ");
  ASSERT_NE(depends, std::string::npos) << info.out;
  const std::string line = info.out.substr(depends, info.out.find('\n', depends) - depends);
  EXPECT_NE(line.find("git"), std::string::npos) << line;
  EXPECT_NE(line.find("libc6"), std::string::npos) << line;
}

TEST_F(PackageE2E, UnpackedPackageWorksAsInstalled) {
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

  const std::vector<std::string> unset = {"MURKWALL_ENGINE_ROOT", "MURKWALL_BIN"};
  auto version = run_exe(link.string(), {"--version"}, tmp.path(), {}, unset);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "murkwall-cli 0.1.0\n");

  // The self-test proves the unpacked engine root: fixtures, AST rules (with the pinned ast-grep)
  // and the checker parsers' recorded outputs all come from under usr/lib/murkwall.
  const fs::path sample = tmp.path() / "sample";
  fs::create_directories(sample / "src");
  fs::copy(kSource / "examples/sample-project/.murkwall", sample / ".murkwall", fs::copy_options::recursive);
  git(sample, {"init", "-q"});
  const std::string tools_path = (kSource / "tests/e2e/tools/node_modules/.bin").string() + ":" + std::getenv("PATH");
  auto self_test = run_exe(link.string(), {"--self-test", "--config", ".murkwall/config.toml"}, sample,
                           {{"PATH", tools_path}}, unset);
  EXPECT_EQ(self_test.status, 0) << self_test.err;
  EXPECT_NE(self_test.err.find("OK ast-grep canary ("), std::string::npos) << self_test.err;
  EXPECT_NE(self_test.err.find("OK parser tsc\n"), std::string::npos) << self_test.err;
  EXPECT_EQ(self_test.err.find("FAIL"), std::string::npos) << self_test.err;

  // `init` installs the git hook; the hook finds the unpacked executable on PATH.
  const fs::path project = tmp.path() / "app";
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  tmp.write("app/src/index.ts", "export const one = 1;\n");
  git(project, {"init", "-q"});
  const std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home.string()},
      {"PATH", (root / "usr/bin").string() + ":" + std::getenv("PATH")},
      {"GIT_AUTHOR_NAME", "T"},
      {"GIT_AUTHOR_EMAIL", "t@x"},
      {"GIT_COMMITTER_NAME", "T"},
      {"GIT_COMMITTER_EMAIL", "t@x"}};
  auto init = run_exe(link.string(), {"init"}, project, env, unset);
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_NE(init.out.find("pre-commit hook: created\n"), std::string::npos) << init.out;

  tmp.write("app/src/index.ts", "export const one = 1; // TODO: implement\n");
  git(project, {"add", "-A"});
  auto blocked = run_exe("git", {"commit", "-m", "stub"}, project, env, unset);
  EXPECT_NE(blocked.status, 0);
  EXPECT_NE(blocked.err.find("no-stubs-placeholder"), std::string::npos) << blocked.err;

  tmp.write("app/src/index.ts", "export const one = 1;\n");
  git(project, {"add", "-A"});
  auto passing = run_exe("git", {"commit", "-q", "-m", "clean"}, project, env, unset);
  EXPECT_EQ(passing.status, 0) << passing.err;
  EXPECT_EQ(git(project, {"rev-list", "--count", "HEAD"}), "1\n");
}
