// Faults under the regex scan: files that change after the file set listed them, catastrophic rule
// patterns over long lines (each case in a child process with a generous hang guard, so a scan that
// never ends fails the test instead of stopping the suite), and staged names that git prints quoted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "enumerate/file_set.hpp"
#include "git/git.hpp"
#include "scan/regex_scan.hpp"
#include "support/gate_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace {

namespace fs = std::filesystem;
using murkwall::enumerate::build_file_set;
using murkwall::enumerate::FileSet;
using murkwall::enumerate::GateMode;
using murkwall::enumerate::GateModeKind;
using murkwall::finding::Violation;
using murkwall::rules::Pattern;
using murkwall::scan::scan_regex_rules;
using murkwall::testing::project_config;
using murkwall::testing::rule;
using murkwall::testing::TempDir;

constexpr std::chrono::seconds kGuard{120};

/// What a guarded child answered, and how long it took.
struct ChildAnswer {
  std::optional<std::string> text;  ///< nothing when the child hung (and was killed) or crashed
  double seconds = 0;
};

// Runs `work` in a child process and returns its text. A child still busy after the guard is killed.
ChildAnswer in_child(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    const std::string answer = work();
    size_t done = 0;
    while (done < answer.size()) {
      const ssize_t n = ::write(fds[1], answer.data() + done, answer.size() - done);
      if (n <= 0) ::_exit(2);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  bool hung = false;
  for (;;) {
    const auto left = kGuard - (std::chrono::steady_clock::now() - started);
    if (left <= std::chrono::seconds(0)) {
      hung = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      hung = true;
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (hung) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildAnswer answer;
  answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!hung && WIFEXITED(status) && WEXITSTATUS(status) == 0) answer.text = std::move(text);
  return answer;
}

// "rule@file:line" of each violation, one per line.
std::string places(const std::vector<Violation>& vs) {
  std::string out;
  for (const auto& v : vs) out += v.rule_id + "@" + v.file + ":" + std::to_string(v.line) + "\n";
  return out;
}

const std::string kViolating = "export const a = 1;\n// TODO: implement\n";

// What may stand at a listed path by the time it is read.
struct Change {
  const char* name;
  std::function<void(const fs::path&)> apply;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"replaced by a directory",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "inner");
       }},
      {"replaced by a dangling link",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("nowhere.ts", p);
       }},
      {"replaced by a FIFO nobody writes",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
       }},
      {"replaced by a link to an endless device",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       }},
      {"emptied", [](const fs::path& p) { fs::resize_file(p, 0); }},
      {"rewritten as Latin-1", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "// caf\xE9 TODO: implement\n"; }},
  };
  return list;
}

}  // namespace

// The file set lists the files, then they change before the scan reads them. Each changed file
// gives no hit and no failure; the untouched files are reported in full. Small sets are read on the
// calling thread without a prefilter, large ones by worker threads through the literal prefilter:
// both roads are taken.
TEST(FaultsScan, FilesChangedAfterListingAreSkippedAndTheRestReported) {
  for (const int file_count : {2, 80}) {
    for (const Change& change : changes()) {
      SCOPED_TRACE(std::string(change.name) + ", " + std::to_string(file_count) + " files");
      TempDir dir;
      const auto config = project_config(dir, {rule("stub", "TODO: ?implement")});
      for (int i = 0; i < file_count; ++i) dir.write("src/f" + std::to_string(i) + ".ts", kViolating);
      const FileSet files = build_file_set(GateMode{GateModeKind::Full, {}}, config);
      ASSERT_EQ(files.size(), static_cast<size_t>(file_count));

      // Every other file changes; odd ones stay. A file rewritten with a stray byte is still text:
      // its one line is read, the byte as U+FFFD.
      const bool rescanned = std::string(change.name) == "rewritten as Latin-1";
      std::vector<std::string> found;
      for (int i = 0; i < file_count; ++i) {
        const std::string rel = "src/f" + std::to_string(i) + ".ts";
        if (i % 2 == 0) {
          change.apply(dir.path() / rel);
          if (rescanned) found.push_back("stub@" + rel + ":1\n");
        } else {
          found.push_back("stub@" + rel + ":2\n");
        }
      }
      std::sort(found.begin(), found.end());
      std::string expected;
      for (const std::string& place : found) expected += place;

      const ChildAnswer answer =
          in_child([&] { return places(scan_regex_rules(config.patterns, files, GateMode{GateModeKind::Full, {}}, dir.path())); });
      ASSERT_TRUE(answer.text.has_value()) << "the scan hung or crashed";
      EXPECT_EQ(*answer.text, expected);
    }
  }
}

// Nested quantifiers on long lines that almost match: each search gives up at the backtracking
// limit and counts as no match; the short line of the same file that does match is still reported.
// The rules pass through the dialect like any project rule, with and without the "u" flag (which
// changes what \w, \s and \d mean).
TEST(FaultsScan, CatastrophicPatternsOnLongLinesEndAsNoMatch) {
  struct Case {
    const char* pattern;
    const char* flags;
    std::string long_line;
    std::string short_line;
  };
  const size_t n = 100000;
  const std::vector<Case> cases = {
      {"(a+)+$", "", std::string(n, 'a') + "!", "aaa"},
      {"(x+x+)+y", "", std::string(n, 'x') + " y", "xxy"},
      {"(\\w+\\s?)+$", "", std::string(n, 'a') + "!", "ab cd"},
      {"(\\w+\\s?)+$", "u", std::string(n, 'a') + "!", "ab cd"},
      {"^(\\d+)*$", "", std::string(n, '1') + "x", "123"},
      {"(a|aa)+$", "", std::string(n, 'a') + "b", "aa"},
      {"^(([a-z])+.)+[A-Z]([a-z])+$", "", std::string(n, 'a') + "!", "ab Cd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " /" + c.flags);
    TempDir dir;
    Pattern p = rule("catastrophic", c.pattern);
    p.flags = c.flags;
    const auto config = project_config(dir, {p});
    // No line feed at the end: the empty last line it would make matches "^(\d+)*$".
    dir.write("src/long.ts", c.long_line + "\n" + c.short_line + "\n" + c.long_line);
    const ChildAnswer answer = in_child([&] {
      return places(scan_regex_rules(config.patterns, {"src/long.ts"}, GateMode{GateModeKind::Staged, {}}, dir.path()));
    });
    ASSERT_TRUE(answer.text.has_value()) << "the scan hung or crashed";
    EXPECT_EQ(*answer.text, "catastrophic@src/long.ts:2\n");
    std::cout << "[ timing   ] " << c.pattern << " /" << c.flags << " over two " << c.long_line.size()
              << "-byte lines: " << answer.seconds << " s\n";
  }
}

// git quotes a name holding a double quote, a backslash or a control character even with quoting of
// non-ASCII names off. Staged files with such names must reach the gate under their real names; a
// quoted line would match no root and the file would pass unexamined.
TEST(FaultsStagedNames, NamesGitQuotesAreDecoded) {
  using murkwall::git::unquote_path;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/a.ts", "src/a.ts"},
      {"\"src/a\\\"b.ts\"", "src/a\"b.ts"},
      {"\"src/back\\\\slash.ts\"", "src/back\\slash.ts"},
      {"\"src/tab\\tx.ts\"", "src/tab\tx.ts"},
      {"\"src/new\\nline.ts\"", "src/new\nline.ts"},
      {"\"src/\\a\\b\\v\\f\\r.ts\"", "src/\a\b\v\f\r.ts"},
      {"\"src/bell\\007.ts\"", "src/bell\x07.ts"},
      {"\"src/caf\\303\\251.ts\"", "src/caf\xC3\xA9.ts"},           // octal bytes of UTF-8
      {"\"src/\\377.ts\"", "src/\xEF\xBF\xBD.ts"},                  // not UTF-8: replaced
      {"\"\"", ""},
      // Not git's quoting: left as it is.
      {"\"", "\""},
      {"\"src/a\"b.ts\"", "\"src/a\"b.ts\""},
      {"\"src/end\\\"", "\"src/end\\\""},
      {"\"src/\\400.ts\"", "\"src/\\400.ts\""},
      {"\"src/\\08.ts\"", "\"src/\\08.ts\""},
      {"\"src/\\q.ts\"", "\"src/\\q.ts\""},
      {"\"src/\\12\"", "\"src/\\12\""},
      {"src/\"odd\".ts", "src/\"odd\".ts"},
  };
  for (const auto& [printed, name] : cases) EXPECT_EQ(unquote_path(printed), name) << printed;

  // The same names as a real git lists them.
  TempDir dir;
  murkwall::testing::git(dir.path(), {"init", "-q"});
  const std::vector<std::string> names = {"src/a\"b.ts", "src/back\\slash.ts", "src/tab\tx.ts", "src/new\nline.ts",
                                          "src/ctl\x01.ts",  "src/caf\xC3\xA9.ts",   "src/plain.ts"};
  for (const std::string& name : names) dir.write(name, "x\n");
  murkwall::testing::git(dir.path(), {"add", "-A"});
  const auto config = project_config(dir, {});
  FileSet staged = build_file_set(GateMode{GateModeKind::Staged, {}}, config);
  std::sort(staged.begin(), staged.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(staged, expected);
}

// A child that leaves a process behind holding its output pipes (a daemon, "cmd &") must not hold
// its caller until that process ends: once the child has exited, what it wrote is returned.
TEST(FaultsProcess, ADescendantHoldingThePipesDoesNotHoldTheCaller) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "lingering.pid";
  const std::string script = "sleep 600 & echo $! > '" + pid_file.string() +
                             "'; printf 'out'; printf 'err' >&2; head -c 200000 /dev/zero | tr '\\0' x; exit 3";
  const ChildAnswer answer = in_child([&] {
    auto r = murkwall::util::run_process({"sh", "-c", script});
    if (!r) return std::string("failed: ") + r.error();
    return std::to_string(r->exit_code) + "|" + std::to_string(r->out.size()) + "|" + r->out.substr(0, 5) + "|" + r->err;
  });
  if (auto pid = murkwall::util::read_file(pid_file)) ::kill(static_cast<pid_t>(std::stol(*pid)), SIGKILL);
  ASSERT_TRUE(answer.text.has_value()) << "the caller waited for the lingering process";
  EXPECT_EQ(*answer.text, "3|200003|outxx|err");
  std::cout << "[ timing   ] returned " << answer.seconds << " s after start\n";
}

namespace {

// True once process `pid` is gone or a zombie nobody has reaped yet: either way it runs no more.
bool process_ended(pid_t pid) {
  const auto stat = murkwall::util::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

bool waits_until_ended(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_ended(pid) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return process_ended(pid);
}

}  // namespace

// A child past its deadline is killed with every process of its group, what it wrote until then is
// kept, and it is reaped; a child that closed its pipes is held to the deadline too. Without a
// deadline, or within it, nothing changes. Each case runs in a guarded child process, so a deadline
// that does not work fails the test instead of hanging it.
TEST(FaultsProcess, DeadlineKillsTheWholeGroupAndKeepsTheOutput) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  struct Case {
    const char* name;
    std::string script;
    std::optional<std::chrono::milliseconds> timeout;
    std::string answer;  // timed_out|exit|out|err
  };
  const Case cases[] = {
      {"hangs with a process of its own",
       "sleep 600 & echo $! > '" + pid_file.string() + "'; printf partial; printf said >&2; wait",
       std::chrono::milliseconds(500), "1|-1|partial|said"},
      {"closes its pipes, then hangs", "printf early; exec >/dev/null 2>&1; sleep 600", std::chrono::milliseconds(500),
       "1|-1|early|"},
      {"ends within its deadline", "printf done; exit 4", std::chrono::milliseconds(30000), "0|4|done|"},
      {"no deadline", "printf done; exit 0", std::nullopt, "0|0|done|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildAnswer answer = in_child([&] {
      murkwall::util::ProcessSpec spec;
      spec.argv = {"sh", "-c", c.script};
      spec.timeout = c.timeout;
      auto r = murkwall::util::run_process(spec);
      if (!r) return std::string("failed: ") + r.error();
      return std::string(r->timed_out ? "1" : "0") + "|" + std::to_string(r->exit_code) + "|" + r->out + "|" + r->err +
             (r->signal ? "|signal" : "");
    });
    ASSERT_TRUE(answer.text.has_value()) << "the deadline did not end the child";
    EXPECT_EQ(*answer.text, c.answer);
  }
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t grandchild = static_cast<pid_t>(std::stol(murkwall::util::read_file(pid_file).value()));
  const bool gone = waits_until_ended(grandchild);
  if (!gone) ::kill(grandchild, SIGKILL);
  EXPECT_TRUE(gone) << "the process the child started was killed with its group";
}

TEST(FaultsProcess, DeathBySignalIsReportedWithItsName) {
  const ChildAnswer answer = in_child([] {
    auto r = murkwall::util::run_process({"sh", "-c", "kill -KILL $$"});
    if (!r) return std::string("failed: ") + r.error();
    return std::to_string(r->exit_code) + "|" + std::to_string(r->signal.value_or(0)) + "|" + (r->success() ? "ok" : "not ok");
  });
  ASSERT_TRUE(answer.text.has_value());
  EXPECT_EQ(*answer.text, "-1|9|not ok");
  EXPECT_EQ(murkwall::util::signal_name(9), "SIGKILL");
  EXPECT_EQ(murkwall::util::signal_name(11), "SIGSEGV");
  EXPECT_EQ(murkwall::util::signal_name(15), "SIGTERM");
}
