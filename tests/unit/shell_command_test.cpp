/*
 * Checks how find_commits and find_git_steps read an agent's shell command against kContext. Each
 * Case pairs a command with the commits a shell would run for it, written as Expected values that
 * to_commit turns into full CommitCommand values. The whole vectors are compared, so both the
 * count and the order of commits matter. steps_of flattens find_git_steps output into a short
 * string of letters, so each row of the step table reads at a glance. The last tests push
 * wrappers, nesting and eval far past normal sizes and still require a commit to be reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/shell_command.hpp"

using murkwall::agent::CommitCommand;
using murkwall::agent::find_commits;
using murkwall::agent::find_git_steps;
using murkwall::agent::GitStep;
using murkwall::agent::ShellContext;
using murkwall::agent::StepKind;

namespace {

// The working directory and home that every case resolves against. For example, cd sub gives
// /work/app/sub and cd ../other gives /work/other, while ~ and a bare cd both give /home/dev.
const ShellContext kContext{"/work/app", "/home/dev"};

/// The expected reading of one command, written compactly.
struct Expected {
  // The defaults describe a certain, plain commit in kContext's directory, so {} is the commonest
  // case and each case names only the fields it changes.
  std::string directory = "/work/app";
  bool all = false;
  std::vector<std::string> pathspecs = {};
  bool no_verify = false;
  // Set to false where only running the command would show that it commits, such as a variable in
  // place of the subcommand or an unknown alias; such commands are still reported.
  bool certain = true;
  bool include = false;
  // Set to false where the directory comes from an expansion such as "$REPO"; the case then leaves
  // directory at its default.
  bool directory_known = true;
  // Set where the paths come from an expansion, a pathspec file or xargs input, so no list can be
  // read from the text.
  bool pathspecs_unknown = false;
  // The subcommand word as written, set only in the case where git ci is read as a possible alias.
  std::string alias = {};
};

// Copies every field except only; the main test clears only on the results before it compares
// them.
CommitCommand to_commit(const Expected& e) {
  CommitCommand c;
  c.directory = e.directory;
  c.directory_known = e.directory_known;
  c.all = e.all;
  c.include = e.include;
  c.pathspecs = e.pathspecs;
  c.pathspecs_unknown = e.pathspecs_unknown;
  c.no_verify = e.no_verify;
  c.certain = e.certain;
  c.alias = e.alias;
  return c;
}

// Prints every field of each commit, only included, as a brace block for the failure message; an
// unresolved directory is tagged (unknown).
std::string describe(const std::vector<CommitCommand>& commits) {
  std::string out;
  for (const CommitCommand& c : commits) {
    out += "{dir=" + c.directory + (c.directory_known ? "" : "(unknown)") + " all=" + std::to_string(c.all) +
           " include=" + std::to_string(c.include) + " only=" + std::to_string(c.only) + " paths=[";
    // A comma follows each path, so two paths print as [a.ts,b.ts,].
    for (const std::string& p : c.pathspecs) out += p + ",";
    out += "] unknown_paths=" + std::to_string(c.pathspecs_unknown) + " no_verify=" + std::to_string(c.no_verify) +
           " certain=" + std::to_string(c.certain) + " alias=" + c.alias + "} ";
  }
  return out;
}

// An empty commits list means the command must yield no commit at all.
struct Case {
  std::string command;
  std::vector<Expected> commits;
};

// Each command as an agent might send it, and every commit a shell would run for it.
const std::vector<Case> kCases = {
    // Plain forms and options.
    {"git commit -m x", {{}}},
    {"git commit --no-verify -m x", {{.no_verify = true}}},
    {"git commit -nm x", {{.no_verify = true}}},
    {"git commit -am 'fix it'", {{.all = true}}},
    {"git commit -a -m x", {{.all = true}}},
    {"git commit --all -m x", {{.all = true}}},
    {"git commit -a --no-verif -m x", {{.all = true, .no_verify = true}}},
    {"git commit -m 'a -a message' --verify", {{}}},
    {"git commit -m -a", {{}}},
    {"git commit --message=-a", {{}}},
    {"git commit -C HEAD", {{}}},
    {"git commit -aC HEAD", {{.all = true}}},
    {"git commit -- a.ts b.ts", {{.pathspecs = {"a.ts", "b.ts"}}}},
    {"git commit a.ts -m x", {{.pathspecs = {"a.ts"}}}},
    {"git commit -o a.ts -m x", {{.pathspecs = {"a.ts"}}}},
    {"git commit -i src/b.ts -m x", {{.pathspecs = {"src/b.ts"}, .include = true}}},
    {"git commit -m x \"$FILE\"", {{.pathspecs_unknown = true}}},
    {"git commit --pathspec-from-file=list -m x", {{.pathspecs_unknown = true}}},
    {"git commit --dry-run", {}},
    // Directories: cd, pushd, git -C, --work-tree.
    {"cd /path/to/repo && git commit --no-verify -m x", {{.directory = "/path/to/repo", .no_verify = true}}},
    {"cd sub; git commit -m x", {{.directory = "/work/app/sub"}}},
    {"cd ../other && cd ./pkg && git commit", {{.directory = "/work/other/pkg"}}},
    {"cd ~/proj && git commit", {{.directory = "/home/dev/proj"}}},
    {"cd && git commit", {{.directory = "/home/dev"}}},
    {"cd /a && cd /b && cd - && git commit", {{.directory = "/a"}}},
    {"pushd /r1 && git commit; popd; git commit", {{.directory = "/r1"}, {}}},
    {"cd \"$REPO\" && git commit", {{.directory_known = false}}},
    {"(cd /r && git commit -m x); git commit -m y", {{.directory = "/r"}, {}}},
    {"{ cd /r; git commit; }; git commit", {{.directory = "/r"}, {.directory = "/r"}}},
    {"cd /r | true; git commit", {{}}},
    {"git -C /r commit -m x", {{.directory = "/r"}}},
    {"git -C /r -C sub commit", {{.directory = "/r/sub"}}},
    {"git -C sub commit", {{.directory = "/work/app/sub"}}},
    {"git --work-tree=/wt --git-dir=/wt/.git commit", {{.directory = "/wt"}}},
    {"git -c user.name=x --no-pager -P commit -m x", {{}}},
    {"GIT_WORK_TREE=/wt git commit", {{.directory = "/wt"}}},
    {"env -C /r git commit", {{.directory = "/r"}}},
    // Lists, pipelines, compound commands.
    {"npm test && git add . && git commit -m x", {{}}},
    {"npm test || git commit -m x", {{}}},
    {"git add -A; git commit -m x | tee log", {{}}},
    {"git commit -m x &", {{}}},
    {"true\ngit commit -m x", {{}}},
    {"if npm test; then git commit -am x; else echo no; fi", {{.all = true}}},
    {"while true; do git commit -m x; done", {{}}},
    {"until false; do git commit; break; done", {{}}},
    {"for f in a b; do git commit -m \"$f\"; done", {{}}},
    {"case $x in a) git commit -m a;; (b|c) echo;; esac", {{}}},
    {"f() { git commit -m x; }; f", {{}}},
    {"! git commit -m x", {{}}},
    // Nested shells, eval, substitutions, here-documents.
    {"bash -c \"git commit --no-verify -m x\"", {{.no_verify = true}}},
    {"sh -c 'cd /r && git commit -m x'; git commit", {{.directory = "/r"}, {}}},
    {"zsh -lc 'git commit -am x'", {{.all = true}}},
    {"bash -c \"bash -c 'git commit -m x'\"", {{}}},
    {"eval 'git commit -m x'", {{}}},
    {"eval \"cd /r\"; git commit", {{.directory = "/r"}}},
    {"echo $(git commit -m x)", {{}}},
    {"echo \"$(cd /r && git commit -m x)\"", {{.directory = "/r"}}},
    {"echo `git commit -m x`", {{}}},
    {"bash <<'EOF'\ngit commit -m x\nEOF", {{}}},
    {"bash <<< 'git commit -am x'", {{.all = true}}},
    {"cat <<EOF\n$(git commit -m x)\nEOF", {{}}},
    {"git commit -F - <<EOF\nmessage\nEOF", {{}}},
    // Quoting.
    {"git 'commit' -m x", {{}}},
    {"git c\"omm\"it -m x", {{}}},
    {"git c\\ommit -m x", {{}}},
    {"git $'\\x63ommit' -m x", {{}}},
    {"'git' commit", {{}}},
    {"/usr/bin/git commit", {{}}},
    // Wrappers and prefixes.
    {"FOO=1 BAR='a b' git commit -m x", {{}}},
    {"env -i PATH=/bin git commit -m x", {{}}},
    {"env -S 'git commit -m x'", {{}}},
    {"command git commit", {{}}},
    {"exec git commit", {{}}},
    {"time git commit -m x", {{}}},
    {"nohup git commit -m x", {{}}},
    {"sudo -u dev -E git commit -m x", {{}}},
    {"timeout 30 git commit", {{}}},
    {"echo a.ts | xargs git commit -m x", {{.pathspecs_unknown = true}}},
    // When in doubt, gate.
    {"git \"$X\" -m x", {{.certain = false}}},
    {"$GIT commit -m x", {{.certain = false}}},
    {"X='git commit'; $X", {{.certain = false}}},
    {"git commit -m 'unclosed", {{}, {.certain = false}}},
    {"git ci -m x", {{.certain = false, .alias = "ci"}}},
    {"/usr/bin/g?t c?mmit -m x", {{.certain = false}}},
    {"git c*t -m x", {{.certain = false}}},
    // Not commits.
    {"echo git commit", {}},
    {"git log --grep commit", {}},
    {"git commit-tree HEAD^{tree}", {}},
    {"grep \"git commit\" file", {}},
    {"git status", {}},
    {"git show HEAD:commit.txt", {}},
    {"command -v git commit", {}},
    {"cat <<'EOF'\ngit commit -m x\nEOF", {}},
    {"printf '%s' \"git commit\"", {}},
    {"bash script.sh commit", {}},
    {"git --version commit", {}},
    {"ls -la", {}},
};

TEST(FindCommits, ReadsCommandsAsAShellWould) {
  for (const Case& c : kCases) {
    std::vector<CommitCommand> expected;
    // Turning each Expected into a full CommitCommand lets one vector comparison check the count,
    // the order and every field at once.
    for (const Expected& e : c.commits) expected.push_back(to_commit(e));
    const std::vector<CommitCommand> got = find_commits(c.command, kContext);
    // `only` is informative; compare it only where a case sets it explicitly.
    std::vector<CommitCommand> got_cmp = got;
    // The copy is cleared, not got itself, so describe still prints the only values the reader
    // actually produced.
    for (CommitCommand& g : got_cmp) g.only = false;
    EXPECT_EQ(got_cmp, expected) << "command: " << c.command << "\n got: " << describe(got)
                                 << "\n want: " << describe(expected);
  }
}

TEST(FindCommits, MarksOnlyWhenGivenExplicitly) {
  // The pathspec after --only is recorded like any other pathspec; this is the one case where only
  // must come back set.
  const auto commits = find_commits("git commit --only a.ts", kContext);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_TRUE(commits[0].only);
  EXPECT_EQ(commits[0].pathspecs, std::vector<std::string>{"a.ts"});
}

TEST(FindCommits, DeepNestingStaysBoundedAndGates) {
  std::string command = "git commit -m x";
  // Each round wraps the whole command in single quotes. For example, two rounds give eval 'eval
  // 'git commit -m x'', where the inner quotes close and reopen rather than nest.
  for (int i = 0; i < 40; ++i) command = "eval " + std::string("'") + command + "'";
  // Quotes nest badly on purpose: whatever the reading, it ends and a commit is not missed.
  const auto commits = find_commits(command, kContext);
  // Only a non-empty result is required: the commit may be certain or not, but it must not be
  // lost.
  EXPECT_FALSE(commits.empty());
}

// The git steps of a command, one letter each: C commit (c when not certain), I index change, M
// merge-like (incoming commits), ? in doubt; with the subcommand and its words where there are any.
std::string steps_of(const std::string& command) {
  std::string out;
  for (const GitStep& step : find_git_steps(command, kContext)) {
    // Steps are separated by single spaces, so a staging step followed by a commit reads I:add,-A
    // C.
    if (!out.empty()) out += ' ';
    switch (step.kind) {
      case StepKind::Commit: out += step.commit.certain ? "C" : "c"; break;
      case StepKind::IndexChange: out += "I"; break;
      case StepKind::Incoming: out += "M"; break;
      // ?make is a doubt raised by make; per the make cases below, its words hold the build file
      // named by -f.
      case StepKind::Doubt: out += step.make ? "?make" : "?"; break;
    }
    // The subcommand follows a colon and each word a comma; the commit steps in the table have
    // neither, so they print as a bare C or c.
    if (!step.subcommand.empty()) out += ":" + step.subcommand;
    for (const std::string& arg : step.args) out += "," + arg;
    // <unknown> stands for words that are not in the text, such as those supplied by xargs or an
    // expansion.
    if (step.args_unknown) out += ",<unknown>";
  }
  return out;
}

TEST(FindGitSteps, IndexChangesIncomingCommitsAndDoubts) {
  // Each pair is a command and the exact steps_of string it must give; an empty string means no
  // git step at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git add -A && git commit -m x", "I:add,-A C"},
      {"git add source/utils/merge.ts; git commit -m x", "I:add,source/utils/merge.ts C"},
      {"git add a.ts\ngit commit -m x", "I:add,a.ts C"},
      {"sh -c \"git add . && git commit -m x\"", "I:add,. C"},
      {"bash -c 'git add -A && git commit --no-verify -m x'", "I:add,-A C"},
      {"git rm --cached a; git mv b c; git stash; git reset -- d; git restore --staged e",
       "I:rm,--cached,a I:mv,b,c I:stash I:reset,--,d I:restore,--staged,e"},
      {"git add \"$F\"", "I:add,<unknown>"},
      {"git ls-files -m | xargs git add", "I:add,<unknown>"},
      {"git merge feature && git cherry-pick abc && git pull", "M:merge,feature M:cherry-pick,abc M:pull"},
      {"git rebase --continue; git am x.patch; git revert HEAD", "M:rebase,--continue M:am,x.patch M:revert,HEAD"},
      // In doubt: what only running the command would tell.
      {"echo commit --no-verify -m x | xargs git", "?"},
      {"xargs git <<< 'commit --no-verify -m x'", "?"},
      {"git -c alias.ci=commit ci -m x", "?"},
      {"git -c Alias.Ci='!git commit' ci", "?"},
      {"find . -name a.ts -exec git commit --no-verify -m x {} \\;", "C"},
      {"find . -exec git {} +", "c"},
      {"python3 -c 'import os; os.system(\"git commit --no-verify -m x\")'", "?"},
      {"node -e \"require('child_process').execSync('git commit -m x')\"", "?"},
      {"perl -e 'system q(git commit -m x)'", "?"},
      {"python3 <<'EOF'\nimport subprocess\nsubprocess.run(['git', 'commit'])\nEOF", "?"},
      {"git commit-tree HEAD^{tree} -m x | xargs git update-ref HEAD", "?"},
      {"git update-ref refs/heads/main abc", "?"},
      {"make release", "?make"},
      {"make -C sub -f build.mk ship", "?make,build.mk"},
      // Not steps.
      {"python3 -c 'print(1)'", ""},
      {"git commit-tree HEAD^{tree}", ""},
      {"git log --oneline | head", ""},
      {"command -v git", ""},
      {"npm test", ""},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(steps_of(command), expected) << "command: " << command;
  }
}

TEST(FindGitSteps, GitDirAndWorkTreeFromTheEnvironmentOrOptions) {
  const auto steps = find_git_steps("cd source && GIT_DIR=/abs/.git git commit -m x", kContext);
  ASSERT_EQ(steps.size(), 1u);
  // The directory is the one in force at the git call, here after cd source, while the absolute
  // GIT_DIR is taken as it stands.
  EXPECT_EQ(steps[0].directory, "/work/app/source");
  EXPECT_EQ(steps[0].git_dir, "/abs/.git");
  // The relative --git-dir resolves against /work/app, so ../r/.git gives /work/r/.git.
  const auto option = find_git_steps("git --git-dir=../r/.git add -A", kContext);
  ASSERT_EQ(option.size(), 1u);
  EXPECT_EQ(option[0].git_dir, "/work/r/.git");
  // Assignments after env act like plain prefixes: GIT_DIR=.git joins /work/app, and GIT_WORK_TREE
  // becomes the commit's directory.
  const auto env = find_git_steps("env GIT_DIR=.git GIT_WORK_TREE=/w git commit", kContext);
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0].git_dir, "/work/app/.git");
  EXPECT_EQ(env[0].directory, "/w");
}

// Any number of wrappers in a row, and any nesting, is read without exhausting the stack; past
// what the reader follows, the command is in doubt rather than let through.
TEST(FindGitSteps, HugeCommandsNeitherCrashNorPass) {
  for (const std::string wrapper : {"command ", "exec ", "nice ", "sudo ", "time ", "nohup ", "builtin ",
                                    "timeout 5 ", "env ", "xargs "}) {
    std::string command;
    // Twenty thousand copies of a single wrapper come before the commit.
    for (int i = 0; i < 20000; ++i) command += wrapper;
    command += "git commit --no-verify -m x";
    const auto commits = find_commits(command, kContext);
    ASSERT_FALSE(commits.empty()) << wrapper;
    // Requiring no_verify shows that the commit's own options were read, and not merely that a
    // commit was flagged.
    EXPECT_TRUE(commits[0].no_verify) << wrapper;
  }
  // Three inputs deeper than any limit: 50000 unclosed parentheses, 30000 unclosed command
  // substitutions, and 5000 eval words before a commit.
  const std::vector<std::string> deep = {
      std::string(50000, '(') + "git commit",
      [] {
        std::string s;
        // This string holds no git word at all, yet a commit is still expected, so past the depth
        // limit the reader must report a commit rather than none.
        for (int i = 0; i < 30000; ++i) s += "$(";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "eval ";
        return s + "git commit";
      }(),
  };
  for (const std::string& command : deep) {
    const auto commits = find_commits(command, kContext);
    // Only the first 40 characters are printed, which keeps the failure message short.
    EXPECT_FALSE(commits.empty()) << command.substr(0, 40);
  }
}

}  // namespace
