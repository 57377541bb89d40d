// The built executable meeting a hostile environment: staged files that are gone or no longer files,
// directories and files it may not read, a cache it may not write, a file-size limit under the
// baseline write, checker tools that hang, die by a signal or leave a process behind, a 10 MB line,
// binary files, catastrophic project patterns, staged names that git prints quoted, and a report
// nobody can receive. Every run must end (a generous hang guard kills it otherwise), keep its exit
// status tied to findings alone, say what the gate says in such cases, and lose or half-write no file.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_project.hpp"
#include "support/guarded_run.hpp"
#include "support/temp_dir.hpp"
#include "support/text.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using murkwall::testing::GuardedChild;
using murkwall::testing::GuardedResult;
using murkwall::testing::TempDir;
using murkwall::testing::strip_ansi;
using murkwall::testing::read_text;

namespace {

using murkwall::testing::kExe;
constexpr std::chrono::seconds kGuard{120};
constexpr uid_t kNobody = 65534;

const std::string kStub = "export function load(): string {\n  // TODO: implement later\n  return \"x\";\n}\n";
using murkwall::testing::kClean;
const std::string kNoBaseline =
    "no baseline — run: murkwall baseline --config <config> to absorb pre-existing violations";

// "rule file:line" of every violation in a gate report, in report order.
std::vector<std::string> reported(const std::string& err) {
  std::vector<std::string> found;
  for (const std::string& line : murkwall::util::split(strip_ansi(err), '\n')) {
    const size_t close = line.find("] ");
    if (line.starts_with("[") && close != std::string::npos) found.push_back(line.substr(close + 2));
  }
  return found;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The gate notices of a run, without their prefix. The AST stage's notices depend on whether this
// machine has ast-grep on its search path, and the checker-time budget note on how busy it is, so
// they are left out.
std::vector<std::string> notices(const std::string& err) {
  static const std::string prefix = "⚠ MURKWALL: ";
  std::vector<std::string> found;
  for (const std::string& line : murkwall::util::split(err, '\n')) {
    if (!line.starts_with(prefix)) continue;
    const std::string text = line.substr(prefix.size());
    if (!text.starts_with("ast-grep") && !text.starts_with("commit-tier checkers took ")) found.push_back(text);
  }
  return found;
}

std::string describe(const GuardedResult& r) {
  return "status " + std::to_string(r.status) + (r.hung ? " (HUNG, killed)" : "") + "\nstdout:\n" + r.out +
         "\nstderr:\n" + r.err.substr(0, 4000);
}

// Root ignores permission bits, so permission faults are played by the unprivileged user "nobody".
// Nothing when that is impossible (root without setpriv).
std::optional<std::vector<std::string>> unprivileged_prefix() {
  if (::geteuid() != 0) return std::vector<std::string>{};
  if (!murkwall::util::find_on_path("setpriv")) return std::nullopt;
  return std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// Gives `dir` and everything below it to the user that unprivileged runs use (root only).
void hand_over(const fs::path& dir) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(dir.c_str(), kNobody, kNobody), 0) << dir;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

// Permission bits taken away for one scope and given back at its end, so the temporary directories
// can be removed even when the test runs as an ordinary user.
class PermissionsRemoved {
 public:
  PermissionsRemoved(fs::path path, fs::perms reduced) : path_(std::move(path)), old_(fs::status(path_).permissions()) {
    fs::permissions(path_, reduced);
  }
  ~PermissionsRemoved() {
    std::error_code ec;
    fs::permissions(path_, old_, ec);
  }
  PermissionsRemoved(const PermissionsRemoved&) = delete;
  PermissionsRemoved& operator=(const PermissionsRemoved&) = delete;

 private:
  fs::path path_;
  fs::perms old_;
};

// A git repository with a murkwall configuration, an isolated HOME and a place for run output.
class Repo {
 public:
  explicit Repo(const std::string& config_toml) {
    murkwall::testing::commit_project(root(), config_toml,
                                      {{".gitignore", "node_modules/\n.murkwall/cache/\n"}, {"src/ok.ts", kClean}});
  }

  const fs::path& root() const { return dir_.path(); }
  const fs::path& home() const { return home_.path(); }

  void write(const std::string& rel, std::string_view content) const { dir_.write(rel, content); }
  std::string git(const std::vector<std::string>& args) const { return murkwall::testing::git(root(), args); }

  // An executable shell script at node_modules/.bin/<name>, standing in for a checker tool.
  void tool(const std::string& name, const std::string& body) const {
    const fs::path path = root() / "node_modules/.bin" / name;
    write("node_modules/.bin/" + name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms(0755));
  }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home().string()},
            {"MURKWALL_MODEL", "test-model"},
            // git refuses repositories owned by someone else; the unprivileged runs own theirs, but a
            // stricter git must not turn them into a different test.
            {"GIT_CONFIG_COUNT", "1"},
            {"GIT_CONFIG_KEY_0", "safe.directory"},
            {"GIT_CONFIG_VALUE_0", "*"}};
  }

  std::vector<std::string> argv(const std::vector<std::string>& args, const std::vector<std::string>& prefix) const {
    std::vector<std::string> all = prefix;
    all.push_back(kExe);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // The executable with `args`, started through `prefix` (a privilege or limit wrapper).
  GuardedResult run(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) const {
    return murkwall::testing::run_guarded(argv(args, prefix), root(), env(), {"MURKWALL_ENGINE_ROOT"},
                                          scratch_.path(), kGuard, "run" + std::to_string(++runs_));
  }

  std::unique_ptr<GuardedChild> start(const std::vector<std::string>& args) const {
    return std::make_unique<GuardedChild>(argv(args, {}), root(), env(), std::vector<std::string>{"MURKWALL_ENGINE_ROOT"},
                                          scratch_.path(), "run" + std::to_string(++runs_));
  }

  std::vector<std::string> config_dir_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root() / ".murkwall")) names.push_back(e.path().filename().string());
    return sorted(names);
  }

 private:
  TempDir dir_;
  TempDir home_;
  TempDir scratch_;
  mutable int runs_ = 0;
};

const std::vector<std::string> kStaged = {"--staged", "--config", ".murkwall/config.toml"};

}  // namespace

// A staged path is read from the work tree when the gate runs. Whatever stands there by then (nothing,
// a directory, a dangling link, a FIFO nobody writes, a device that never ends) is skipped without a
// word, and the files that are still there are gated as usual.
TEST(FaultsE2E, StagedFilesThatAreGoneOrNoLongerFilesAreSkipped) {
  Repo repo("baseline = [\"no-stubs\"]\n");
  repo.write("src/old.ts", kStub);
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "old stub"});
  for (const char* name : {"keep", "gone", "dir", "dangling", "fifo", "device"}) {
    repo.write(std::string("src/") + name + ".ts", kStub);
  }
  repo.git({"add", "-A"});
  repo.git({"rm", "-q", "src/old.ts"});  // a staged deletion stays in the file set

  const fs::path src = repo.root() / "src";
  fs::remove(src / "gone.ts");
  fs::remove(src / "dir.ts");
  fs::create_directories(src / "dir.ts/inner");
  fs::remove(src / "dangling.ts");
  fs::create_symlink("nowhere.ts", src / "dangling.ts");
  fs::remove(src / "fifo.ts");
  ASSERT_EQ(::mkfifo((src / "fifo.ts").c_str(), 0644), 0);
  fs::remove(src / "device.ts");
  fs::create_symlink("/dev/zero", src / "device.ts");

  const GuardedResult blocked = repo.run(kStaged);
  ASSERT_FALSE(blocked.hung) << describe(blocked);
  EXPECT_EQ(blocked.status, 1) << describe(blocked);
  std::vector<std::string> expected;
  for (const char* name : {"dangling", "device", "dir", "fifo", "gone", "keep"}) {
    expected.push_back(std::string("no-stubs-placeholder src/") + name + ".ts:2");
  }
  EXPECT_EQ(reported(blocked.err), expected) << blocked.err;
  EXPECT_EQ(notices(blocked.err), std::vector<std::string>{kNoBaseline});
  EXPECT_EQ(murkwall::util::split(read_text(repo.home() / ".murkwall/stats.jsonl"), '\n').size(), 7u)
      << "six incident lines (and the empty text after them)";

  // Unstaged, nothing is left to block.
  repo.git({"reset", "-q"});
  const GuardedResult passed = repo.run(kStaged);
  ASSERT_FALSE(passed.hung) << describe(passed);
  EXPECT_EQ(passed.status, 0) << describe(passed);
  EXPECT_EQ(reported(passed.err), std::vector<std::string>{});
  EXPECT_EQ(notices(passed.err), std::vector<std::string>{});
}

// A directory and a file inside the roots that the user may not read: the full-tree walk of
// `baseline` skips them silently and absorbs everything else; the staged gate reads the index, so
// what is committed from them is gated all the same.
TEST(FaultsE2E, UnreadableDirectoriesAndFilesInTheRootsAreSkipped) {
  const auto prefix = unprivileged_prefix();
  if (!prefix) GTEST_SKIP() << "running as root without setpriv: permission bits cannot be exercised";
  Repo repo("baseline = [\"no-stubs\"]\n");
  repo.write("src/open.ts", kStub);
  repo.write("src/locked/hidden.ts", kStub);
  repo.write("src/locked/deeper/more.ts", kStub);
  repo.write("src/secret.ts", kStub);
  repo.git({"add", "-A"});
  hand_over(repo.root());
  hand_over(repo.home());
  PermissionsRemoved locked(repo.root() / "src/locked", fs::perms::none);
  PermissionsRemoved secret(repo.root() / "src/secret.ts", fs::perms::none);

  const GuardedResult written = repo.run({"baseline", "--config", ".murkwall/config.toml"}, *prefix);
  ASSERT_FALSE(written.hung) << describe(written);
  ASSERT_EQ(written.status, 0) << describe(written);
  const fs::path baseline = repo.root() / ".murkwall/baseline.json";
  EXPECT_EQ(written.out, "murkwall: baseline written — 1 entry → " + baseline.string() + "\n");
  EXPECT_EQ(notices(written.err), std::vector<std::string>{}) << written.err;
  const json entries = json::parse(read_text(baseline))["entries"];
  ASSERT_EQ(entries.size(), 1u) << entries.dump(2);
  EXPECT_EQ(entries.begin().value()["file"], "src/open.ts");

  // The staged run reads the index: the readable file is baselined, the unreadable ones are gated.
  const GuardedResult staged = repo.run(kStaged, *prefix);
  ASSERT_FALSE(staged.hung) << describe(staged);
  EXPECT_EQ(staged.status, 1) << describe(staged);
  EXPECT_EQ(notices(staged.err), std::vector<std::string>{});
  EXPECT_EQ(reported(staged.err), (std::vector<std::string>{"no-stubs-placeholder src/locked/deeper/more.ts:2",
                                                            "no-stubs-placeholder src/locked/hidden.ts:2",
                                                            "no-stubs-placeholder src/secret.ts:2"}))
      << staged.err;
  EXPECT_NE(staged.err.find("1 pre-existing (baselined) violation(s) ignored."), std::string::npos) << staged.err;
}

// The checker cache ("cache" in the configuration directory) cannot be had: checkers run anyway (tsc
// without its incremental build info), the health file is not kept and a notice says so, and the
// exit status follows the findings. The same holds when the incident logs cannot be written: a
// notice names the log and why, and no partial line is left.
TEST(FaultsE2E, UnusableCacheAndLogLocationsLeaveTheGateUnchanged) {
  const std::string config =
      "baseline = [\"no-stubs\"]\n"
      "[checkers]\n"
      "tsc = true\n"
      "diff-shape = { maxDirs = 0 }\n";
  TempDir tool_log;
  // The stand-in compiler notes its arguments and reports one type error.
  auto prepare = [&](const Repo& repo) {
    repo.write("tsconfig.json", "{}\n");
    repo.tool("tsc", "printf '%s\\n' \"$#\" \"$@\" >> '" + (tool_log.path() / "tsc-args").string() +
                         "'\necho \"src/a.ts(1,14): error TS2322: Type 'string' is not assignable to type 'number'.\"");
    repo.write("src/a.ts", kClean);
    repo.git({"add", "src/a.ts", "tsconfig.json"});
  };
  const std::vector<std::string> expected_report = {"diff-shape-mixed-concerns src/a.ts:1", "tsc-TS2322 src/a.ts:1"};
  auto tsc_calls = [&] {
    // Each call logged its argument count, then its arguments.
    std::vector<std::string> counts;
    const auto lines = murkwall::util::split(read_text(tool_log.path() / "tsc-args"), '\n');
    for (size_t i = 0; i < lines.size() && !lines[i].empty(); i += 1 + std::stoul(lines[i])) {
      counts.push_back(lines[i]);
      for (size_t k = 1; k <= std::stoul(lines[i]); ++k) EXPECT_NE(lines[i + k], "--incremental");
    }
    return counts;
  };

  {
    SCOPED_TRACE("cache is a regular file");
    Repo repo(config);
    prepare(repo);
    repo.write(".murkwall/cache", "not a directory\n");
    for (int run = 1; run <= 2; ++run) {
      const GuardedResult r = repo.run(kStaged);
      ASSERT_FALSE(r.hung) << describe(r);
      EXPECT_EQ(r.status, 1) << describe(r);
      EXPECT_EQ(sorted(reported(r.err)), expected_report) << r.err;
      EXPECT_EQ(notices(r.err), (std::vector<std::string>{"checker health not recorded: " +
                                                              (repo.root() / ".murkwall/cache").string() +
                                                              " is not a directory",
                                                          kNoBaseline}))
          << "the health note, no CHECKER OFF";
    }
    EXPECT_EQ(read_text(repo.root() / ".murkwall/cache"), "not a directory\n");
    EXPECT_EQ(repo.config_dir_entries(), (std::vector<std::string>{"cache", "config.toml", "stats.jsonl"}));
    EXPECT_EQ(tsc_calls(), (std::vector<std::string>{"6", "6"})) << "no build-info arguments without a cache";
  }

  const auto prefix = unprivileged_prefix();
  if (!prefix) GTEST_SKIP() << "running as root without setpriv: permission bits cannot be exercised";
  fs::remove(tool_log.path() / "tsc-args");
  Repo repo(config);
  prepare(repo);
  hand_over(repo.root());
  hand_over(repo.home());
  hand_over(tool_log.path());
  const fs::path user_log = repo.home() / ".murkwall/stats.jsonl";
  {
    SCOPED_TRACE("configuration directory read-only");
    PermissionsRemoved read_only(repo.root() / ".murkwall", fs::perms(0555));
    for (int run = 1; run <= 2; ++run) {
      const GuardedResult r = repo.run(kStaged, *prefix);
      ASSERT_FALSE(r.hung) << describe(r);
      EXPECT_EQ(r.status, 1) << describe(r);
      EXPECT_EQ(sorted(reported(r.err)), expected_report) << r.err;
      EXPECT_EQ(notices(r.err),
                (std::vector<std::string>{"checker health not recorded: Permission denied", kNoBaseline,
                                          "stats record failed (" + (repo.root() / ".murkwall/stats.jsonl").string() +
                                              ": Permission denied) — ignored"}));
    }
    EXPECT_EQ(repo.config_dir_entries(), std::vector<std::string>{"config.toml"});
    // Recording stops at the first failure: the user log got the first line of each run only.
    EXPECT_EQ(murkwall::util::split(read_text(user_log), '\n').size(), 3u) << read_text(user_log);
    EXPECT_EQ(tsc_calls(), (std::vector<std::string>{"6", "6"}));
  }
  {
    SCOPED_TRACE("home read-only");
    fs::remove_all(repo.home() / ".murkwall");
    PermissionsRemoved read_only(repo.home(), fs::perms(0555));
    const GuardedResult r = repo.run(kStaged, *prefix);
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(sorted(reported(r.err)), expected_report) << r.err;
    EXPECT_NE(r.err.find("stats record failed (" + user_log.string() + ": Permission denied) — ignored"),
              std::string::npos)
        << r.err;
    // Without the user log neither log receives anything; the cache works again.
    EXPECT_FALSE(fs::exists(repo.home() / ".murkwall"));
    EXPECT_FALSE(fs::exists(repo.root() / ".murkwall/stats.jsonl"));
    EXPECT_TRUE(fs::exists(repo.root() / ".murkwall/cache/checker-health.json"));
    EXPECT_NE(read_text(tool_log.path() / "tsc-args").find("--incremental"), std::string::npos);
  }
}

// The baseline write meets a file-size limit (a full disk, as far as the program can tell): each
// action fails with the system's text and status 1, the old baseline.json stays byte for byte, and
// no temporary file is left beside it.
TEST(FaultsE2E, BaselineWriteBeyondTheFileSizeLimitKeepsTheOldFile) {
  Repo repo("baseline = [\"no-stubs\"]\n");
  auto stubs = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "// TODO: implement step " + std::to_string(i) + "\n";
    repo.write("src/many.ts", text);
  };
  // 4 KiB: far less than a baseline of a hundred entries. SIGXFSZ is ignored, so the write fails
  // with EFBIG instead of killing the process.
  const std::vector<std::string> limited = {"bash", "-c", "ulimit -f 4 && trap '' XFSZ && exec \"$@\"", "limited"};
  const std::vector<std::string> base = {"baseline", "--config", ".murkwall/config.toml"};
  auto with = [&](std::string flag) {
    std::vector<std::string> args = base;
    args.push_back(std::move(flag));
    return args;
  };
  const fs::path file = repo.root() / ".murkwall/baseline.json";
  auto expect_failed = [&](const GuardedResult& r) {
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("murkwall: " + murkwall::util::errno_text(EFBIG) + "\n"), std::string::npos) << r.err;
  };

  stubs(120);
  {
    SCOPED_TRACE("first write");
    expect_failed(repo.run(base, limited));
    EXPECT_EQ(repo.config_dir_entries(), std::vector<std::string>{"config.toml"});
  }

  const GuardedResult first = repo.run(base);
  ASSERT_EQ(first.status, 0) << describe(first);
  EXPECT_EQ(first.out, "murkwall: baseline written — 120 entries → " + file.string() + "\n");
  const std::string before = read_text(file);
  ASSERT_GT(before.size(), 4096u * 2);

  stubs(160);
  {
    SCOPED_TRACE("update");
    expect_failed(repo.run(with("--update"), limited));
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(repo.config_dir_entries(), (std::vector<std::string>{"baseline.json", "config.toml"}));
  }
  stubs(110);
  {
    SCOPED_TRACE("prune");
    expect_failed(repo.run(with("--prune"), limited));
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(repo.config_dir_entries(), (std::vector<std::string>{"baseline.json", "config.toml"}));
  }

  // Without the limit the same prune goes through.
  const GuardedResult pruned = repo.run(with("--prune"));
  EXPECT_EQ(pruned.status, 0) << describe(pruned);
  EXPECT_EQ(pruned.out, "murkwall: baseline pruned — 10 resolved entries removed, 110 kept\n");
}

// True once process `pid` is gone or a zombie nobody has reaped yet: either way it runs no more.
bool ended(pid_t pid) {
  const auto stat = murkwall::util::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

// A checker tool that never ends is killed, together with everything it started, once
// `toolTimeoutSeconds` has passed; tools that die by a signal are named with it. All are
// infrastructure failures: notes, counted in the health file, CHECKER OFF from the second run on; the
// exit status follows the findings alone.
TEST(FaultsE2E, CheckerToolsThatHangOrDieBySignal) {
  Repo repo(
      "baseline = [\"no-stubs\"]\n"
      "toolTimeoutSeconds = 1\n"
      "[checkers]\n"
      "tsc = true\n"
      "knip = true\n"
      "type-coverage = true\n");
  TempDir pids;
  const fs::path pid_file = pids.path() / "knip-child.pid";
  repo.write("tsconfig.json", "{}\n");
  repo.write("knip.json", "{}\n");
  // knip starts a process of its own that would outlive it, then waits for ever.
  repo.tool("knip", "sleep 600 &\necho $! > '" + pid_file.string() + "'\nwait");
  repo.tool("tsc", "ulimit -c 0\nkill -SEGV $$");
  repo.tool("type-coverage", "kill -KILL $$");
  auto health = [&] { return json::parse(read_text(repo.root() / ".murkwall/cache/checker-health.json"))["checkers"]; };
  const std::vector<std::string> tool_notes = {
      "tsc: tsc(tsconfig.json) killed by signal 11 (SIGSEGV)",
      "knip: knip timed out after 1 s (toolTimeoutSeconds) — killed",
      "type-coverage: type-coverage killed by signal 9 (SIGKILL)",
  };

  // First commit: a clean file. Nothing blocks; every tool failure is a note.
  repo.write("src/a.ts", kClean);
  repo.git({"add", "src/a.ts"});
  const GuardedResult first = repo.run(kStaged);
  ASSERT_FALSE(first.hung) << describe(first);
  EXPECT_EQ(first.status, 0) << describe(first);
  EXPECT_EQ(reported(first.err), std::vector<std::string>{});
  EXPECT_EQ(notices(first.err), tool_notes);
  ASSERT_TRUE(fs::exists(pid_file)) << "knip never started";
  const pid_t lingering = static_cast<pid_t>(std::stol(read_text(pid_file)));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended(lingering) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended(lingering)) << "the process knip started was killed with it";
  if (!ended(lingering)) ::kill(lingering, SIGKILL);
  for (const char* tool : {"tsc", "knip", "type-coverage"}) EXPECT_EQ(health()[tool]["consecutiveFailures"], 1) << tool;
  EXPECT_EQ(health()["knip"]["lastError"], "knip timed out after 1 s (toolTimeoutSeconds) — killed");

  // Second commit: a stub blocks; the same failures a second time in a row turn each checker OFF.
  repo.write("src/b.ts", kStub);
  repo.git({"add", "src/b.ts"});
  const GuardedResult second = repo.run(kStaged);
  ASSERT_FALSE(second.hung) << describe(second);
  EXPECT_EQ(second.status, 1) << describe(second);
  EXPECT_EQ(reported(second.err), std::vector<std::string>{"no-stubs-placeholder src/b.ts:2"});
  std::vector<std::string> expected = tool_notes;
  for (const std::string error : {"tsc(tsconfig.json) killed by signal 11 (SIGSEGV)",
                                   "knip timed out after 1 s (toolTimeoutSeconds) — killed",
                                   "type-coverage killed by signal 9 (SIGKILL)"}) {
    const std::string name = error.substr(0, error.find_first_of("( "));
    expected.push_back("CHECKER OFF: " + name + " infra-failed 2 consecutive commit runs — its checks are NOT gating "
                       "(fail-open). Last error: " + error);
  }
  expected.push_back(kNoBaseline);
  EXPECT_EQ(notices(second.err), expected);
  for (const char* tool : {"tsc", "knip", "type-coverage"}) EXPECT_EQ(health()[tool]["consecutiveFailures"], 2) << tool;
}

// A checker tool that finishes but leaves a process behind holding its output (a daemon, "cmd &"):
// the gate takes the tool's report when the tool exits and does not wait for the leftover process.
TEST(FaultsE2E, CheckerToolLeavingAProcessBehindDoesNotHoldTheGate) {
  Repo repo("[checkers]\nknip = true\n");
  TempDir pids;
  const fs::path pid_file = pids.path() / "lingering.pid";
  repo.write("knip.json", "{}\n");
  repo.tool("knip", "sleep 600 &\necho $! > '" + pid_file.string() +
                        "'\necho '{\"files\": [\"src/a.ts\"], \"issues\": []}'");
  repo.write("src/a.ts", kClean);
  repo.git({"add", "src/a.ts"});
  const GuardedResult r = repo.run(kStaged);
  if (fs::exists(pid_file)) ::kill(static_cast<pid_t>(std::stol(read_text(pid_file))), SIGKILL);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(reported(r.err), std::vector<std::string>{"knip-files src/a.ts:1"}) << r.err;
  EXPECT_EQ(notices(r.err), std::vector<std::string>{kNoBaseline});
  std::cout << "[ timing   ] gate with a lingering knip descendant: " << r.seconds << " s\n";
}

// A 10 MB single-line file with violations at its very end, a binary file, a file with NUL bytes and
// a Latin-1 file in one commit: the giant line is scanned to its end (and baselined by its hash), the
// files that are not UTF-8 are skipped, and the valid one with NUL bytes is gated like any other.
TEST(FaultsE2E, GiantLineAndBinaryFilesInTheStagedSet) {
  Repo repo("baseline = [\"no-stubs\", \"as-any\"]\nrules = [\"tail.json\"]\n");
  // A rule with no literal in it, so that no prefilter spares it a single byte of the line.
  repo.write(".murkwall/tail.json",
             R"({"tail": [{"id": "digits-at-end", "severity": "high", "pattern": "\\d{6}$", "resolution": "r"}]})");
  std::string giant;
  giant.reserve(10 * 1024 * 1024 + 100);
  for (int i = 0; giant.size() < 10 * 1024 * 1024; ++i) {
    giant += "const v" + std::to_string(i) + " = f(" + std::to_string(i) + "); ";
  }
  giant += "const z = y as any; // TODO: implement 123456\n";
  repo.write("src/giant.ts", giant);
  using namespace std::string_literals;
  repo.write("src/blob.ts", "\x7f" "ELF\x02\x01\x00\x00\xff\xfe TODO: implement as any 123456\n"s);
  repo.write("src/nul.ts", "const s = \"\x00\"; // TODO: implement\n"s);
  repo.write("src/latin1.ts", "// caf\xE9 TODO: implement as any 123456\n");
  repo.git({"add", "-A"});

  // Binary files (a NUL among the first 8000 bytes, as git decides) are skipped; a stray Latin-1 byte
  // is read as U+FFFD and the rest of its file gated.
  const std::vector<std::string> expected = {
      "as-any-cast src/giant.ts:1",          "as-any-cast src/latin1.ts:1",          "digits-at-end src/giant.ts:1",
      "digits-at-end src/latin1.ts:1",       "no-stubs-placeholder src/giant.ts:1", "no-stubs-placeholder src/latin1.ts:1"};
  const GuardedResult blocked = repo.run(kStaged);
  ASSERT_FALSE(blocked.hung) << describe(blocked);
  EXPECT_EQ(blocked.status, 1) << describe(blocked);
  EXPECT_EQ(sorted(reported(blocked.err)), expected) << blocked.err;
  EXPECT_EQ(notices(blocked.err), std::vector<std::string>{kNoBaseline});
  // A line longer than its snippet is shown around its match, not from its start.
  const std::string shown = strip_ansi(blocked.err);
  EXPECT_NE(shown.find("  × \u2026"), std::string::npos) << shown.substr(0, 4000);
  EXPECT_NE(shown.find(" const z = y as any; // TODO: implement 123456\n"), std::string::npos) << shown.substr(0, 4000);
  EXPECT_EQ(shown.find("  × " + giant.substr(0, 90) + "\n"), std::string::npos);

  const GuardedResult written = repo.run({"baseline", "--config", ".murkwall/config.toml"});
  ASSERT_FALSE(written.hung) << describe(written);
  EXPECT_EQ(written.status, 0) << describe(written);
  EXPECT_NE(written.out.find("baseline written — 6 entries"), std::string::npos) << written.out;

  const GuardedResult clean = repo.run(kStaged);
  ASSERT_FALSE(clean.hung) << describe(clean);
  EXPECT_EQ(clean.status, 0) << describe(clean);
  EXPECT_NE(clean.err.find("MURKWALL: clean (6 pre-existing baselined violation(s) ignored)\n"), std::string::npos)
      << clean.err;
  std::cout << "[ timing   ] 10 MB line: staged run " << blocked.seconds << " s, baseline " << written.seconds
            << " s, baselined staged run " << clean.seconds << " s\n";
}

// Project rules written with nested quantifiers over lines of 100,000 characters that almost match:
// each search gives up at the backtracking limit and counts as no match, the other lines and files
// are still gated, and the run ends.
TEST(FaultsE2E, CatastrophicProjectPatternsEndAsNoMatch) {
  Repo repo("rules = [\"catastrophic.json\"]\n");
  repo.write(".murkwall/catastrophic.json", R"({"catastrophic": [
    {"id": "nested-plus", "severity": "high", "pattern": "(a+)+$", "resolution": "r", "includeGlobs": ["src/a.ts"]},
    {"id": "pairs-then-y", "severity": "high", "pattern": "(x+x+)+y", "resolution": "r", "includeGlobs": ["src/x.ts"]},
    {"id": "words-to-end", "severity": "high", "pattern": "(\\w+\\s?)+$", "resolution": "r", "includeGlobs": ["src/w.ts"]},
    {"id": "words-to-end-u", "severity": "high", "pattern": "(\\w+\\s?)+$", "flags": "u", "resolution": "r",
     "includeGlobs": ["src/w.ts"]},
    {"id": "digit-runs", "severity": "high", "pattern": "^(\\d+)*$", "resolution": "r", "includeGlobs": ["src/d.ts"]}
  ]})");
  const std::string n(100000, 'a');
  repo.write("src/a.ts", n + "!\naaa\n");
  repo.write("src/x.ts", std::string(100000, 'x') + " y\nxxy\n");
  repo.write("src/w.ts", n + "!\nab cd\n");
  // No line feed at the end: the empty last line it would make matches "^(\d+)*$".
  repo.write("src/d.ts", std::string(100000, '1') + "x\n123");
  repo.git({"add", "-A"});

  const GuardedResult r = repo.run({"--staged", "--tier", "fast", "--config", ".murkwall/config.toml"});
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(sorted(reported(r.err)),
            (std::vector<std::string>{"digit-runs src/d.ts:2", "nested-plus src/a.ts:2", "pairs-then-y src/x.ts:2",
                                      "words-to-end src/w.ts:2", "words-to-end-u src/w.ts:2"}))
      << r.err;
  std::cout << "[ timing   ] five catastrophic patterns over 100,000-character lines: " << r.seconds << " s\n";
}

// Names that git lists quoted even with quoting of non-ASCII names off (a double quote, a backslash,
// a tab, a line feed in them): such staged files are gated under their real names, not waved through.
TEST(FaultsE2E, StagedFilesWithNamesGitQuotesAreGated) {
  Repo repo("baseline = [\"no-stubs\"]\n");
  const std::set<std::string> names = {"src/a\"b.ts", "src/back\\slash.ts", "src/tab\tx.ts", "src/new\nline.ts"};
  for (const std::string& name : names) repo.write(name, kStub);
  repo.git({"add", "-A"});

  const GuardedResult r = repo.run(kStaged);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 1) << describe(r);
  std::set<std::string> recorded;
  for (const std::string& line : murkwall::util::split(read_text(repo.home() / ".murkwall/stats.jsonl"), '\n')) {
    if (line.empty()) continue;
    const json record = json::parse(line);
    EXPECT_EQ(record["line"], 2);
    recorded.insert(record["file"].get<std::string>());
  }
  EXPECT_EQ(recorded, names);
}

// The reader of the report has gone away (a closed pipe) or its device is full: the report cannot be
// written, yet the run is not killed, still blocks with status 1 and still records its incident.
TEST(FaultsE2E, ReportThatCannotBeWrittenStillBlocksAndRecords) {
  Repo repo("baseline = [\"no-stubs\"]\n");
  repo.write("src/stub.ts", kStub);
  repo.git({"add", "-A"});
  TempDir scratch;
  const fs::path log = repo.home() / ".murkwall/stats.jsonl";

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);  // nobody will ever read
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  struct Sink {
    const char* name;
    int fd;
  };
  size_t expected_lines = 0;
  for (const Sink& sink : {Sink{"closed pipe", pipe_fds[1]}, Sink{"/dev/full", full}}) {
    SCOPED_TRACE(sink.name);
    if (sink.fd < 0) continue;  // a machine without /dev/full
    GuardedChild gate(repo.argv(kStaged, {}), repo.root(), repo.env(), {"MURKWALL_ENGINE_ROOT"}, scratch.path(),
                      sink.name[0] == 'c' ? "pipe" : "full", sink.fd);
    const GuardedResult r = gate.wait(kGuard);
    ASSERT_FALSE(r.hung);
    EXPECT_FALSE(r.signal.has_value()) << "killed by signal " << r.signal.value_or(0);
    EXPECT_EQ(r.status, 1);
    ++expected_lines;
    EXPECT_EQ(murkwall::util::split(read_text(log), '\n').size(), expected_lines + 1) << read_text(log);
  }
  ::close(pipe_fds[1]);
  if (full >= 0) ::close(full);
}

// ---- Failing closed, staying inside the repository, staying bounded.

namespace {

const std::string kTscProject = "[checkers]\ntsc = { incremental = false }\n";

// A staged clean file, so that the checkers run and nothing but them can block.
void stage_clean(const Repo& repo, const std::string& name) {
  repo.write("src/" + name + ".ts", kClean);
  repo.git({"add", "src/" + name + ".ts"});
}

bool has_notice(const std::string& err, const std::string& text) {
  const auto all = notices(err);
  return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace

// A compiler that exits non-zero and says nothing the parser reads (the pretty format, node's
// missing-module error, nothing at all) has checked nothing: a failure note with the head of its
// output, counted in the health file, CHECKER OFF from the second run; and with
// blockOnCheckerFailure the commit is blocked with the reason in the report.
TEST(FailClosedE2E, BrokenCheckersAreNeverASilentPass) {
  struct Case {
    const char* name;
    const char* script;
    std::string error;  // the note after "tsc: "
  };
  const std::vector<Case> cases = {
      {"pretty format", "echo 'src/a.ts:1:7 - error TS2322: Type x'; exit 2",
       "tsc(tsconfig.json) failed: exit status 2 with no finding — tool said: src/a.ts:1:7 - error TS2322: Type x"},
      {"missing module", "echo \"Error: Cannot find module 'typescript/lib/tsc.js'\" >&2; exit 1",
       "tsc(tsconfig.json) failed: exit status 1 with no finding — tool said: Error: Cannot find module "
       "'typescript/lib/tsc.js'"},
      {"silent", "exit 1", "tsc(tsconfig.json) failed: exit status 1 with no finding — it printed nothing"},
      {"segfault", "ulimit -c 0\nkill -SEGV $$", "tsc(tsconfig.json) killed by signal 11 (SIGSEGV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool block : {false, true}) {
      Repo repo((block ? "blockOnCheckerFailure = true\n" : "") + kTscProject);
      repo.write("tsconfig.json", "{}\n");
      repo.tool("tsc", c.script);
      stage_clean(repo, "a");
      const GuardedResult first = repo.run(kStaged);
      ASSERT_FALSE(first.hung) << describe(first);
      EXPECT_EQ(notices(first.err).front(), "tsc: " + c.error) << first.err;
      const json health = json::parse(read_text(repo.root() / ".murkwall/cache/checker-health.json"))["checkers"]["tsc"];
      EXPECT_EQ(health["consecutiveFailures"], 1);
      EXPECT_FALSE(health.contains("lastOk")) << "a broken run is no ok run";
      if (!block) {
        EXPECT_EQ(first.status, 0) << describe(first);
        const GuardedResult second = repo.run(kStaged);
        EXPECT_EQ(second.status, 0) << describe(second);
        EXPECT_TRUE(has_notice(second.err, "CHECKER OFF: tsc infra-failed 2 consecutive commit runs — its checks are "
                                           "NOT gating (fail-open). Last error: " + c.error))
            << second.err;
        continue;
      }
      EXPECT_EQ(first.status, 1) << describe(first);
      EXPECT_EQ(reported(first.err), std::vector<std::string>{"checker-infra-failure .murkwall:1"}) << first.err;
      EXPECT_NE(strip_ansi(first.err).find("  × tsc did not run: "), std::string::npos) << first.err;
    }
  }
}

// A project rule that reaches the regex engine's match limit is named once per run, with the first
// file where it did, instead of counting silently as no match.
TEST(FailClosedE2E, ARuleStoppedByTheMatchLimitIsNamed) {
  Repo repo("rules = [\"stuck.json\"]\n");
  repo.write(".murkwall/stuck.json",
             R"({"stuck": [{"id": "stuck-rule", "severity": "high", "pattern": "(.*a){20}", "resolution": "r"}]})");
  repo.write("src/a.ts", std::string(25, 'a') + "\n" + std::string(25, 'a') + "\n");
  repo.write("src/b.ts", std::string(25, 'a') + "\n");
  repo.git({"add", "-A"});
  const GuardedResult r = repo.run(kStaged);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(notices(r.err), std::vector<std::string>{"rule stuck-rule hit the regex engine's match limit in src/a.ts "
                                                     "— those lines count as no match; simplify the pattern"})
      << r.err;
}

// State files committed as links, or planted so: each blocked commit must not append to, create or
// overwrite anything the link points at, and says why it kept no record.
TEST(FailClosedE2E, StateFilesThatAreLinksAreRefusedWithANotice) {
  TempDir outside;
  const fs::path victim = outside.path() / "victim.jsonl";
  struct Case {
    const char* name;
    std::function<void(const Repo&)> plant;
    std::string expected;  // the start of the notice
  };
  const std::vector<Case> cases = {
      {"project log to a file",
       [&](const Repo& r) {
         outside.write("victim.jsonl", "keep\n");
         fs::create_symlink(victim, r.root() / ".murkwall/stats.jsonl");
       },
       "stats record failed ("},
      {"project log dangling",
       [&](const Repo& r) {
         fs::remove(victim);
         fs::create_symlink(victim, r.root() / ".murkwall/stats.jsonl");
       },
       "stats record failed ("},
      {"user log to a file",
       [&](const Repo& r) {
         outside.write("victim.jsonl", "keep\n");
         fs::create_directories(r.home() / ".murkwall");
         fs::create_symlink(victim, r.home() / ".murkwall/stats.jsonl");
       },
       "stats record failed ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("baseline = [\"no-stubs\"]\n");
    c.plant(repo);
    const bool existed = fs::exists(victim);
    repo.write("src/stub.ts", kStub);
    repo.git({"add", "src/stub.ts"});
    const GuardedResult r = repo.run(kStaged);
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(fs::exists(victim), existed);
    if (existed) {
      EXPECT_EQ(read_text(victim), "keep\n");
    }
    EXPECT_NE(r.err.find("⚠ MURKWALL: " + c.expected), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file (a symbolic link)) — ignored"), std::string::npos) << r.err;
  }

  // The cache directory as a link: the health file, its lock and .gitignore stay out of the target.
  Repo repo("[checkers]\ntsc = true\n");
  fs::create_symlink(outside.path(), repo.root() / ".murkwall/cache");
  fs::remove(victim);
  stage_clean(repo, "a");
  const GuardedResult r = repo.run(kStaged);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing written through the link";
  EXPECT_TRUE(has_notice(r.err, "checker health not recorded: " + (repo.root() / ".murkwall/cache").string() +
                                    " is a symbolic link"))
      << r.err;
}

// `--file` paths that lead outside the repository (through "..", or through a link) are no files of
// it (the usage error): the outside file is neither read nor reported.
TEST(FailClosedE2E, FileArgumentsOutsideTheRepositoryAreRefused) {
  TempDir outside;
  outside.write("x.ts", kStub);
  Repo repo("baseline = [\"no-stubs\"]\n");
  repo.write("src/inside.ts", kStub);
  fs::create_symlink(outside.path() / "x.ts", repo.root() / "src/link.ts");
  const fs::path up = repo.root().parent_path() / (repo.root().filename().string() + "-x.ts");
  std::ofstream(up) << kStub;
  const std::string up_rel = "../" + up.filename().string();
  for (const std::string& arg : {std::string("src/link.ts"), "src/../" + up_rel, up_rel}) {
    SCOPED_TRACE(arg);
    const GuardedResult r = repo.run({"--file", arg, "--config", ".murkwall/config.toml"});
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 2) << describe(r);
    EXPECT_EQ(r.err, "murkwall: --file " + arg + ": no such file in the repository\n");
    EXPECT_EQ(reported(r.err), std::vector<std::string>{});
  }
  fs::remove(up);
  const GuardedResult inside = repo.run({"--file", "src/inside.ts", "--config", ".murkwall/config.toml"});
  EXPECT_EQ(inside.status, 1) << describe(inside);
  EXPECT_EQ(reported(inside.err), std::vector<std::string>{"no-stubs-placeholder src/inside.ts:2"});
}

// Files the configuration names that never end (/dev/zero, /dev/urandom, a FIFO nobody writes) or
// are over `maxFileBytes`: each is refused at once with a message naming it, never read to
// exhaustion or waited on.
TEST(FailClosedE2E, ConfigurationNamedFilesAreBounded) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::string config;
    std::function<void(const Repo&)> plant;
    std::vector<std::string> args;
    std::string expected;  // a piece of standard error
  };
  const std::vector<Case> cases = {
      {"rules /dev/zero", "rules = [\"/dev/zero\"]\n", nullptr, kStaged, "/dev/zero\": not a regular file"},
      {"rules /dev/urandom", "rules = [\"/dev/urandom\"]\n", nullptr, kStaged, "/dev/urandom\": not a regular file"},
      {"rules FIFO", "rules = [\"" + fifo.string() + "\"]\n", nullptr, kStaged, "fifo\": not a regular file"},
      {"rules over the cap", "maxFileBytes = 10\nrules = [\"big.json\"]\n",
       [](const Repo& r) { r.write(".murkwall/big.json", "{\"p\": []}                    \n"); }, kStaged,
       "big.json\": larger than the 10-byte limit (maxFileBytes)"},
      {"suppressions /dev/zero", "baseline = [\"no-stubs\"]\nsuppressions = \"/dev/zero\"\n", nullptr, kStaged,
       "not a regular file"},
      {"suppressions FIFO", "baseline = [\"no-stubs\"]\nsuppressions = \"" + fifo.string() + "\"\n", nullptr, kStaged,
       "not a regular file"},
      {"baseline /dev/zero", "baseline = [\"no-stubs\"]\n",
       [](const Repo& r) { fs::create_symlink("/dev/zero", r.root() / ".murkwall/baseline.json"); }, kStaged,
       "not a regular file"},
      {"stats log FIFO", "baseline = [\"no-stubs\"]\n",
       [&](const Repo& r) { fs::create_symlink(fifo, r.root() / ".murkwall/stats.jsonl"); },
       {"stats", "--config", ".murkwall/config.toml"}, "stats.jsonl not read (not a regular file (a symbolic link?))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.config);
    if (c.plant) c.plant(repo);
    repo.write("src/stub.ts", kStub);
    repo.git({"add", "src/stub.ts"});
    const GuardedResult r = repo.run(c.args);
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_FALSE(r.signal.has_value()) << describe(r);
    EXPECT_LT(r.seconds, 20.0) << describe(r);
    if (!c.expected.empty()) {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << describe(r);
    }
  }
}

// A 2 GB sparse file (all NUL) is binary by its first 8000 bytes and never read whole; a checker
// that prints without end is stopped at `maxToolOutputBytes` as a failure naming the limit.
TEST(FailClosedE2E, HugeFilesAndEndlessToolOutputAreBounded) {
  Repo repo("baseline = [\"no-stubs\"]\nmaxToolOutputBytes = 1048576\n[checkers]\nknip = true\n");
  const fs::path sparse = repo.root() / "src/huge.ts";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
    ::close(fd);
  }
  const GuardedResult file = repo.run({"--file", "src/huge.ts", "--config", ".murkwall/config.toml"});
  ASSERT_FALSE(file.hung) << describe(file);
  EXPECT_EQ(file.status, 0) << describe(file);
  EXPECT_LT(file.seconds, 5.0) << "binary-ness is decided from the first bytes";
  fs::remove(sparse);

  repo.write("knip.json", "{}\n");
  repo.tool("knip", "exec yes '{\"files\": [\"src/a.ts\"]}'");
  stage_clean(repo, "a");
  const GuardedResult r = repo.run(kStaged);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(notices(r.err), std::vector<std::string>{"knip: knip printed more than 1048576 bytes (maxToolOutputBytes) — "
                                                     "killed"})
      << r.err;
}

// File names, file contents and checker messages carrying ESC, BEL, CR and NUL are shown escaped:
// the only escape sequences in the report are its own colours, none at all under NO_COLOR.
TEST(FailClosedE2E, TheReportCannotBeTurnedAgainstItsReader) {
  Repo repo("baseline = [\"no-stubs\"]\n");
  const std::string name = "src/\x1b[2J\x1b[Hx\r.ts";
  repo.write(name, "// TODO: implement \x1b]0;owned\x07 now\r\n");
  repo.git({"add", "-A"});
  const GuardedResult r = repo.run(kStaged);
  ASSERT_FALSE(r.hung) << describe(r);
  EXPECT_EQ(r.status, 1) << describe(r);
  for (size_t at = r.err.find('\x1b'); at != std::string::npos; at = r.err.find('\x1b', at + 1)) {
    const std::string seq = r.err.substr(at, 4);
    EXPECT_TRUE(seq == "\x1b[1m" || seq == "\x1b[2m" || seq == "\x1b[31" || seq == "\x1b[33" || seq == "\x1b[0m")
        << "a raw escape sequence at " << at << ": " << ::testing::PrintToString(r.err.substr(at, 12));
  }
  const std::string plain = strip_ansi(r.err);
  EXPECT_EQ(plain.find('\x07'), std::string::npos) << plain;
  EXPECT_EQ(plain.find('\r'), std::string::npos) << plain;
  EXPECT_NE(plain.find("\"src/\\033[2J\\033[Hx\\r.ts\":1"), std::string::npos) << plain;
  EXPECT_NE(plain.find("TODO: implement \\033]0;owned\\a now"), std::string::npos) << plain;
}

// Large inputs stay within a memory ceiling far below their size: a staged 600 MB sparse file
// (binary by its first 8000 bytes; git streams it too, past core.bigFileThreshold), and state
// files of 48 MB each (suppressions, baseline, stats log), each still read whole (the entry that
// matches does its work). Before, each of these took several times its size. A text file over
// maxFileBytes is left unread with a notice naming it and the limit.
TEST(FailClosedE2E, LargeInputsStayWithinAMemoryCeiling) {
  constexpr size_t kStateBytes = 48u << 20;
  // Address space, not resident memory: generous for the program, its threads and git, and far
  // below what holding any of these inputs would take.
  const std::vector<std::string> ceiling = {"bash", "-c", "ulimit -v 300000 && exec \"$@\"", "limited"};
  // Writes `head`, then items until `bytes`, then `tail`.
  const auto write_big = [](const fs::path& path, const std::string& head, const std::function<std::string(size_t)>& item,
                            const std::string& tail) {
    std::ofstream out(path, std::ios::binary);
    out << head;
    size_t written = 0;
    for (size_t i = 0; written < kStateBytes; ++i) {
      const std::string text = item(i);
      out << text;
      written += text.size();
    }
    out << tail;
  };
  const std::string stub_hash = murkwall::util::sha1_hex(murkwall::util::trim("// TODO: implement later"));
  struct Case {
    const char* name;
    std::string config;
    std::function<void(Repo&)> plant;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> notices;
    std::string out_part;
  };
  const std::vector<Case> cases = {
      {"staged sparse file", "baseline = [\"no-stubs\"]\n",
       [](Repo& r) {
         r.git({"config", "core.bigFileThreshold", "1m"});
         const fs::path sparse = r.root() / "src/huge.ts";
         const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{600} << 20), 0);
         ::close(fd);
         r.git({"add", "src/huge.ts"});
       },
       kStaged, 0, {}, ""},
      {"staged text over maxFileBytes", "baseline = [\"no-stubs\"]\nmaxFileBytes = 4000\n",
       [&](Repo& r) {
         r.write("src/big.ts", kStub + std::string(5000, '\n'));
         r.write("src/small.ts", kStub);
         r.git({"add", "src"});
       },
       kStaged, 1, {"src/big.ts: larger than the 4000-byte limit (maxFileBytes) \u2014 not checked", kNoBaseline}, ""},
      {"suppressions", "baseline = [\"no-stubs\"]\n",
       [&](Repo& r) {
         write_big(r.root() / ".murkwall/suppressions.json",
                   "{\"entries\": [{\"id\": \"no-stubs-placeholder\", \"file\": \"src/stub.ts\", \"lineHash\": \"" +
                       stub_hash + "\"}",
                   [](size_t i) {
                     return fmt::format(", {{\"id\": \"rule-{}\", \"file\": \"src/f{}.ts\", \"lineHash\": \"{:040x}\"}}", i, i, i);
                   },
                   "]}\n");
         r.write("src/stub.ts", kStub);
         r.git({"add", "src/stub.ts"});
       },
       {"--staged", "--tier", "fast", "--config", ".murkwall/config.toml"}, 0, {}, ""},
      {"baseline", "baseline = [\"no-stubs\"]\n",
       [&](Repo& r) {
         r.write("src/stub.ts", kStub);
         r.run({"baseline", "--config", ".murkwall/config.toml"});
         const json written = json::parse(read_text(r.root() / ".murkwall/baseline.json"));
         const auto first = written["entries"].begin();
         write_big(r.root() / ".murkwall/baseline.json",
                   "{\"version\": 1, \"entries\": {\"" + first.key() + "\": " + first.value().dump(),
                   [](size_t i) { return fmt::format(", \"{:016x}\": {{\"ruleId\": \"rule-{}\", \"file\": \"src/f{}.ts\"}}", i, i, i); },
                   "}}\n");
         r.git({"add", "src/stub.ts"});
       },
       {"--staged", "--tier", "commit", "--config", ".murkwall/config.toml"}, 0, {}, "clean (1 pre-existing"},
      {"stats log", "baseline = [\"no-stubs\"]\n",
       [&](Repo& r) {
         write_big(r.root() / ".murkwall/stats.jsonl", "",
                   [](size_t i) {
                     return fmt::format("{{\"rule\":\"rule-{}\",\"ts\":\"2026-01-01T00:00:00.000Z\",\"model\":\"m\","
                                        "\"project\":\"p\",\"file\":\"src/f{}.ts\",\"line\":1}}\n",
                                        i % 7, i);
                   },
                   "");
       },
       {"stats", "--config", ".murkwall/config.toml"}, 0, {}, " incident(s) stopped (last 2026-01-01T00:00:00.000Z)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.config);
    c.plant(repo);
    const GuardedResult r = repo.run(c.args, ceiling);
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_FALSE(r.signal.has_value()) << describe(r);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(notices(r.err), c.notices) << describe(r);
    EXPECT_NE((r.out + r.err).find(c.out_part), std::string::npos) << describe(r);
    if (c.status == 1) {
      EXPECT_EQ(reported(r.err), std::vector<std::string>{"no-stubs-placeholder src/small.ts:2"});
    }
  }
}

// `stats` on a log it cannot use says why on standard error; the count it prints is then zero.
TEST(FailClosedE2E, StatsSaysWhyItCannotReadTheLog) {
  TempDir outside;
  const fs::path real = outside.write("stats.jsonl", "{\"rule\":\"r\",\"ts\":\"2026-01-01T00:00:00.000Z\"}\n");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string why;  // empty: read, with no notice
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, ""},
      {"a symbolic link", [&](const fs::path& log) { fs::create_symlink(real, log); },
       "not a regular file (a symbolic link?)"},
      {"a directory", [](const fs::path& log) { fs::create_directory(log); }, "not a regular file"},
      {"not UTF-8", [](const fs::path& log) { std::ofstream(log) << "{\"rule\":\"a\"}\n{\"rule\":\"\xff\"}\n"; },
       "not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo("baseline = [\"no-stubs\"]\n");
    const fs::path log = repo.root() / ".murkwall/stats.jsonl";
    c.plant(log);
    const GuardedResult r = repo.run({"stats", "--config", ".murkwall/config.toml"});
    ASSERT_FALSE(r.hung) << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "0 incident(s) stopped\n");
    const std::vector<std::string> expected =
        c.why.empty() ? std::vector<std::string>{}
                      : std::vector<std::string>{"stats log " + murkwall::util::quote_path(log.string()) + " not read (" +
                                                 c.why + ") \u2014 no incidents counted from it"};
    EXPECT_EQ(notices(r.err), expected) << describe(r);
  }
}
