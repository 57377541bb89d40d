#include <gtest/gtest.h>

#include <sstream>

#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using namespace murkwall::cli;
using murkwall::testing::TempDir;

namespace {

struct CliRun {
  int exit_status;
  std::string out;
  std::string err;
  int status() const { return exit_status; }
};

// The command line as the entry point runs it, error texts printed.
CliRun run(Args args) {
  args.insert(args.begin(), "murkwall");
  std::ostringstream out, err;
  const murkwall::util::Environment env{"/nonexistent-home", "/nonexistent-engine",
                                       murkwall::util::default_search_path()};
  const int status = run_command_line(args, env, out, err);
  return CliRun{status, out.str(), err.str()};
}

}  // namespace

TEST(Dispatch, HelpTextHasThirtyOneLines) {
  const std::string help = kHelpText;
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 30);
  EXPECT_EQ(help.rfind("murkwall \xE2\x80\x94 anti-murk commit gate\n", 0), 0u);
  EXPECT_NE(help.back(), '\n');
}

TEST(Dispatch, HelpWinsAndVersionMustComeFirst) {
  const std::string help = std::string(kHelpText) + "\n";
  const std::vector<Args> help_cases = {
      {}, {"--help"}, {"-h"}, {"help"}, {"help", "stats"}, {"--staged", "--help", "--config", "c.toml"},
      {"init", "-h"},
  };
  for (const auto& args : help_cases) {
    const CliRun r = run(args);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
  }
  const CliRun version = run({"--version"});
  EXPECT_EQ(version.out, "murkwall-cli 0.1.0\n");
  EXPECT_EQ(version.status(), 0);
  // Not first: an unknown gate-side word that needs a configuration.
  const CliRun late = run({"x", "--version"});
  EXPECT_EQ(late.status(), 2);
  EXPECT_EQ(late.err, "murkwall: --config <path> required \xE2\x80\x94 run 'murkwall --help'\n");
}

TEST(Dispatch, UsageErrors) {
  TempDir dir;
  const std::string cfg = dir.write(".murkwall/config.toml", "").string();
  struct Case {
    Args args;
    int status;
    std::string err;
  };
  const std::string missing_cfg = "murkwall: --config <path> required \xE2\x80\x94 run 'murkwall --help'\n";
  const std::vector<Case> cases = {
      {{"foo"}, 2, missing_cfg},
      {{"--staged", "--config"}, 2, missing_cfg},
      {{"foo", "--config", cfg}, 2, "murkwall: unknown command \xE2\x80\x94 run 'murkwall --help'\n"},
      {{"--config", cfg, "--tier", "slow", "--file", "a.ts"}, 2, "murkwall: --tier must be fast|commit\n"},
      {{"--staged", "--config", cfg, "--tier", "FAST"}, 2, "murkwall: --tier must be fast|commit\n"},
      {{"--staged", "--config", cfg, "--format"}, 2, "murkwall: --format must be json|sarif\n"},
      // Malformed gate flags are reported before a missing mode.
      {{"foo", "--config", cfg, "--format", "xml"}, 2, "murkwall: --format must be json|sarif\n"},
      {{"--config", cfg, "--file"}, 2, "murkwall: --file needs a value \xE2\x80\x94 run 'murkwall --help'\n"},
      {{"audit", "--config", cfg, "--since-days", "0"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", "-3"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", "abc"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", "inf"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", "nan"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", "0x10"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit", "--config", cfg, "--since-days", " 5"}, 2, "murkwall: --since-days must be a positive number\n"},
      {{"audit"}, 2, missing_cfg},
      {{"baseline"}, 2, missing_cfg},
      {{"install-hooks"}, 2, missing_cfg},
      {{"--self-test"}, 2, missing_cfg},
  };
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status(), c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// A command's error text is printed once, with the prefix, and ends the run with status 1.
TEST(Dispatch, ErrorTextsEndWithStatusOne) {
  TempDir dir;
  const std::string missing = (dir.path() / "nope.toml").string();
  const std::string not_found = "murkwall: config not found: " + missing + "\n";
  struct Case {
    Args args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--staged", "--config", missing}, not_found},
      {{"baseline", "--config", missing}, not_found},
      {{"stats", "--config", missing}, not_found},
      {{"hook", "teardown"}, "murkwall: unknown hook \"teardown\" (edit, commit or session-start)\n"},
  };
  for (const auto& c : cases) {
    const CliRun r = run(c.args);
    EXPECT_EQ(r.status(), 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(Dispatch, FlagValue) {
  const Args args = {"murkwall", "--file", "--config", "c.toml", "--tier"};
  EXPECT_EQ(flag_value(args, "--file"), "--config");
  EXPECT_EQ(flag_value(args, "--config"), "c.toml");
  EXPECT_EQ(flag_value(args, "--tier"), std::nullopt);
  EXPECT_EQ(flag_value(args, "--nope"), std::nullopt);
  EXPECT_EQ(flag_value({"murkwall", "--x", "1", "--x", "2"}, "--x"), "1");
}

TEST(Dispatch, ErrorPrefixIsAddedOnce) {
  std::ostringstream a, b;
  print_error(a, "murkwall: already prefixed");
  print_error(b, "io: disk full");
  EXPECT_EQ(a.str(), "murkwall: already prefixed\n");
  EXPECT_EQ(b.str(), "murkwall: io: disk full\n");
}

TEST(Dispatch, SinceDaysWindow) {
  EXPECT_EQ(parse_since_days("90"), 90u);
  EXPECT_EQ(parse_since_days("1.9"), 1u);
  EXPECT_EQ(parse_since_days("1e12"), 4294967295u);
  EXPECT_EQ(parse_since_days("0.5"), 0u);
  for (const char* bad : {"0", "-3", "abc", "inf", "nan", "", "0x10", " 5", "5 "}) {
    EXPECT_EQ(parse_since_days(bad), std::nullopt) << bad;
  }
}
