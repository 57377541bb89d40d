/*
 * Tests the incident recorder, which turns each violation into one JSON line appended to a
 * user-wide and a per-project stats.jsonl, attributed to a model and a session. A Project fixture
 * builds a repository root and a home directory under one temporary directory. It calls
 * record_incidents_with with a fixed clock, so timestamps and session ages are exact. The session
 * file, named by a hash of the canonical root, supplies the model and session id unless a model
 * override is given, and a session older than eight hours is ignored. Other tests cover timestamp
 * parsing, project names, which file is written first when a write fails, concurrent appends from
 * forked processes, reading rows back and writing the session file.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "finding/violation.hpp"
#include "stats/record.hpp"
#include "stats/rows.hpp"
#include "stats/session.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

using namespace murkwall;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::system_clock;

// 2026-01-02T03:04:05.678Z
const Clock::time_point kNow = Clock::time_point(std::chrono::milliseconds(1767323045678LL));
// One hour in milliseconds; the session ages in ModelAndSession are multiples of it, for example 8
// * kHourMs = 28,800,000 ms.
constexpr int64_t kHourMs = 3'600'000;

// Formats epoch milliseconds as UTC ISO-8601 with three fractional digits and a trailing Z, the
// form the tests feed back as startedAt.
std::string stamp_at(int64_t ms) {
  // Written the way the session-start hook writes it.
  const auto t = Clock::time_point(std::chrono::milliseconds(ms));
  // Flooring to days and subtracting leaves the time of day; floor rounds toward the earlier day,
  // so times before the epoch still give a non-negative remainder.
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  // Flooring to milliseconds first makes subseconds() a count of milliseconds, which fills the
  // three-digit fraction.
  const std::chrono::hh_mm_ss hms{std::chrono::floor<std::chrono::milliseconds>(t - day)};
  char buf[64];
  // The stamp is 24 characters for four-digit years, well inside the buffer, and snprintf always
  // terminates it.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

// Whole seconds: a session's start is read without its fraction, so ages are exact only then.
const Clock::time_point kWholeNow = Clock::time_point(std::chrono::milliseconds(1767323045000LL));

// The reference time in epoch milliseconds that the session stamps are offset from, so an age of N
// hours is exactly now_ms() - N * kHourMs.
int64_t now_ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(kWholeNow.time_since_epoch()).count(); }

// Severity, category, engine and snippet are fixed so each test varies only the rule, file and
// line. The first test's exact output shows that the snippet is not part of a recorded line.
finding::Violation violation(std::string rule, std::string file, uint32_t line) {
  finding::Violation v;
  v.rule_id = std::move(rule);
  v.severity = "high";
  v.category = "stubs";
  v.file = std::move(file);
  v.engine = "regex";
  v.line = line;
  v.snippet = "ignored";
  return v;
}

/// A project under a temporary directory and a home beside it.
struct Project {
  // Every path the fixture uses lives under this directory.
  TempDir tmp;
  config::ProjectConfig config;
  std::string home;
  // The root is named myrepo, which recorded lines report as the project. The home directory is
  // not created here, so a test can check that recording nothing leaves it absent.
  Project() {
    config.repo_root = tmp.path() / "myrepo";
    config.config_dir = config.repo_root / ".murkwall";
    fs::create_directories(config.config_dir);
    home = (tmp.path() / "home").string();
  }
  fs::path user_file() const { return fs::path(home) / ".murkwall" / "stats.jsonl"; }
  fs::path project_file() const { return config.config_dir / "stats.jsonl"; }
  // Computed by the same function the recorder uses, so it is the hashed path the recorder looks
  // up.
  fs::path session_file() const { return stats::session_file_path(home, config.repo_root); }
  void write_session(const std::string& content) const {
    fs::create_directories(session_file().parent_path());
    // TempDir::write takes a path relative to the temporary directory, hence the conversion; the
    // parent directories are created first.
    tmp.write(fs::relative(session_file(), tmp.path()).string(), content);
  }
  // Passes a model override and a clock explicitly instead of reading the environment and system
  // time. The model defaults to none and the clock to kNow.
  util::Status record(const std::vector<finding::Violation>& vs, std::optional<std::string> model = std::nullopt,
                      Clock::time_point now = kNow) const {
    return stats::record_incidents_with(vs, config, home, stats::RecordEnv{std::move(model), now});
  }
};

// Splits a file on newlines and drops the empty piece after the final newline; a missing file
// gives no lines. The expectation fails if the last line lacks its newline.
std::vector<std::string> lines_of(const fs::path& p) {
  auto text = util::read_file(p);
  if (!text) return {};
  std::vector<std::string> lines = util::split(*text, '\n');
  EXPECT_EQ(lines.back(), "") << "every line ends with a newline";
  lines.pop_back();
  return lines;
}

}  // namespace

// Both files get identical lines in violation order. The exact first line shows the keys in
// alphabetical order, mode "staged", model "unknown" and a null sessionId when there is no session
// file.
TEST(RecordIncidents, ThreeViolationsGiveThreeLinesInBothFiles) {
  Project s;
  ASSERT_TRUE(s.record({violation("no-stubs", "src/a.ts", 3), violation("no-any", "src/b.ts", 7),
                        violation("no-todo", "src/c.ts", 1)})
                  .ok());
  const auto user = lines_of(s.user_file());
  const auto project = lines_of(s.project_file());
  ASSERT_EQ(user.size(), 3u);
  EXPECT_EQ(user, project);
  EXPECT_EQ(user[0], R"({"category":"stubs","engine":"regex","file":"src/a.ts","line":3,"mode":"staged",)"
                     R"("model":"unknown","project":"myrepo","projectPath":")" +
                         s.config.repo_root.string() +
                         R"(","rule":"no-stubs","sessionId":null,"severity":"high","ts":"2026-01-02T03:04:05.678Z"})");
  // One clock value serves the whole call, so every line carries the same ts.
  for (const auto& line : user) EXPECT_EQ(json::parse(line)["ts"], "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(json::parse(user[2])["rule"], "no-todo");
}

// Checks that the quote and backslash are escaped, the 0xFF byte becomes U+FFFD (bytes EF BF BD)
// and the largest uint32 line number survives. An empty engine is written as "regex".
TEST(RecordIncidents, FieldsAreEscapedAndAnEmptyEngineIsRegex) {
  Project s;
  finding::Violation v = violation("r\"1", "src/we\\ird\n\xff.ts", 4294967295u);
  v.engine = "";
  ASSERT_TRUE(s.record({v}).ok());
  const auto lines = lines_of(s.user_file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("file":"src/we\\ird\n)"), std::string::npos) << lines[0];
  const json record = json::parse(lines[0]);
  EXPECT_EQ(record["rule"], "r\"1");
  EXPECT_EQ(record["engine"], "regex");
  EXPECT_EQ(record["line"], 4294967295u);
  EXPECT_EQ(record["file"], "src/we\\ird\n\xEF\xBF\xBD.ts");
}

// With no violations nothing is created, not even the home directory.
TEST(RecordIncidents, NothingWrittenWithoutViolations) {
  Project s;
  ASSERT_TRUE(s.record({}).ok());
  EXPECT_FALSE(util::path_exists(fs::path(s.home)));
  EXPECT_FALSE(util::path_exists(s.project_file()));
}

// Each case writes a session file or none, sets the model override, and records two violations at
// kWholeNow; both lines must carry the expected model and session id.
TEST(RecordIncidents, ModelAndSession) {
  struct Case {
    const char* name;
    std::optional<std::string> session;  // file content; nothing = no file
    std::optional<std::string> model_env;
    std::string model;
    json session_id;
  };
  auto session = [](const std::string& members) { return "{" + members + "}"; };
  // One hour old, well inside the eight-hour window.
  const std::string fresh = stamp_at(now_ms() - kHourMs);
  // An override wins and drops the session id, while an empty override counts as unset. A session
  // exactly eight hours old is current and one a second older is not, and a missing or unreadable
  // startedAt counts as current. A malformed file, a wrong member type, a repeated member or
  // invalid UTF-8 discards the whole session.
  const std::vector<Case> cases = {
      {"no session file", std::nullopt, std::nullopt, "unknown", nullptr},
      {"fresh session",
       session(R"("model":"opus","sessionId":"s-1","startedAt":")" + fresh + "\""), std::nullopt, "opus", "s-1"},
      {"environment wins over a fresh session",
       session(R"("model":"opus","sessionId":"s-1","startedAt":")" + fresh + "\""), "x", "x", nullptr},
      {"empty environment value is unset", session(R"("model":"opus","sessionId":"s-1")"), "", "opus", "s-1"},
      {"nine hours old", session(R"("model":"opus","sessionId":"s-1","startedAt":")" +
                                 stamp_at(now_ms() - 9 * kHourMs) + "\""),
       std::nullopt, "unknown", nullptr},
      {"exactly eight hours old", session(R"("model":"opus","sessionId":"s-1","startedAt":")" +
                                          stamp_at(now_ms() - 8 * kHourMs) + "\""),
       std::nullopt, "opus", "s-1"},
      {"eight hours and one second old", session(R"("model":"opus","sessionId":"s-1","startedAt":")" +
                                                 stamp_at(now_ms() - 8 * kHourMs - 1000) + "\""),
       std::nullopt, "unknown", nullptr},
      {"no startedAt", session(R"("model":"opus","sessionId":"s-1")"), std::nullopt, "opus", "s-1"},
      {"unreadable startedAt counts as current",
       session(R"("model":"opus","sessionId":"s-1","startedAt":"yesterday at noon")"), std::nullopt, "opus", "s-1"},
      {"empty model keeps the session id", session(R"("model":"","sessionId":"s-1")"), std::nullopt, "unknown",
       "s-1"},
      {"no session id", session(R"("model":"opus")"), std::nullopt, "opus", nullptr},
      {"null members count as absent", session(R"("model":null,"sessionId":null,"startedAt":null)"), std::nullopt,
       "unknown", nullptr},
      {"other members ignored", session(R"("model":"opus","extra":[1,2],"sessionId":"s-1")"), std::nullopt, "opus",
       "s-1"},
      {"not JSON", std::string("{model: opus"), std::nullopt, "unknown", nullptr},
      {"not an object", std::string(R"(["opus"])"), std::nullopt, "unknown", nullptr},
      {"model of the wrong type", session(R"("model":3,"sessionId":"s-1")"), std::nullopt, "unknown", nullptr},
      {"startedAt of the wrong type", session(R"("model":"opus","startedAt":5)"), std::nullopt, "unknown",
       nullptr},
      {"repeated member", session(R"("model":"opus","model":"haiku","sessionId":"s-1")"), std::nullopt, "unknown",
       nullptr},
      {"not UTF-8", std::string("{\"model\":\"\xff\"}"), std::nullopt, "unknown", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project s;
    if (c.session) s.write_session(*c.session);
    // kWholeNow rather than kNow: the start is read in whole seconds, so only a whole-second now
    // makes the eight-hour case land exactly on the boundary instead of 678 ms past it.
    ASSERT_TRUE(s.record({violation("r", "f.ts", 1), violation("r", "g.ts", 2)}, c.model_env, kWholeNow).ok());
    const auto lines = lines_of(s.user_file());
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
      const json record = json::parse(line);
      EXPECT_EQ(record["model"], c.model);
      EXPECT_EQ(record["sessionId"], c.session_id);
    }
  }
}

// The file name is the first 16 hex digits of the SHA-256 of the canonical root, so a symlink and
// the real path share one session file.
TEST(RecordIncidents, SessionFileIsKeyedByTheCanonicalRoot) {
  Project s;
  const fs::path link = s.tmp.path() / "link-to-repo";
  fs::create_directory_symlink(s.config.repo_root, link);
  const std::string id = util::sha256_hex(fs::canonical(s.config.repo_root).string()).substr(0, 16);
  EXPECT_EQ(stats::session_file_path(s.home, link), fs::path(s.home) / ".murkwall" / "sessions" / (id + ".json"));
  EXPECT_EQ(stats::session_file_path(s.home, s.config.repo_root), stats::session_file_path(s.home, link));
  // A root that cannot be resolved is hashed as given.
  const fs::path gone = s.tmp.path() / "gone";
  // Only the file name is compared, so the home can be any path.
  EXPECT_EQ(stats::session_file_path("/", gone).filename().string(),
            util::sha256_hex(gone.string()).substr(0, 16) + ".json");
}

// Runs the real shell script with a JSON payload on standard input, then checks that a later
// recording picks up the model and session id it wrote. The test skips when the script or the
// built engine is missing.
TEST(RecordIncidents, ReadsWhatTheSessionStartHookWrites) {
  const fs::path script = fs::path(MURKWALL_SOURCE_DIR) / "engine" / "hooks" /
                          "session-start.sh";
  if (!util::is_file(script)) GTEST_SKIP() << "no session-start hook at " << script;
  // The script hands its work to the engine: the build's executable beside this test program's
  // directory.
  const fs::path engine = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "murkwall";
  if (!util::is_file(engine)) GTEST_SKIP() << "no engine at " << engine;
  Project s;
  murkwall::testing::git(s.config.repo_root, {"init", "-q"});
  util::ProcessSpec spec;
  spec.argv = {"sh", script.string()};
  spec.stdin_data = json{{"cwd", s.config.repo_root.string()}, {"session_id", "sess-42"}, {"model", "m-7"}}.dump();
  spec.env_set = {{"HOME", s.home}, {"MURKWALL_BIN", engine.string()}};
  // Removed from the script's environment so an inherited value cannot change what it writes.
  spec.env_unset = {"MURKWALL_MODEL"};
  auto run = util::run_process(spec);
  ASSERT_TRUE(run.ok());
  ASSERT_TRUE(util::is_file(s.session_file())) << run->err;

  // Uses the real clock because the script stamped startedAt with the current time; a fixed clock
  // could place that session outside the eight-hour window.
  ASSERT_TRUE(stats::record_incidents_with({violation("r", "f.ts", 1)}, s.config, s.home,
                                           stats::RecordEnv{std::nullopt, Clock::now()})
                  .ok());
  const auto lines = lines_of(s.user_file());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["model"], "m-7");
  EXPECT_EQ(json::parse(lines[0])["sessionId"], "sess-42");
}

// The name is the last path component once trailing slashes and "." are dropped. The filesystem
// root, an empty path or a path ending in ".." gives "unknown", and UTF-8 names pass through
// unchanged.
TEST(RecordIncidents, ProjectName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/app", "app"}, {"/home/me/app/", "app"}, {"/home/me/app/.", "app"},
      {"/", "unknown"},        {"", "unknown"},          {"/home/me/..", "unknown"},
      {"app", "app"},          {"/srv/caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(stats::project_name_of(root), name) << root;

  Project s;
  // The project name falls back to "unknown" while projectPath still records the root as given.
  s.config.repo_root = "/";
  ASSERT_TRUE(s.record({violation("r", "f.ts", 1)}).ok());
  const json record = json::parse(lines_of(s.user_file()).at(0));
  EXPECT_EQ(record["project"], "unknown");
  EXPECT_EQ(record["projectPath"], "/");
}

// For each violation the user file is written before the project file, and recording stops at the
// first failed write.
TEST(RecordIncidents, StopsAtTheFirstFailure) {
  {
    // The user file's directory cannot be created: neither file receives anything, and the caller
    // is told why.
    Project s;
    // A regular file at home/.murkwall blocks creating the directory for the user log.
    s.tmp.write("home/.murkwall", "a file, not a directory");
    const auto recorded = s.record({violation("r", "f.ts", 1), violation("r", "g.ts", 2)});
    ASSERT_FALSE(recorded.ok());
    EXPECT_NE(recorded.error().find("stats.jsonl"), std::string::npos) << recorded.error();
    EXPECT_FALSE(util::path_exists(s.project_file()));
  }
  {
    // The project file cannot be written: the user file keeps its first line, then recording ends.
    Project s;
    // A directory at the project log's path makes appending to it fail after the user file has
    // taken the first line.
    fs::create_directories(s.project_file());
    const auto recorded = s.record({violation("r", "f.ts", 1), violation("r", "g.ts", 2)});
    ASSERT_FALSE(recorded.ok());
    EXPECT_NE(recorded.error().find(util::path_text(s.project_file())), std::string::npos) << recorded.error();
    EXPECT_EQ(lines_of(s.user_file()).size(), 1u);
  }
}

// Existing content is kept and the new line follows it.
TEST(RecordIncidents, AppendsToExistingLogs) {
  Project s;
  s.tmp.write("home/.murkwall/stats.jsonl", "{\"rule\":\"earlier\"}\n");
  ASSERT_TRUE(s.record({violation("r", "f.ts", 1)}).ok());
  const auto lines = lines_of(s.user_file());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"rule\":\"earlier\"}");
}

// The result is epoch milliseconds in whole seconds. Fractions are dropped, surrounding spaces
// allowed, a Z or a positive offset ignored and single-digit fields accepted. Month 1 to 12 and
// day 1 to 31 are checked, but not the day against the month. A space instead of T, missing
// seconds, a negative offset or an overflowing year is rejected.
TEST(StartedAt, Parsing) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.999Z", 0},
      {"  1970-01-01T00:00:01  ", 1000},
      {"2026-01-02T03:04:05.678Z", 1767323045000LL},
      {"2026-01-02T03:04:05+02:00", 1767323045000LL},  // the offset is ignored
      {"2024-02-29T12:00:00Z", 1709208000000LL},
      {"1969-12-31T23:59:59Z", -1000},
      {"-0001-01-01T00:00:00Z", -62198755200000LL},
      {"2026-02-31T00:00:00Z", 1772496000000LL},  // day not checked against the month
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-01T00:00:00Z", std::nullopt},
      {"2026-01-32T00:00:00Z", std::nullopt},
      {"2026-01-00T00:00:00Z", std::nullopt},
      {"2026-01-02 03:04:05Z", std::nullopt},
      {"2026-01-02T03:04Z", std::nullopt},
      {"2026-01-02T03:04:05", 1767323045000LL},
      {"2026-1-2T3:4:5.000000", 1767323045000LL},
      {"2026-01-02", std::nullopt},
      {"2026-01-02T03:04:0x", std::nullopt},
      {"2026-01-02T03:04:05-05:00", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999-01-01T00:00:00", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(stats::parse_started_at(text), expected) << text;
}

// Six forked processes each append 300 lines with padding of 512 to 997 bytes. Every line must
// parse, keep its writer's padding intact and appear exactly once.
TEST(AppendJsonLine, ConcurrentWritersLoseAndSplitNothing) {
  TempDir tmp;
  const fs::path log = tmp.path() / "deep" / "stats.jsonl";
  constexpr int kWriters = 6;
  constexpr int kLines = 300;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports failure only through its exit status; _exit skips exit handlers and stream
    // flushes inherited across fork.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kLines; ++i) {
        // Long lines make a torn or interleaved write easy to see.
        const json value = {{"writer", w}, {"i", i}, {"pad", std::string(512 + w * 97, 'a' + w)}};
        // The append comes first in the expression, so every line is attempted even after a
        // failure.
        ok = stats::append_json_line(log, value).ok() && ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = lines_of(log);
  // 6 writers times 300 lines gives 1800 lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    const json value = json::parse(line);
    const int w = value["writer"];
    EXPECT_EQ(value["pad"], std::string(512 + w * 97, 'a' + w));
    seen.insert({w, value["i"].get<int>()});
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

// Reads the project log back into typed rows; every field, including the model override, matches
// what was recorded.
TEST(RecordIncidents, RowsReadBackWhatWasRecorded) {
  Project s;
  ASSERT_TRUE(s.record({violation("no-stubs", "src/a.ts", 3)}, "model-9").ok());
  const auto rows = stats::read_stats_rows(s.project_file());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rule, "no-stubs");
  EXPECT_EQ(rows[0].model, "model-9");
  EXPECT_EQ(rows[0].project, "myrepo");
  EXPECT_EQ(rows[0].severity, "high");
  EXPECT_EQ(rows[0].engine, "regex");
  EXPECT_EQ(rows[0].category, "stubs");
  EXPECT_EQ(rows[0].file, "src/a.ts");
  EXPECT_EQ(rows[0].line, 3u);
  EXPECT_EQ(rows[0].ts, "2026-01-02T03:04:05.678Z");
}

// The session-start hook's file, written by the owner that reads it: any text survives the round
// trip (quotes, backslashes, control characters; invalid UTF-8 replaced), the file is the user's
// alone, and a later start replaces it.
TEST(SessionFile, WrittenAsTheRecorderReadsIt) {
  // Quotes, a backslash, a control byte, a tab and an invalid 0xFF byte, to test escaping and
  // replacement in both directions.
  Project s;
  const std::string odd = "m \"q\" \\ \x01 tab\t \xff end";
  ASSERT_TRUE(stats::write_session_file(s.home, s.config.repo_root,
                                        stats::SessionStart{odd, "sess-\"1\"", stamp_at(1767323045678LL)})
                  .ok());
  const json doc = json::parse(*util::read_file(s.session_file()));
  EXPECT_EQ(doc["model"], "m \"q\" \\ \x01 tab\t \xEF\xBF\xBD end");
  EXPECT_EQ(doc["sessionId"], "sess-\"1\"");
  // Only the owner's read and write bits are set.
  EXPECT_EQ((fs::status(s.session_file()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  // The same millisecond time as startedAt, so the session's age is zero.
  const stats::Attribution who = stats::resolve_attribution(s.home, s.config.repo_root, std::nullopt, 1767323045678LL);
  EXPECT_EQ(who.model, doc["model"].get<std::string>());
  EXPECT_EQ(who.session_id, "sess-\"1\"");

  // Nothing given: neither member is written, and the model is unknown.
  ASSERT_TRUE(stats::write_session_file(s.home, s.config.repo_root,
                                        stats::SessionStart{"", std::nullopt, stamp_at(1767323045678LL)})
                  .ok());
  // With an empty model and no session id both members are left out; the file is JSON indented by
  // two spaces and ends with a newline.
  EXPECT_EQ(*util::read_file(s.session_file()), "{\n  \"startedAt\": \"" + stamp_at(1767323045678LL) + "\"\n}\n");
  EXPECT_EQ(stats::resolve_attribution(s.home, s.config.repo_root, std::nullopt, 1767323045678LL).model, "unknown");

  // A home that cannot hold the sessions directory: an error naming it, nothing thrown.
  s.tmp.write("home-file", "");
  // A regular file given as home makes creating the sessions directory fail, which comes back as
  // an error status naming the path.
  const auto failed = stats::write_session_file((s.tmp.path() / "home-file").string(), s.config.repo_root,
                                                stats::SessionStart{"m", "x", stamp_at(0)});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("home-file"), std::string::npos) << failed.error();
}
