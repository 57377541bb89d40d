/*
 * Tests the command-line front end: the help text layout, when help and version win, usage errors
 * that exit with status 2, command errors that exit with status 1, and the helpers flag_value,
 * print_error and parse_since_days. Most cases go through run, which calls run_command_line with a
 * home and an engine root that do not exist, so no test reads the user's real files. Output and
 * error streams are captured as strings and compared exactly. The help tests check help_text
 * against a fixed list of kept lines and against the rows help_rows reports.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/dispatch.hpp"
#include "cli/entry.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

using namespace murkwall::cli;
using murkwall::testing::TempDir;

namespace {

// Captured result of one run: the exit status and everything written to the output and error
// streams; status() only returns exit_status.
struct CliRun {
  int exit_status;
  std::string out;
  std::string err;
  int status() const { return exit_status; }
};

// The command line as the entry point runs it, error texts printed.
CliRun run(Args args) {
  // run_command_line takes argv with the program name first, as the entry point receives it, so
  // callers pass only the words after it.
  args.insert(args.begin(), "murkwall");
  std::ostringstream out, err;
  // Home and engine root are paths that do not exist, so nothing under the real home or engine is
  // found; only the search path is the real default.
  const murkwall::util::Environment env{"/nonexistent-home", "/nonexistent-engine",
                                       murkwall::util::default_search_path()};
  const int status = run_command_line(args, env, out, err);
  return CliRun{status, out.str(), err.str()};
}

}  // namespace

namespace {

// Splits on every newline and keeps empty pieces: "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a",
// ""}, and an empty string gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    // When end is npos, end - start is larger than what remains, so substr takes the rest of the
    // text as the last line.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

// The 31 lines every version of the help has kept, in their order; the rows of later commands and
// flags come among them.
TEST(Dispatch, HelpKeepsItsLinesInOrderAmongTheNewRows) {
  const std::vector<std::string> kept = {
      "murkwall \xE2\x80\x94 anti-murk commit gate",
      "",
      "USAGE",
      "  murkwall <command> [flags]",
      "",
      "  Gate commands need --config <path> (path to a murkwall config .toml).",
      "  init, stats, install-skills, agent-hooks and --help do not.",
      "",
      "COMMANDS",
      "  --staged --config <path> [--tier fast|commit]   gate staged files (the pre-commit path)",
      "  --file <path> --config <path> [--tier fast|commit]   gate a single file",
      "  --self-test --config <path>                    run the rule engine self-test",
      "  stats [--by D] [--since <iso>] [--json] [--config <path>]",
      "                                           show blocked-incident stats; default",
      "                                           prints a rule+model+project dashboard.",
      "                                           --by rule|model|project|severity|engine|category",
      "                                           narrows to one dimension.",
      "  baseline --config <path> [--update|--prune]   manage the ratchet baseline.json",
      "  audit --config <path> [--since-days N] [--json]   audit suppressions/baseline drift",
      "  init [dir]                               scaffold a murkwall config (default: cwd)",
      "  install-hooks --config <path>                    install the git pre-commit hook",
      "  install-skills [--force]                 install bundled agent skills",
      "  agent-hooks [status|install|reinstall|remove] [--agent <id>]",
      "                                           manage per-agent edit/commit hooks",
      "  --help, -h                               show this help",
      "",
      "EXAMPLES",
      "  murkwall stats                           # dashboard: by rule, model, project",
      "  murkwall stats --by model --json         # one dimension as JSON",
      "  murkwall --staged --config .murkwall/config.toml",
      "  murkwall init",
  };
  // Guards the list itself, so an edit that adds or drops a kept line fails here instead of
  // quietly loosening the order check below.
  ASSERT_EQ(kept.size(), 31u);
  const std::string& help = help_text();
  // help_text has no trailing newline; the precedence test expects the printed help to be this
  // text plus one newline.
  EXPECT_NE(help.back(), '\n');
  const std::vector<std::string> lines = lines_of(help);
  // Subsequence match: at only moves forward, so each kept line must come after the one before it,
  // with any other lines allowed in between.
  size_t at = 0;
  for (const std::string& line : kept) {
    while (at < lines.size() && lines[at] != line) ++at;
    ASSERT_LT(at, lines.size()) << "missing or out of order: \"" << line << "\"\n" << help;
    ++at;
  }
  // The head and the examples stand as they are; only command rows come in between.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
            std::vector<std::string>(kept.begin(), kept.begin() + 10));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 6, lines.end()),
            std::vector<std::string>(kept.end() - 6, kept.end()));
}

TEST(Dispatch, HelpShowsEveryCommandRow) {
  const std::string& help = help_text();
  const std::vector<HelpRow> rows = help_rows();
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const HelpRow& row = rows[i];
    SCOPED_TRACE(std::string(row.usage));
    if (i > 0) {
      // Ranks must strictly increase, so help_rows comes back sorted and no two rows share a rank.
      EXPECT_LT(rows[i - 1].rank, row.rank);
    }
    // A usage followed by a newline marks a row whose description starts on the next line (column
    // kHelpNextLine); otherwise a space follows. The leading newline and two spaces tie the match
    // to the start of an indented line.
    const size_t usage_at = help.find("\n  " + std::string(row.usage) + (row.column == kHelpNextLine ? "\n" : " "));
    ASSERT_NE(usage_at, std::string::npos);
    size_t at = usage_at;
    // Each description line is searched from where the previous one was found, so a row's
    // description lines must follow its usage in order.
    for (const std::string& line : lines_of(std::string(row.description))) {
      at = help.find(line, at);
      EXPECT_NE(at, std::string::npos) << line;
    }
  }
  // Every command and flag that exists has its row: the gate modes with their flags, the hook
  // command and the version.
  for (const char* usage : {"--range <base>..<head> --config <path> [--tier fast|commit] [--format json|sarif]",
                            "hook edit|commit|session-start", "--version"}) {
    EXPECT_NE(help.find("\n  " + std::string(usage)), std::string::npos) << usage;
  }
  const std::vector<std::string> lines = lines_of(help);
  // 31 kept lines plus exactly 6 more, so no line outside these checks can slip into the help.
  EXPECT_EQ(lines.size(), 31u + 6u);
  // Returns the line right after the given one; the given line is expected to be present in lines.
  const auto after = [&](const std::string& line) {
    return std::string(std::find(lines.begin(), lines.end(), line)[1]);
  };
  EXPECT_EQ(after("  --file <path> --config <path> [--tier fast|commit]   gate a single file"),
            "  --range <base>..<head> --config <path> [--tier fast|commit] [--format json|sarif]");
  EXPECT_EQ(after("  --help, -h                               show this help"),
            "  --version                                print the version");
}

// Help goes to the output stream with status 0 and an empty error stream whenever it is asked for,
// even after a gate flag, while --version counts only as the first word.
TEST(Dispatch, HelpWinsAndVersionMustComeFirst) {
  const std::string help = help_text() + "\n";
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
  // An empty config file that exists, so cases passing --config fail on their flags or mode and
  // not on a missing path.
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
    // c.args[0] labels the failing case in the message.
    EXPECT_EQ(r.status(), c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// A command's error text is printed once, with the prefix, and ends the run with status 1.
TEST(Dispatch, ErrorTextsEndWithStatusOne) {
  TempDir dir;
  // A path inside a fresh temporary directory that is never created, so each command that loads it
  // fails with the not-found text.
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
  // flag_value returns the word right after the first occurrence of the flag, even one that looks
  // like a flag, and nullopt when the flag is last or absent.
  EXPECT_EQ(flag_value(args, "--file"), "--config");
  EXPECT_EQ(flag_value(args, "--config"), "c.toml");
  EXPECT_EQ(flag_value(args, "--tier"), std::nullopt);
  EXPECT_EQ(flag_value(args, "--nope"), std::nullopt);
  EXPECT_EQ(flag_value({"murkwall", "--x", "1", "--x", "2"}, "--x"), "1");
}

TEST(Dispatch, ErrorPrefixIsAddedOnce) {
  std::ostringstream a, b;
  // print_error adds the program prefix only when the text does not already start with it, and
  // always ends the line.
  print_error(a, "murkwall: already prefixed");
  print_error(b, "io: disk full");
  EXPECT_EQ(a.str(), "murkwall: already prefixed\n");
  EXPECT_EQ(b.str(), "murkwall: io: disk full\n");
}

TEST(Dispatch, SinceDaysWindow) {
  // Decimal text is accepted and fractions are cut toward zero (1.9 gives 1), large values stop at
  // the 32-bit maximum (1e12 gives 4294967295), and 0.5 gives 0 even though the literal 0 is
  // rejected.
  EXPECT_EQ(parse_since_days("90"), 90u);
  EXPECT_EQ(parse_since_days("1.9"), 1u);
  EXPECT_EQ(parse_since_days("1e12"), 4294967295u);
  EXPECT_EQ(parse_since_days("0.5"), 0u);
  // Zero, negative, non-numeric, inf, nan, empty, hexadecimal and space-padded text all give
  // nullopt.
  for (const char* bad : {"0", "-3", "abc", "inf", "nan", "", "0x10", " 5", "5 "}) {
    EXPECT_EQ(parse_since_days(bad), std::nullopt) << bad;
  }
}
