// The status line of long commands, seen through a real pseudo-terminal (`script`), and its
// absence when standard error is not a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kExe;
const std::string kErase = "\r\x1b[K";

// A repository with two gated files, one of them violating a built-in rule.
void make_project(const TempDir& dir) {
  murkwall::testing::commit_project(dir.path(), "baseline = [\"no-stubs\"]\nexts = [\".ts\"]\n",
                                    {{"src/a.ts", "export const a = 1; // TODO: implement\n"},
                                     {"src/b.ts", "export const b = 2;\n"}});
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

// The command's result comes after the line's last erasure, and no line is drawn after it.
void expect_erased_before(const std::string& tty, const std::string& result) {
  const size_t at = tty.find(result);
  ASSERT_NE(at, std::string::npos) << tty;
  const size_t last_erase = tty.rfind(kErase);
  ASSERT_NE(last_erase, std::string::npos) << tty;
  EXPECT_LT(last_erase, at) << tty;
  EXPECT_EQ(tty.find("\x1b[K", last_erase + kErase.size()), std::string::npos) << tty;
  EXPECT_EQ(tty.find("| murkwall: ", last_erase), std::string::npos) << tty;
}

}  // namespace

TEST(ProgressE2E, BaselineShowsAndErasesItsLineOnATerminalOnly) {
  if (!murkwall::util::find_on_path("script")) GTEST_SKIP() << "script (bsdutils) not installed";
  TempDir dir;
  make_project(dir);
  const std::string tty = on_terminal(dir.path(), "'" + kExe + "' baseline --config .murkwall/config.toml");
  EXPECT_EQ(tty.rfind("\r| murkwall: scanning 2 files 0s\x1b[K", 0), 0u) << tty;
  expect_erased_before(tty, "murkwall: baseline written");
  // A gate notice printed meanwhile (here: ast-grep missing, when it is) starts on a cleared line.
  const size_t notice = tty.find("\xE2\x9A\xA0 MURKWALL: ");
  if (notice != std::string::npos) {
    EXPECT_EQ(tty.substr(notice - kErase.size(), kErase.size()), kErase) << tty;
  }

  fs::remove(dir.path() / ".murkwall/baseline.json");
  auto piped = run_exe(kExe, {"baseline", "--config", ".murkwall/config.toml"}, dir.path(), {{"TERM", "xterm"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err.find_first_of("\r\x1b"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.out, "murkwall: baseline written \xE2\x80\x94 1 entry \xE2\x86\x92 " +
                           (dir.path() / ".murkwall/baseline.json").string() + "\n");
}

TEST(ProgressE2E, AuditErasesItsLineBeforeTheReport) {
  if (!murkwall::util::find_on_path("script")) GTEST_SKIP() << "script (bsdutils) not installed";
  TempDir dir;
  make_project(dir);
  const std::string tty = on_terminal(dir.path(), "'" + kExe + "' audit --config .murkwall/config.toml");
  EXPECT_EQ(tty.rfind("\r| murkwall: audit \xE2\x80\x94 ", 0), 0u) << tty;
  expect_erased_before(tty, "MURKWALL AUDIT \xE2\x80\x94 ");

  auto piped = run_exe(kExe, {"audit", "--config", ".murkwall/config.toml"}, dir.path(), {{"TERM", "xterm"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err.find_first_of("\r\x1b"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.out.rfind("MURKWALL AUDIT \xE2\x80\x94 ", 0), 0u) << piped.out;
}
