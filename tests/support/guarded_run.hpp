#pragma once
// Runs a program in the background with a hang guard: the test can watch it while it runs (is it
// still waiting?), and a run that outlives its guard is killed with everything it started instead of
// hanging the test suite. Output goes to files, so many children can run at once without anyone
// draining their pipes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace murkwall::testing {

/// How a guarded run ended.
struct GuardedResult {
  bool hung = false;          ///< the guard ran out and the run was killed
  int status = -1;            ///< exit status; -1 when ended by a signal
  std::optional<int> signal;  ///< the signal that ended it, if any
  std::string out;
  std::string err;
  double seconds = 0;         ///< wall time from start to end
};

/// One running child, in a process group of its own so that the guard can end the tools it
/// started too.
class GuardedChild {
 public:
  /// Starts `argv` in `cwd` with variables set and removed; standard input is empty and both output
  /// streams go to files under `scratch` (named after `tag`), standard error to `err_fd` instead
  /// when one is given. Aborts when it cannot start.
  GuardedChild(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::pair<std::string, std::string>>& env_set,
               const std::vector<std::string>& env_unset, const std::filesystem::path& scratch,
               const std::string& tag, int err_fd = -1)
      : out_path_(scratch / (tag + ".out")), err_path_(scratch / (tag + ".err")),
        started_(std::chrono::steady_clock::now()) {
    std::filesystem::create_directories(scratch);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      bool drop = false;
      for (const auto& u : env_unset) drop = drop || name == u;
      for (const auto& kv : env_set) drop = drop || name == kv.first;
      if (!drop) env.push_back(entry);
    }
    for (const auto& kv : env_set) env.push_back(kv.first + "=" + kv.second);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) std::abort();
  }

  ~GuardedChild() {
    // A test that stopped early (a failed ASSERT) must not leave the child behind.
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  GuardedChild(const GuardedChild&) = delete;
  GuardedChild& operator=(const GuardedChild&) = delete;

  pid_t pid() const { return pid_; }

  /// True while the child has not exited (it is reaped here when it has).
  bool running() {
    if (reaped_) return false;
    const pid_t got = ::waitpid(pid_, &status_, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      ended_ = std::chrono::steady_clock::now();
    }
    return !reaped_;
  }

  /// Waits for the end, at most `guard`; past it the whole process group is killed and the result
  /// says `hung`.
  GuardedResult wait(std::chrono::seconds guard) {
    GuardedResult result;
    const auto deadline = started_ + guard;
    while (running()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.hung = true;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
        ended_ = std::chrono::steady_clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Whatever the child started in its group goes with it.
    ::kill(-pid_, SIGKILL);
    if (WIFSIGNALED(status_)) {
      result.signal = WTERMSIG(status_);
    } else if (WIFEXITED(status_)) {
      result.status = WEXITSTATUS(status_);
    }
    result.out = slurp(out_path_);
    result.err = slurp(err_path_);
    result.seconds = std::chrono::duration<double>(ended_ - started_).count();
    return result;
  }

 private:
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

/// Runs `argv` to completion under a hang guard.
inline GuardedResult run_guarded(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                 const std::vector<std::pair<std::string, std::string>>& env_set,
                                 const std::vector<std::string>& env_unset, const std::filesystem::path& scratch,
                                 std::chrono::seconds guard, const std::string& tag = "run") {
  GuardedChild child(argv, cwd, env_set, env_unset, scratch, tag);
  return child.wait(guard);
}

}  // namespace murkwall::testing
