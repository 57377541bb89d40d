// The built executable as a person, a hook or an installer would run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"

using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kExe;
// The three-byte UTF-8 sequence the executable prints between parts of its messages, kept as one
// constant so expected strings match byte for byte.
const std::string kEm = "\xE2\x80\x94";

}  // namespace

TEST(CliE2E, HelpVersionAndUsageErrors) {
  TempDir dir;
  auto help = run_exe(kExe, {}, dir.path());
  EXPECT_EQ(help.status, 0);
  // rfind with start position 0 can only match at the front, so comparing the result to 0 checks
  // that the help text starts with this header.
  EXPECT_EQ(help.out.rfind("murkwall " + kEm + " anti-murk commit gate\n\nUSAGE\n", 0), 0u);
  // The help text must end with the init example: "  murkwall init\n" is 2 + 8 + 1 + 4 + 1 = 16
  // bytes, so this compares exactly the last 16 bytes.
  EXPECT_EQ(help.out.substr(help.out.size() - 16), "  murkwall init\n");

  auto version = run_exe(kExe, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "murkwall-cli 0.1.0\n");

  // An unrecognised word is not reported as an unknown command; it is taken as a gate run that
  // lacks --config, so it gets the usage status 2 and prints nothing on standard output.
  auto unknown = run_exe(kExe, {"foo"}, dir.path());
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "murkwall: --config <path> required " + kEm + " run 'murkwall --help'\n");
  EXPECT_EQ(unknown.out, "");
}

TEST(CliE2E, ConfigurationErrorsPrintOneMessageAndExitOne) {
  TempDir dir;
  dir.write(".murkwall/config.toml", "roots = [\n");
  auto bad = run_exe(kExe, {"--staged", "--config", ".murkwall/config.toml"}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // The path in the message is absolute, resolved from the working directory. The parser's own
  // wording follows the prefix, so only the prefix is compared, and the newline count keeps the
  // message to one line.
  const std::string prefix = "murkwall: parse config " + (dir.path() / ".murkwall/config.toml").string() + ": ";
  EXPECT_EQ(bad.err.rfind(prefix, 0), 0u) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);
  EXPECT_EQ(bad.out, "");

  dir.write("legacy.mjs", "export default {}\n");
  // a.ts does not exist, yet the exit is 1 with the legacy-config message rather than a --file
  // usage error.
  auto legacy = run_exe(kExe, {"--file", "a.ts", "--config", "legacy.mjs"}, dir.path());
  EXPECT_EQ(legacy.status, 1);
  EXPECT_EQ(legacy.err, "murkwall: " + (dir.path() / "legacy.mjs").string() +
                            " is a legacy JavaScript config; the engine reads TOML.\n  Run `murkwall init` in the "
                            "repo to migrate it to .murkwall/config.toml, then remove the stale pre-commit hook "
                            "block (re-run `murkwall init` rewrites it).\n");
}

TEST(CliE2E, InstallSkillsFromTheBuildEngineRoot) {
  TempDir home;
  const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path().string()}};
  auto first = run_exe(kExe, {"install-skills"}, home.path(), env, {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "murkwall: skill murkwall-gate " + kEm + " installed\n");
  EXPECT_TRUE(fs::is_regular_file(home.path() / ".claude/skills/murkwall-gate/SKILL.md"));

  // The install is idempotent: a repeat run skips the existing skill, and only --force overwrites
  // it.
  auto again = run_exe(kExe, {"install-skills"}, home.path(), env, {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(again.out, "murkwall: skill murkwall-gate " + kEm + " skipped\n");
  auto forced = run_exe(kExe, {"install-skills", "--force"}, home.path(), env, {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(forced.out, "murkwall: skill murkwall-gate " + kEm + " updated\n");

  TempDir empty_root;
  // An engine root with no skills in it is not an error: the run exits 0 and says so.
  auto none = run_exe(kExe, {"install-skills"}, home.path(),
                      {{"HOME", home.path().string()}, {"MURKWALL_ENGINE_ROOT", empty_root.path().string()}});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "murkwall: no skills to install\n");
}

TEST(CliE2E, InstalledTreeWorksThroughASymbolicLinkOnPath) {
  TempDir prefix;
  const fs::path build_dir = fs::path(kExe).parent_path();
  auto install = murkwall::util::run_process(
      {"cmake", "--install", build_dir.string(), "--prefix", prefix.path().string()});
  ASSERT_TRUE(install.ok());
  ASSERT_TRUE(install->success()) << install->err;
  const fs::path link = prefix.path() / "bin/murkwall";
  // The installed command is a symbolic link, and the run through it must still find the skill
  // shipped beside the hooks under lib/murkwall.
  ASSERT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(fs::is_regular_file(prefix.path() / "lib/murkwall/hooks/session-start.sh"));

  TempDir home;
  auto r = run_exe(link.string(), {"install-skills"}, home.path(), {{"HOME", home.path().string()}},
                   {"MURKWALL_ENGINE_ROOT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "murkwall: skill murkwall-gate " + kEm + " installed\n");
}
