// Failing closed, staying inside the project, staying bounded: the pieces that make a broken checker
// visible, refuse state files that lead elsewhere, cap what is read, and show outside text escaped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "checkers/health.hpp"
#include "checkers/shared.hpp"
#include "checkers/toolkit.hpp"
#include "enumerate/file_set.hpp"
#include "gate/machine_report.hpp"
#include "gate/report.hpp"
#include "regex_engine/pattern.hpp"
#include "scan/file_scanner.hpp"
#include "scan/regex_scan.hpp"
#include "stats/record.hpp"
#include "support/gate_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"
#include "util/tool.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using murkwall::testing::TempDir;
namespace util = murkwall::util;
namespace checkers = murkwall::checkers;
using murkwall::config::ProjectConfig;
using murkwall::finding::Violation;

namespace {

// A minimal project at root: config directory .murkwall, one source root src, .ts files only, and
// an empty checker table that tests replace as needed.
ProjectConfig project_at(const fs::path& root) {
  ProjectConfig config;
  config.repo_root = root;
  config.config_dir = root / ".murkwall";
  config.roots = {"src"};
  config.exts = {".ts"};
  config.checkers = std::make_shared<const json>(json::object());
  return config;
}

Violation violation(std::string file, std::string snippet, std::string engine = "regex") {
  Violation v;
  v.rule_id = "r";
  v.severity = "high";
  v.file = std::move(file);
  v.snippet = std::move(snippet);
  v.resolution = "fix";
  v.engine = std::move(engine);
  v.line = 1;
  return v;
}

}  // namespace

// ---- 1. A broken checker is never a silent pass

TEST(FailClosed, NonZeroExitWithoutFindingIsAnInfrastructureFailure) {
  struct Case {
    const char* script;
    size_t findings;
    std::optional<std::string> note;
  };
  // silent_exit_note flags a nonzero exit with no findings, quoting the tool's output or saying it
  // printed nothing; exit 0 and a nonzero exit with findings get no note, and so does a death by
  // signal.
  const std::vector<Case> cases = {
      {"exit 0", 0, std::nullopt},
      {"echo found; exit 2", 1, std::nullopt},  // a tool signalling findings through its status
      {"exit 1", 0, "t failed: exit status 1 with no finding \u2014 it printed nothing"},
      {"echo \"Error: Cannot find module 'typescript/lib/tsc.js'\" >&2; exit 1", 0,
       "t failed: exit status 1 with no finding \u2014 tool said: Error: Cannot find module 'typescript/lib/tsc.js'"},
      {"printf 'src/a.ts:1:1 - error TS2322: x\\n'; exit 2", 0,
       "t failed: exit status 2 with no finding \u2014 tool said: src/a.ts:1:1 - error TS2322: x"},
      {"kill -KILL $$", 0, std::nullopt},  // has its own "killed by signal" note
  };
  for (const Case& c : cases) {
    // Each script runs under /bin/sh -c, so its exit status and streams are real.
    const auto run = util::run_tool("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(run.ok()) << c.script;
    const auto note = checkers::silent_exit_note("t", *run, c.findings);
    EXPECT_EQ(note, c.note) << c.script;
  }
}

// A fake tsc prints an error and exits 1. Each staged run reports the failure, the second run also
// reports CHECKER OFF for two failures in a row, and the health file never gets a lastOk entry for
// tsc.
TEST(FailClosed, TscThatExitsNonZeroWithUnreadableOutputFailsAndCountsTowardsCheckerOff) {
  TempDir dir;
  dir.write("tsconfig.json", "{}\n");
  const fs::path tsc = dir.write("node_modules/.bin/tsc", "#!/bin/sh\necho 'node: Error: Cannot find module' >&2\nexit 1\n");
  // The script has to be executable to be run as the tool.
  fs::permissions(tsc, fs::perms(0755));
  ProjectConfig config = project_at(dir.path());
  config.checkers = std::make_shared<const json>(json{{"tsc", json{{"incremental", false}}}});
  std::vector<std::string> notices;
  // Only the second run's notices are kept, since the CHECKER OFF notice shows up once two failing
  // runs have been recorded.
  for (int run = 1; run <= 2; ++run) {
    notices = checkers::run_checker_stage_with({checkers::checker_table()[0]}, {murkwall::enumerate::GateModeKind::Staged, std::vector<std::string>{"src/a.ts"}},
                                               config)
                  .notices;
  }
  ASSERT_EQ(notices.size(), 2u) << ::testing::PrintToString(notices);
  EXPECT_EQ(notices[0], "tsc: tsc(tsconfig.json) failed: exit status 1 with no finding \u2014 tool said: node: Error: "
                        "Cannot find module");
  EXPECT_EQ(notices[1], "CHECKER OFF: tsc infra-failed 2 consecutive commit runs \u2014 its checks are NOT gating "
                        "(fail-open). Last error: tsc(tsconfig.json) failed: exit status 1 with no finding \u2014 tool "
                        "said: node: Error: Cannot find module");
  const json health = json::parse(*util::read_file(dir.path() / ".murkwall/cache/checker-health.json"));
  EXPECT_FALSE(health["checkers"]["tsc"].contains("lastOk"));
}

// One checker always fails and one always succeeds. With block_on_checker_failure on, Staged and
// Range runs turn the failure into one critical checker-infra-failure finding; Full and File runs,
// and every run with the option off, give none, and the healthy checker adds nothing.
TEST(FailClosed, BlockOnCheckerFailureTurnsFailuresIntoBlockingFindingsInCommitRunsOnly) {
  TempDir dir;
  ProjectConfig config = project_at(dir.path());
  config.checkers = std::make_shared<const json>(json{{"broken", true}, {"fine", true}});
  const std::vector<checkers::CheckerSpec> table = {
      {"broken", [](const ProjectConfig&, const checkers::CheckerOptions&) { return checkers::DetectOutcome{true, {}}; },
       [](const ProjectConfig&, const checkers::CheckerOptions&, const checkers::CheckerContext&) {
         return checkers::failed_output("broken killed by signal 11 (SIGSEGV)");
       }},
      {"fine", [](const ProjectConfig&, const checkers::CheckerOptions&) { return checkers::DetectOutcome{true, {}}; },
       [](const ProjectConfig&, const checkers::CheckerOptions&, const checkers::CheckerContext&) {
         return checkers::CheckerOutput{};
       }},
  };
  struct Case {
    bool block;
    murkwall::enumerate::GateModeKind mode;
    size_t findings;
  };
  using murkwall::enumerate::GateModeKind;
  for (const Case& c : {Case{false, GateModeKind::Staged, 0}, Case{true, GateModeKind::Staged, 1},
                        Case{true, GateModeKind::Range, 1}, Case{true, GateModeKind::Full, 0},
                        Case{true, GateModeKind::File, 0}}) {
    config.block_on_checker_failure = c.block;
    const auto out = checkers::run_checker_stage_with(table, {c.mode, std::nullopt}, config);
    // The mode is cast to int only to print it in the message.
    ASSERT_EQ(out.violations.size(), c.findings) << c.block << " " << static_cast<int>(c.mode);
    if (c.findings == 0) continue;
    const Violation& v = out.violations[0];
    EXPECT_EQ(v.rule_id, "checker-infra-failure");
    EXPECT_EQ(v.severity, "critical");
    EXPECT_EQ(v.engine, "checker:broken");
    // The finding carries the config directory's name as its file, because a failed checker has no
    // source file of its own.
    EXPECT_EQ(v.file, ".murkwall");
    EXPECT_EQ(v.snippet, "broken did not run: broken killed by signal 11 (SIGSEGV)");
  }
}

// Rule stuck's nested repetition hits the engine's match limit on a line of 25 'a's, so those
// lines count as no match. The notice names the rule once, with src/b.ts, the first file in the
// given list to hit the limit, though a.ts hits it twice.
TEST(FailClosed, ARuleThatReachesTheMatchLimitIsNamedOncePerRun) {
  TempDir dir;
  dir.write("src/a.ts", std::string(25, 'a') + "\n" + std::string(25, 'a') + "\n");
  dir.write("src/b.ts", std::string(25, 'a') + "\n");
  dir.write("src/c.ts", "fine\n");
  const std::vector<murkwall::rules::Pattern> rules = {murkwall::testing::rule("stuck", "(.*a){20}"),
                                                       murkwall::testing::rule("plain", "fine")};
  const murkwall::enumerate::GateMode full{murkwall::enumerate::GateModeKind::Full, {}};
  std::vector<std::string> notices;
  const auto found =
      murkwall::scan::scan_regex_rules(rules, {"src/c.ts", "src/b.ts", "src/a.ts"}, full, dir.path(), nullptr, &notices);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rule_id, "plain");
  EXPECT_EQ(notices, std::vector<std::string>{murkwall::scan::match_limit_notice("stuck", "src/b.ts")});
  EXPECT_EQ(notices[0], "rule stuck hit the regex engine's match limit in src/b.ts \u2014 those lines count as no "
                        "match; simplify the pattern");

  // search signals the limit through the failed out-parameter, apart from its false return; an
  // ordinary miss leaves failed false.
  bool failed = false;
  const auto re = murkwall::regex_engine::Regex::compile("(.*a){20}");
  ASSERT_TRUE(re.ok());
  EXPECT_FALSE((*re)->search(std::string(25, 'a'), 0, failed));
  EXPECT_TRUE(failed);
  failed = false;
  EXPECT_FALSE((*re)->search("bbb", 0, failed));
  EXPECT_FALSE(failed) << "an ordinary miss is no failure";
}

// ---- 2. Nothing outside the project through a link or a path

TEST(FailClosed, StateFilesThatAreLinksAreRefusedNotFollowed) {
  TempDir dir;
  TempDir outside;
  const fs::path target = outside.path() / "victim";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Each case puts a link at the log path, pointing to an existing file, to a name that does not
  // exist, or to a directory; append_json_line refuses all three with the same error.
  const std::vector<Case> cases = {
      {"link to a file", [&](const fs::path& p) { outside.write("victim", "keep\n"); fs::create_symlink(target, p); }},
      {"dangling link", [&](const fs::path& p) { fs::remove(target); fs::create_symlink(target, p); }},
      {"link to a directory", [&](const fs::path& p) { fs::create_symlink(outside.path(), p); }},
  };
  for (const Case& c : cases) {
    const fs::path log = dir.path() / (std::string(c.name) + ".jsonl");
    c.make(log);
    const auto appended = murkwall::stats::append_json_line(log, json{{"rule", "r"}});
    ASSERT_FALSE(appended.ok()) << c.name;
    EXPECT_EQ(appended.error(), "not a regular file (a symbolic link)") << c.name;
  }
  // Following the dangling link would have created the victim file.
  EXPECT_FALSE(fs::exists(target)) << "the dangling link's target was not created";

  // The cache directory as a link: the health file, its lock and .gitignore are not written there.
  ProjectConfig config = project_at(dir.path());
  fs::create_directories(config.config_dir);
  fs::create_symlink(outside.path(), config.config_dir / "cache");
  // cache_dir refuses the linked directory, and update_health then records nothing and returns
  // that refusal as its single note.
  const auto cache = checkers::cache_dir(config);
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error(), util::path_text(config.config_dir / "cache") + " is a symbolic link");
  const auto notes = checkers::update_health(config, {{"tsc", 1.0, "tsc failed: x", true}});
  EXPECT_EQ(notes, std::vector<std::string>{"checker health not recorded: " + cache.error()});
  EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
}

TEST(FailClosed, AFailedAppendLeavesNoPartialLineOrEmptyFile) {
  // A file-size limit plays the full disk: SIGXFSZ ignored, a write past it is cut short or fails.
  TempDir dir;
  const fs::path log = dir.path() / "stats.jsonl";
  const fs::path made = dir.path() / "new.jsonl";
  const std::string line(60, 'x');
  // One 61-byte line is in place before the size limit is set.
  ASSERT_TRUE(util::append_file(log, line + "\n").ok());
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = old;
  tight.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const auto cut_short = util::append_file(log, line + "\n");  // 39 of 61 bytes fit
  // A limit of 0 lets no byte be written, so the append to a file that does not yet exist fails at
  // once.
  tight.rlim_cur = 0;
  ::setrlimit(RLIMIT_FSIZE, &tight);
  const auto nothing_fits = util::append_file(made, line + "\n");
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(cut_short.ok());
  EXPECT_FALSE(nothing_fits.ok());
  EXPECT_EQ(*util::read_file(log), line + "\n") << "the partial line was taken back";
  EXPECT_FALSE(fs::exists(made)) << "no empty log left behind";
}

TEST(FailClosed, FileArgumentsThatLeadOutsideTheRepositoryAreNoFilesOfIt) {
  TempDir dir;
  TempDir outside;
  const fs::path repo = dir.path() / "repo";
  dir.write("repo/src/a.ts", "x\n");
  dir.write("x.ts", "secret\n");
  outside.write("y.ts", "secret\n");
  // link.ts sits inside the repository but points outside it; inner.ts points to a file inside.
  fs::create_symlink(outside.path() / "y.ts", repo / "src/link.ts");
  fs::create_symlink(repo / "src/a.ts", repo / "src/inner.ts");
  const ProjectConfig config = project_at(repo);
  struct Case {
    std::string arg;
    std::optional<std::string> resolved;
  };
  // Paths are kept as written, dot-dot segments included, when they end inside the repository;
  // paths that climb out, absolute paths outside it, and links to outside targets all get the same
  // error.
  const std::vector<Case> cases = {
      {"src/a.ts", "src/a.ts"},
      {"src/../src/a.ts", "src/../src/a.ts"},
      {"src/inner.ts", "src/inner.ts"},  // a link that stays inside
      {"src/../../x.ts", std::nullopt},
      {"../x.ts", std::nullopt},
      {"src/link.ts", std::nullopt},
      {(dir.path() / "x.ts").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto resolved = murkwall::enumerate::resolve_file_argument(c.arg, config);
    if (c.resolved) {
      ASSERT_TRUE(resolved.ok()) << c.arg << ": " << resolved.error();
      EXPECT_EQ(*resolved, *c.resolved);
    } else {
      ASSERT_FALSE(resolved.ok()) << c.arg;
      EXPECT_EQ(resolved.error(), "murkwall: --file " + c.arg + ": no such file in the repository");
    }
    const murkwall::enumerate::GateMode mode{murkwall::enumerate::GateModeKind::File, {c.arg}};
    // build_file_set yields exactly one file for each accepted argument and none for a rejected
    // one.
    EXPECT_EQ(murkwall::enumerate::build_file_set(mode, config).size(), c.resolved ? 1u : 0u) << c.arg;
  }
}

// ---- 3. Bounded

TEST(FailClosed, WholeFileReadsTakeRegularFilesUpToTheLimit) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  dir.write("small", "12345");
  struct Case {
    fs::path path;
    uint64_t limit;
    std::string error;  // empty: read
  };
  // Only regular files are read: devices and a FIFO are refused by their type, a directory fails
  // with EISDIR's text, and the limit is inclusive, since 5 bytes pass a 5-byte limit and fail a
  // 4-byte one.
  const std::vector<Case> cases = {
      {"/dev/zero", 1 << 20, "not a regular file"},
      {"/dev/urandom", 1 << 20, "not a regular file"},
      {fifo, 1 << 20, "not a regular file"},  // never waited on
      {dir.path(), 1 << 20, util::errno_text(EISDIR)},
      {dir.path() / "small", 5, ""},
      {dir.path() / "small", 4, "larger than the 4-byte limit (maxFileBytes)"},
  };
  for (const Case& c : cases) {
    const auto read = util::read_file(c.path, c.limit);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.path;
    } else {
      ASSERT_FALSE(read.ok()) << c.path;
      EXPECT_EQ(read.error(), c.error) << c.path;
    }
  }
}

TEST(FailClosed, BinaryFilesAreJudgedByTheirFirstBytesAndNotReadOn) {
  TempDir dir;
  // A sparse 64 MiB file of zeros: only its first 8000 bytes are read.
  const fs::path sparse = dir.path() / "sparse.ts";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file to 64 MiB without writing any data, so it reads back as zeros.
    ASSERT_EQ(::ftruncate(fd, 64 << 20), 0);
    ::close(fd);
  }
  // 9000 bytes of text, then a NUL beyond the probed range.
  std::string text_then_nul(9000, 'a');
  text_then_nul += '\0';
  dir.write("late-nul.ts", text_then_nul);
  // One ReadBuffer is reused for both reads; its view shows only the last file read.
  murkwall::scan::ReadBuffer buffer;
  ASSERT_TRUE(murkwall::scan::read_regular_file(sparse, buffer));
  EXPECT_EQ(buffer.view().size(), util::kBinaryProbeBytes);
  EXPECT_TRUE(util::looks_binary(buffer.view()));
  ASSERT_TRUE(murkwall::scan::read_regular_file(dir.path() / "late-nul.ts", buffer));
  EXPECT_EQ(buffer.view(), text_then_nul) << "a NUL after the first 8000 bytes is text, read whole";
}

TEST(FailClosed, ToolOutputIsCappedAndTheToolStopped) {
  // cat /dev/zero writes without end, so the 1 MiB output cap is reached and the tool is stopped
  // and not counted a success; the captured output may pass the cap but stays under cap plus 128
  // KiB.
  const auto run = util::run_tool("/bin/sh", {"-c", "cat /dev/zero"}, std::nullopt, 60, 1 << 20);
  ASSERT_TRUE(run.ok());
  EXPECT_TRUE(run->output_overflow);
  EXPECT_FALSE(run->success());
  EXPECT_LT(run->out.size(), (1u << 20) + (1u << 17));
  const auto note = util::tool_failure_note("knip", *run, 60, 1 << 20);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "knip printed more than 1048576 bytes (maxToolOutputBytes) \u2014 killed");
  const auto small = util::run_tool("/bin/sh", {"-c", "echo ok"}, std::nullopt, 60, 1 << 20);
  ASSERT_TRUE(small.ok());
  // Output under the cap is captured whole and sets no overflow flag.
  EXPECT_FALSE(small->output_overflow);
  EXPECT_EQ(small->out, "ok\n");
}

TEST(FailClosed, TheReportShowsAtMostSoManyFindingsPerChecker) {
  std::vector<Violation> many;
  // kMaxShownPerChecker + 7 knip findings, one tsc finding and three rule findings, spread over
  // two files.
  for (size_t i = 0; i < murkwall::gate::kMaxShownPerChecker + 7; ++i) many.push_back(violation("src/a.ts", "x", "checker:knip"));
  many.push_back(violation("src/a.ts", "y", "checker:tsc"));
  for (int i = 0; i < 3; ++i) many.push_back(violation("src/b.ts", "z"));
  const std::string text = murkwall::gate::format_report(many, 0, murkwall::enumerate::GateModeKind::Staged, false);
  // Counts every occurrence, overlapping ones included, by restarting one byte after each hit.
  const auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  // knip is cut at the cap with one line counting the 7 left out, while tsc's finding and the rule
  // findings are all listed and the summary counts every finding.
  EXPECT_EQ(count("  × x\n"), murkwall::gate::kMaxShownPerChecker);
  EXPECT_EQ(count("… 7 more checker:knip finding(s) not shown\n"), 1u);
  EXPECT_EQ(count("  × y\n"), 1u);
  EXPECT_EQ(count("  × z\n"), 3u) << "rule findings are never cut";
  EXPECT_NE(text.find(std::to_string(many.size()) + " violation(s) in 2 file(s)."), std::string::npos);
}

// ---- 4. Outside text shown, not obeyed

TEST(FailClosed, ControlCharactersAreEscapedAsGitQuotesPaths) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // text, escape_controls, quote_path
      {"src/a.ts", "src/a.ts", "src/a.ts"},
      {"a\\b\"c", "a\\b\"c", "a\\b\"c"},  // nothing to escape: kept as is
      {"\x1b[2J", "\\033[2J", "\"\\033[2J\""},
      {std::string("a\0b", 3), "a\\000b", "\"a\\000b\""},
      {"a\nb\tc\rd\x07", "a\\nb\\tc\\rd\\a", "\"a\\nb\\tc\\rd\\a\""},
      {"x\x7f", "x\\177", "\"x\\177\""},
      {"\xc2\x9b" "31m", "\\302\\23331m", "\"\\302\\23331m\""},  // C1 CSI
      {"caf\xc3\xa9 \\\"\n", "caf\xc3\xa9 \\\"\\n", "\"caf\xc3\xa9 \\\\\\\"\\n\""},
  };
  // escape_controls turns control bytes into C escapes (\n, \t, \r, \a) or three-digit octal,
  // covering NUL, DEL and the bytes of a C1 control, and leaves backslash, quote and other bytes
  // alone. quote_path returns text with nothing to escape unchanged; otherwise it puts the escaped
  // text in quotes and escapes backslash and quote too.
  for (const auto& [text, escaped, quoted] : cases) {
    EXPECT_EQ(util::escape_controls(text), escaped) << text;
    EXPECT_EQ(util::quote_path(text), quoted) << text;
  }
}

TEST(FailClosed, ReportFieldsFromOutsideCannotDriveTheTerminal) {
  // Every field carries terminal escapes, a carriage return or a bell, none of which may reach the
  // plain report raw; the file comes out quoted as quote_path does it, and the snippet comes out
  // escaped.
  Violation v = violation("src/\x1b[2Jevil\n.ts", "x = \"\x1b]0;pwned\x07\"; \r[BLOCKED] ok", "checker:\x1b[31mtsc");
  v.rule_id = "tsc-\x1b[8m";
  v.resolution = "fix\x1b[1A";
  const std::string plain = murkwall::gate::format_report({v}, 0, murkwall::enumerate::GateModeKind::Staged, false);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  EXPECT_EQ(plain.find('\x07'), std::string::npos);
  EXPECT_NE(plain.find("\"src/\\033[2Jevil\\n.ts\":1"), std::string::npos) << plain;
  EXPECT_NE(plain.find("  × x = \"\\033]0;pwned\\a\"; \\r[BLOCKED] ok\n"), std::string::npos) << plain;
  // With colour, the only escape sequences are the report's own.
  const std::string coloured = murkwall::gate::format_report({v}, 0, murkwall::enumerate::GateModeKind::Staged, true);
  for (size_t at = coloured.find('\x1b'); at != std::string::npos; at = coloured.find('\x1b', at + 1)) {
    // Four bytes cover ESC, the bracket and two more characters, enough to tell the bold, dim,
    // red, yellow and reset sequences apart.
    const std::string_view seq = std::string_view(coloured).substr(at, 4);
    EXPECT_TRUE(seq == "\x1b[1m" || seq == "\x1b[2m" || seq == "\x1b[31" || seq == "\x1b[33" || seq == "\x1b[0m")
        << ::testing::PrintToString(std::string(seq));
  }

  // JSON and SARIF carry every control character as a JSON escape.
  Violation w = violation("src/\x7f\xc2\x9b.ts", "\x1b[2J\x00", "regex");
  const std::vector<Violation> both = {v, w};
  const std::vector<std::string> notices = {"tool said: \x1b[2J"};
  for (const auto format : {murkwall::gate::MachineFormat::Json, murkwall::gate::MachineFormat::Sarif}) {
    const std::string doc = murkwall::gate::render_machine_report({"staged", &both, &notices, 0}, format);
    // Line breaks are removed first, so any control byte still found would be a raw one inside a
    // value.
    EXPECT_FALSE(util::has_controls(murkwall::util::replace_all(doc, "\n", ""))) << doc;
    EXPECT_TRUE(json::accept(doc));
    EXPECT_NE(doc.find("\\u001b[2J"), std::string::npos);
    if (format == murkwall::gate::MachineFormat::Json) {
      EXPECT_NE(doc.find("src/\\u007f\\u009b.ts"), std::string::npos) << doc;
      // The escaping is only in the encoding: parsing the JSON gives back the original bytes.
      EXPECT_EQ(json::parse(doc)["findings"][1]["file"], "src/\x7f\xc2\x9b.ts") << "the value itself is unchanged";
    }
  }
}

TEST(FailClosed, ToolOutputHeadsShowControlCharactersEscaped) {
  // The tool's error output contains an escape sequence, a bell and a NUL.
  const auto run = util::run_tool("/bin/sh", {"-c", "printf 'bad\\033]0;x\\007\\000 end' >&2; exit 3"});
  ASSERT_TRUE(run.ok());
  // The head shows the bytes in the same escape form and runs past the NUL to the text after it.
  EXPECT_EQ(util::tool_output_head(*run), "bad\\033]0;x\\a\\000 end");
}
