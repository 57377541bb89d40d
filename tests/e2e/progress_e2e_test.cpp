// The status line of long commands, seen through a real pseudo-terminal (`script`), and its
// absence when standard error is not a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kExe = MURKWALL_EXE;
const std::string kErase = "\r\x1b[K";

// A repository with two gated files, one of them violating a built-in rule.
void make_project(const TempDir& dir) {
  dir.write(".murkwall/config.toml", "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n");
  dir.write("src/a.ts", "export const a = 1; // TODO: implement\n");
  dir.write("src/b.ts", "export const b = 2;\n");
  git(dir.path(), {"init", "-q"});
  git(dir.path(), {"add", "-A"});
  git(dir.path(), {"commit", "-q", "-m", "start"});
}

// Runs `command` with a pseudo-terminal as its standard output and error; returns what the
// terminal received ("\n" arrives as "\r\n").
std::string on_terminal(const fs::path& cwd, const std::string& command) {
  murkwall::util::ProcessSpec spec;
  spec.argv = {"script", "-qec", command, "/dev/null"};
  spec.cwd = cwd;
  spec.env_set = {{"TERM", "xterm"}};
  spec.env_unset = {"MURKWALL_ENGINE_ROOT"};
  auto r = murkwall::util::run_process(spec);
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  return r->out;
}

}  // namespace

TEST(ProgressE2E, BaselineShowsAndErasesItsLineOnATerminalOnly) {
  if (!murkwall::util::find_on_path("script")) GTEST_SKIP() << "script (bsdutils) not installed";
  TempDir dir;
  make_project(dir);
  const std::string tty = on_terminal(dir.path(), "'" + kExe + "' baseline --config .murkwall/config.toml");
  EXPECT_EQ(tty.rfind("\r| murkwall: scanning 2 files 0s\x1b[K", 0), 0u) << tty;
  const size_t written = tty.find("murkwall: baseline written");
  ASSERT_NE(written, std::string::npos) << tty;
  EXPECT_EQ(tty.substr(written - kErase.size(), kErase.size()), kErase) << tty;
  EXPECT_EQ(tty.find("\x1b[K", written), std::string::npos) << tty;

  fs::remove(dir.path() / ".murkwall/baseline.json");
  auto piped = run_exe(kExe, {"baseline", "--config", ".murkwall/config.toml"}, dir.path(), {{"TERM", "xterm"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, "murkwall: baseline written \xE2\x80\x94 1 entry \xE2\x86\x92 " +
                           (dir.path() / ".murkwall/baseline.json").string() + "\n");
}

TEST(ProgressE2E, AuditErasesItsLineBeforeTheReport) {
  if (!murkwall::util::find_on_path("script")) GTEST_SKIP() << "script (bsdutils) not installed";
  TempDir dir;
  make_project(dir);
  const std::string tty = on_terminal(dir.path(), "'" + kExe + "' audit --config .murkwall/config.toml");
  EXPECT_EQ(tty.rfind("\r| murkwall: audit \xE2\x80\x94 ", 0), 0u) << tty;
  const size_t report = tty.find("MURKWALL AUDIT \xE2\x80\x94 ");
  ASSERT_NE(report, std::string::npos) << tty;
  EXPECT_EQ(tty.substr(report - kErase.size(), kErase.size()), kErase) << tty;
  EXPECT_EQ(tty.find("\x1b[K", report), std::string::npos) << tty;

  auto piped = run_exe(kExe, {"audit", "--config", ".murkwall/config.toml"}, dir.path(), {{"TERM", "xterm"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.rfind("MURKWALL AUDIT \xE2\x80\x94 ", 0), 0u) << piped.out;
}
