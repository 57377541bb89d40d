/*
 * Tests how the process finds its engine root and reads its environment, how child processes
 * receive extra git settings, and how bundled skills are copied into a destination directory.
 * engine_root_for_executable starts at the executable's real location and takes the nearest
 * directory that holds a regular file hooks/session-start.sh, or else the executable's own
 * directory. discover_engine_root and process_environment are checked by setting variables through
 * ScopedEnv, which puts them back at the end of its scope. The skill tests build source trees in a
 * TempDir and compare the status word install_skills reports for each skill.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "install/skills.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/environment.hpp"
#include "util/process.hpp"

using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;
using murkwall::util::engine_root_for_executable;
namespace fs = std::filesystem;

TEST(EngineRoot, NearestAncestorWithTheMarkerWins) {
  TempDir dir;
  const auto exe = dir.write("tool/bin/murkwall", "");
  // With no marker anywhere, the directory holding the executable is the root; a marker in tool
  // then wins, and a closer marker beside the executable takes over again.
  EXPECT_EQ(engine_root_for_executable(exe), dir.path() / "tool/bin");  // no marker anywhere

  dir.write("tool/hooks/session-start.sh", "");
  EXPECT_EQ(engine_root_for_executable(exe), dir.path() / "tool");

  dir.write("tool/bin/hooks/session-start.sh", "");
  EXPECT_EQ(engine_root_for_executable(exe), dir.path() / "tool/bin");
}

TEST(EngineRoot, DirectoryNamedLikeTheMarkerDoesNotCount) {
  TempDir dir;
  const auto exe = dir.write("tool/bin/murkwall", "");
  // A directory at the marker's path is passed over, so only a file marks a root.
  fs::create_directories(dir.path() / "tool/hooks/session-start.sh");
  EXPECT_EQ(engine_root_for_executable(exe), dir.path() / "tool/bin");
}

TEST(EngineRoot, SymbolicLinkToTheExecutableIsResolved) {
  TempDir dir;
  const auto exe = dir.write("opt/tool/murkwall", "");
  dir.write("opt/tool/hooks/session-start.sh", "");
  fs::create_directories(dir.path() / "bin");
  // bin has no marker; the root is found from the link's target under opt/tool, so the link is
  // resolved before the search.
  fs::create_symlink(exe, dir.path() / "bin/murkwall");
  EXPECT_EQ(engine_root_for_executable(dir.path() / "bin/murkwall"), dir.path() / "opt/tool");
}

// The entry point's reading of the process environment: the one place the variables are read.
TEST(EngineRoot, EnvironmentVariableIsTakenAsItStands) {
  {
    ScopedEnv set("MURKWALL_ENGINE_ROOT", std::string("/opt/engine"));
    // A set variable is used as given, with no check that the path exists, and process_environment
    // reports the same value.
    EXPECT_EQ(murkwall::util::discover_engine_root(), fs::path("/opt/engine"));
    EXPECT_EQ(murkwall::util::process_environment().engine_root, fs::path("/opt/engine"));
  }
  {
    ScopedEnv empty("MURKWALL_ENGINE_ROOT", std::string());
    // An empty variable still counts as set: it gives an empty path and no fallback to discovery.
    EXPECT_EQ(murkwall::util::discover_engine_root(), fs::path(""));
  }
  ScopedEnv unset("MURKWALL_ENGINE_ROOT", std::nullopt);
  // Unset, discovery falls back to the test binary's own location, read through /proc/self/exe.
  EXPECT_EQ(murkwall::util::discover_engine_root(), engine_root_for_executable(fs::read_symlink("/proc/self/exe")));
}

TEST(ProcessEnvironment, HomeIsTakenAsItStandsAndSlashWhenUnset) {
  {
    ScopedEnv home("HOME", std::string("/home/someone"));
    EXPECT_EQ(murkwall::util::process_environment().home, fs::path("/home/someone"));
  }
  {
    ScopedEnv home("HOME", std::string());
    EXPECT_EQ(murkwall::util::process_environment().home, fs::path(""));
  }
  ScopedEnv home("HOME", std::nullopt);
  // HOME is taken verbatim, empty included; home becomes / only when HOME is unset.
  EXPECT_EQ(murkwall::util::process_environment().home, fs::path("/"));
}

TEST(ProcessEnvironment, TheRecordCarriesTheVariablesCommandsNeed) {
  ScopedEnv model("MURKWALL_MODEL", std::string("m-1"));
  ScopedEnv reason("MURKWALL_ALLOW_DIFF_SHAPE", std::string("one big move"));
  ScopedEnv no_dir("GIT_DIR", std::nullopt);
  ScopedEnv no_tree("GIT_WORK_TREE", std::nullopt);
  ScopedEnv no_ceiling("GIT_CEILING_DIRECTORIES", std::nullopt);
  ScopedEnv no_across("GIT_DISCOVERY_ACROSS_FILESYSTEM", std::nullopt);
  const murkwall::util::Environment env = murkwall::util::process_environment();
  EXPECT_EQ(env.model, "m-1");
  EXPECT_EQ(env.allow_diff_shape, "one big move");
  // model and allow_diff_shape are copied from their variables; with all four git variables unset,
  // the search counts as not moved.
  EXPECT_FALSE(env.git_search_moved);
  // Any one of git's variables that move its search for the repository, even empty.
  for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"}) {
    // Each variable alone, even set to empty text, is enough to mark git's repository search as
    // moved.
    ScopedEnv moved(name, std::string());
    EXPECT_TRUE(murkwall::util::process_environment().git_search_moved) << name;
  }
}

// git settings given to a child come after those the caller's environment already passes to git
// the same way, which stay as they are.
TEST(ProcessGitConfig, NumberedAfterTheInheritedSettings) {
  struct Case {
    std::optional<std::string> inherited;
    std::string count;
    std::string index;
  };
  const Case cases[] = {
      {std::nullopt, "1", "0"},
      {"1", "2", "1"},
      {"not a number", "1", "0"},
      {"", "1", "0"},
  };
  // GIT_CONFIG_KEY_0 is set in every case but counts as inherited only when GIT_CONFIG_COUNT says
  // so: with count "1" the new setting goes to index 1 and the count becomes 2, otherwise it takes
  // index 0 and the count is 1.
  ScopedEnv key("GIT_CONFIG_KEY_0", std::string("safe.directory"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inherited.value_or("(unset)"));
    ScopedEnv count("GIT_CONFIG_COUNT", c.inherited);
    murkwall::util::ProcessSpec spec;
    // The child is env, which prints its environment, so the variables handed to it can be read
    // from the output.
    spec.argv = {"env"};
    spec.git_config = {{"core.quotePath", "false"}};
    const auto run = murkwall::util::run_process(spec);
    ASSERT_TRUE(run.ok() && run->success());
    // A leading newline lets every variable, the first included, be matched as a whole line.
    const std::string out = "\n" + run->out;
    EXPECT_NE(out.find("\nGIT_CONFIG_COUNT=" + c.count + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nGIT_CONFIG_KEY_" + c.index + "=core.quotePath\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nGIT_CONFIG_VALUE_" + c.index + "=false\n"), std::string::npos) << out;
    if (c.index != "0") {
      EXPECT_NE(out.find("\nGIT_CONFIG_KEY_0=safe.directory\n"), std::string::npos) << out;
    }
  }
}

namespace {

// Pairs each skill name with its status word and sorts them, so the checks do not depend on the
// order install_skills reports in.
std::vector<std::pair<std::string, std::string>> summary(const std::vector<murkwall::install::SkillResult>& rs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rs) out.emplace_back(r.name, murkwall::install::skill_status_word(r.status));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Only subdirectories of the source become skills: a loose file and a symlinked directory are
// skipped, while an empty directory is installed. A second run without force skips every skill; a
// forced run updates existing skills, keeps files found only at the destination, and installs new
// ones.
TEST(InstallSkills, InstallsSkipsAndUpdates) {
  TempDir dir;
  const auto src = dir.path() / "skills";
  dir.write("skills/a/SKILL.md", "a1");
  dir.write("skills/b/nested/deep.md", "b");
  fs::create_directories(src / "empty");
  dir.write("skills/README.md", "stray file");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", src / "linked");
  const auto dest = dir.path() / "home/.claude/skills";

  using V = std::vector<std::pair<std::string, std::string>>;
  auto first = murkwall::install::install_skills(src, dest, false);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(summary(*first), (V{{"a", "installed"}, {"b", "installed"}, {"empty", "installed"}}));
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
  EXPECT_TRUE(fs::is_regular_file(dest / "b/nested/deep.md"));
  EXPECT_FALSE(fs::exists(dest / "README.md"));
  EXPECT_FALSE(fs::exists(dest / "linked"));

  auto second = murkwall::install::install_skills(src, dest, false);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(summary(*second), (V{{"a", "skipped"}, {"b", "skipped"}, {"empty", "skipped"}}));

  dir.write("skills/a/SKILL.md", "a2");
  // A file that exists only at the destination, to show that a forced update leaves it in place.
  dir.write("home/.claude/skills/a/local-only.md", "mine");
  dir.write("skills/c/SKILL.md", "c");
  auto forced = murkwall::install::install_skills(src, dest, true);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(summary(*forced), (V{{"a", "updated"}, {"b", "updated"}, {"c", "installed"}, {"empty", "updated"}}));
  std::ifstream in(dest / "a/SKILL.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a2");
  EXPECT_TRUE(fs::exists(dest / "a/local-only.md"));
}

TEST(InstallSkills, MissingSourceIsNoSkillsAndErrorsAreReported) {
  TempDir dir;
  // A source directory that does not exist is no error and yields no results.
  auto none = murkwall::install::install_skills(dir.path() / "nope", dir.path() / "dest", false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  dir.write("skills/a/x.md", "x");
  dir.write("blocker", "a file where the destination directory should be");
  // A regular file where the destination directory must be makes creating the first skill
  // directory fail, and that failure is the result.
  auto failed = murkwall::install::install_skills(dir.path() / "skills", dir.path() / "blocker", false);
  ASSERT_FALSE(failed.ok());
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix; the system's error text
  // after it is not fixed.
  EXPECT_EQ(failed.error().rfind("io: mkdir " + (dir.path() / "blocker/a").string() + ": ", 0), 0u) << failed.error();
}
