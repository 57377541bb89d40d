#include "util/process.hpp"
#include "util/process_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/fs.hpp"
#include "util/strings.hpp"

extern char** environ;

namespace murkwall::util {
namespace {

// Closes a descriptor once, on scope exit.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The inherited value of `name` (the first entry, as getenv finds it).
std::optional<std::string_view> inherited(std::string_view name) {
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// The variables that pass `settings` to git after the inherited GIT_CONFIG_COUNT ones (a count
// that is not a plain number counts as none).
std::vector<std::pair<std::string, std::string>> git_config_variables(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  unsigned long count = 0;
  if (const auto existing = inherited("GIT_CONFIG_COUNT")) {
    const std::string text(*existing);
    char* end = nullptr;
    count = std::strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') count = 0;
  }
  std::vector<std::pair<std::string, std::string>> vars;
  for (const auto& [key, value] : settings) {
    const std::string index = std::to_string(count++);
    vars.emplace_back(std::string("GIT_CONFIG_KEY_").append(index), key);
    vars.emplace_back(std::string("GIT_CONFIG_VALUE_").append(index), value);
  }
  vars.emplace(vars.begin(), "GIT_CONFIG_COUNT", std::to_string(count));
  return vars;
}

std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::vector<std::pair<std::string, std::string>> set = spec.env_set;
  if (!spec.git_config.empty()) {
    const auto git_vars = git_config_variables(spec.git_config);
    set.insert(set.end(), git_vars.begin(), git_vars.end());
  }
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : spec.env_unset) drop = drop || name == u;
    for (const auto& kv : set) drop = drop || name == kv.first;
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& kv : set) env.push_back(kv.first + "=" + kv.second);
  return env;
}

int wait_child(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// How long the pipes may stay quiet before we look whether the child has already exited.
constexpr int kQuietMs = 100;

// True when the child has exited (and is now reaped into `status`).
bool reap_if_exited(pid_t pid, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// A child with a deadline runs in a process group of its own, so the terminal's interrupt (sent to
// our group) no longer reaches it: a Ctrl-C would end us and leave the tool running. While such
// children live, their group ids sit in this table, and the terminating signals are passed on to
// them before this process dies of the signal as it would have. Only lock-free atomics are touched
// in the handler.
constexpr size_t kMaxGroups = 64;
std::atomic<pid_t> g_groups[kMaxGroups];
std::once_flag g_forwarders_once;

extern "C" void forward_and_die(int sig) {
  for (auto& group : g_groups) {
    const pid_t pgid = group.load();
    if (pgid > 0) ::kill(-pgid, sig);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_forwarders() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    // A program that handles the signal itself keeps its handler.
    if (::sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = forward_and_die;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// The table slot a group occupies while its leader runs; empty when the table is full (the group
// then only misses the forwarding).
class GroupSlot {
 public:
  explicit GroupSlot(pid_t pgid) {
    std::call_once(g_forwarders_once, install_forwarders);
    for (auto& group : g_groups) {
      pid_t empty = 0;
      if (group.compare_exchange_strong(empty, pgid)) {
        slot_ = &group;
        return;
      }
    }
  }
  GroupSlot(const GroupSlot&) = delete;
  GroupSlot& operator=(const GroupSlot&) = delete;
  ~GroupSlot() { release(); }
  /// Leaves the table; called before the leader is reaped, after which its id may be reused.
  void release() {
    if (slot_) slot_->store(0);
    slot_ = nullptr;
  }

 private:
  std::atomic<pid_t>* slot_ = nullptr;
};

// Reads whatever is already in the pipe without blocking.
void drain_nonblocking(int fd, std::string& sink) {
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      sink.append(buf, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// A child's time limit. A plain time point with a flag rather than an optional: g++ 12 sees the
// optional's value as possibly uninitialised.
using Clock = std::chrono::steady_clock;
struct Deadline {
  bool set = false;
  Clock::time_point at;
};

// The three pipes between us and the child (standard input only when it is given data).
struct Pipes {
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
};

// posix_spawn reports a missing working directory only as a failed child; check it first so the
// caller gets the system's text.
Status check_working_directory(const ProcessSpec& spec) {
  if (!spec.cwd) return ok_status();
  struct stat st {};
  if (::stat(spec.cwd->c_str(), &st) != 0) return make_error(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return make_error(errno_text(ENOTDIR));
  return ok_status();
}

Status open_pipe(Fd& read_end, Fd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return make_error(errno_text(errno));
  read_end.fd = ends[0];
  write_end.fd = ends[1];
  return ok_status();
}

Status open_pipes(bool with_stdin, Pipes& pipes) {
  MURKWALL_TRY(open_pipe(pipes.out_r, pipes.out_w));
  MURKWALL_TRY(open_pipe(pipes.err_r, pipes.err_w));
  if (with_stdin) MURKWALL_TRY(open_pipe(pipes.in_r, pipes.in_w));
  return ok_status();
}

// Starts the child on the pipes' child ends (standard input from /dev/null when it gets no data),
// with default signal dispositions and an empty mask whatever ours are, in a group of its own
// when `own_group`. The error is the system's text.
Result<pid_t> spawn(const ProcessSpec& spec, const Pipes& pipes, bool own_group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin_data) {
    posix_spawn_file_actions_adddup2(&actions, pipes.in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipes.out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err_w.fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    // A group of its own, so that the deadline ends the tool and whatever it started with it.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  for (const auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = build_env(spec);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return make_error(errno_text(rc));
  return pid;
}

// Feeds the child's standard input and reads its two streams, concurrently so that a child filling
// one pipe never deadlocks, until all three are closed, the child has exited and left the pipes
// quiet, its time is up or it has written past its cap.
class Pump {
 public:
  Pump(const ProcessSpec& spec, pid_t pid, Pipes& pipes, const Deadline& deadline, std::optional<GroupSlot>& group,
       ProcessOutput& result, const std::function<void(std::string_view)>& out_sink)
      : spec_(spec),
        pid_(pid),
        pipes_(pipes),
        deadline_(deadline),
        group_(group),
        result_(result),
        out_sink_(out_sink) {
    if (spec.stdin_data) pending_in_ = *spec.stdin_data;
    if (spec.stdin_data && pending_in_.empty()) pipes_.in_w.reset();
    if (pipes_.in_w.fd >= 0) ::fcntl(pipes_.in_w.fd, F_SETFL, ::fcntl(pipes_.in_w.fd, F_GETFL) | O_NONBLOCK);
  }

  /// Pumps to the end; true when the child was reaped on the way (its status then in `status`).
  bool run(int& status) {
    while (pipes_.out_r.fd >= 0 || pipes_.err_r.fd >= 0 || pipes_.in_w.fd >= 0) {
      set_poll();
      int wait_ms = kQuietMs;
      if (deadline_.set) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_.at - Clock::now()).count();
        if (left <= 0) {
          stop_at_deadline();
          return false;
        }
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
      }
      const int ready = ::poll(fds_, static_cast<nfds_t>(n_), wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (ready == 0) {
        if (deadline_.set && Clock::now() >= deadline_.at) continue;  // the deadline is handled above
        if (!reap_if_exited(pid_, status)) continue;
        take_rest_after_exit();
        return true;
      }
      if (!transfer()) return false;
    }
    return false;
  }

 private:
  // The open pipes, each with its slot in the poll set (-1 when closed).
  void set_poll() {
    n_ = 0;
    idx_out_ = idx_err_ = idx_in_ = -1;
    if (pipes_.out_r.fd >= 0) { idx_out_ = n_; fds_[n_++] = {pipes_.out_r.fd, POLLIN, 0}; }
    if (pipes_.err_r.fd >= 0) { idx_err_ = n_; fds_[n_++] = {pipes_.err_r.fd, POLLIN, 0}; }
    if (pipes_.in_w.fd >= 0) { idx_in_ = n_; fds_[n_++] = {pipes_.in_w.fd, POLLOUT, 0}; }
  }

  // Out of time: end the whole group (the child is not reaped yet, so its id is still its group's)
  // and keep what it wrote so far; the caller reaps it.
  void stop_at_deadline() {
    ::kill(-pid_, SIGKILL);
    result_.timed_out = true;
    drain_nonblocking(pipes_.out_r.fd, result_.out);
    drain_nonblocking(pipes_.err_r.fd, result_.err);
    hand_over();
  }

  // Quiet pipes and the child gone: a process it left behind (a daemon, a "cmd &") still holds them
  // and may do so for ever. Everything the child wrote is already in the pipes; take that and stop
  // waiting for the rest.
  void take_rest_after_exit() {
    if (group_) group_->release();
    drain_nonblocking(pipes_.out_r.fd, result_.out);
    drain_nonblocking(pipes_.err_r.fd, result_.err);
    hand_over();
  }

  // Standard output read so far goes to the sink, when there is one, rather than staying in `out`.
  void hand_over() {
    if (!out_sink_ || result_.out.empty()) return;
    out_sink_(result_.out);
    result_.out.clear();
  }

  void read_into(int idx, Fd& fd, std::string& sink) {
    if (idx < 0 || !(fds_[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
    const ssize_t got = ::read(fd.fd, buf_, sizeof buf_);
    if (got > 0) {
      sink.append(buf_, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      fd.reset();
    }
  }

  // One round on the ready pipes: read both streams, then write what standard input can take.
  // False when the child wrote past its cap and was stopped.
  bool transfer() {
    read_into(idx_out_, pipes_.out_r, result_.out);
    read_into(idx_err_, pipes_.err_r, result_.err);
    hand_over();
    if (spec_.max_output_bytes && result_.out.size() + result_.err.size() > *spec_.max_output_bytes) {
      // A tool printing without end: stop it rather than hold all of it.
      ::kill(-pid_, SIGKILL);
      result_.output_overflow = true;
      return false;
    }
    if (idx_in_ >= 0 && (fds_[idx_in_].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(pipes_.in_w.fd, pending_in_.data(), pending_in_.size());
      if (put > 0) pending_in_.remove_prefix(static_cast<size_t>(put));
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || pending_in_.empty()) pipes_.in_w.reset();
    }
    return true;
  }

  const ProcessSpec& spec_;
  const pid_t pid_;
  Pipes& pipes_;
  const Deadline& deadline_;
  std::optional<GroupSlot>& group_;
  ProcessOutput& result_;
  const std::function<void(std::string_view)>& out_sink_;
  std::string_view pending_in_;
  pollfd fds_[3] = {};
  int n_ = 0;
  int idx_out_ = -1, idx_err_ = -1, idx_in_ = -1;
  char buf_[65536];
};

// The pipes are closed, but the child may still run: it is held to the same deadline. True when it
// ended in time (reaped, its status in `status`); otherwise its group is killed, to be reaped.
bool hold_to_deadline(pid_t pid, const Deadline& deadline, ProcessOutput& result, int& status) {
  for (;;) {
    if (reap_if_exited(pid, status)) return true;
    const auto left = deadline.at - Clock::now();
    if (left <= Clock::duration::zero()) {
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
  }
}

// How the reaped child ended, from its wait status.
void record_end(int status, ProcessOutput& result) {
  if (result.timed_out || result.output_overflow) {
    // Killed by us, not by a signal of its own making.
    result.exit_code = -1;
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.exit_code = -1;
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

std::string signal_name(int signal) {
  if (const char* abbrev = ::sigabbrev_np(signal)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(signal);
}

std::string default_search_path() { return env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin"); }

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  return find_on_path(name, default_search_path());
}

std::optional<std::filesystem::path> find_on_path(const std::string& name, std::string_view search_path) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  for (const auto& dir : split(search_path, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& cwd, uint32_t timeout_seconds) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  if (timeout_seconds > 0) spec.timeout = std::chrono::seconds(timeout_seconds);
  return run_process(spec);
}

Result<ProcessOutput> run_process(const ProcessSpec& spec) { return run_process_streaming(spec, nullptr); }

Result<ProcessOutput> run_process_streaming(const ProcessSpec& spec,
                                            const std::function<void(std::string_view)>& out_sink) {
  if (spec.argv.empty()) return make_error("empty command");
  MURKWALL_TRY(check_working_directory(spec));
  Pipes pipes;
  MURKWALL_TRY(open_pipes(spec.stdin_data.has_value(), pipes));
  const bool own_group = spec.timeout || spec.max_output_bytes;
  MURKWALL_TRY_ASSIGN(const pid_t pid, spawn(spec, pipes, own_group));
  const Deadline deadline{spec.timeout.has_value(),
                          Clock::now() + spec.timeout.value_or(std::chrono::milliseconds(0))};
  std::optional<GroupSlot> group;
  if (own_group) group.emplace(pid);
  // Only the child holds its ends now: our copies would keep its streams from ever closing.
  pipes.out_w.reset();
  pipes.err_w.reset();
  pipes.in_r.reset();

  ProcessOutput result;
  int status = 0;
  bool reaped = Pump(spec, pid, pipes, deadline, group, result, out_sink).run(status);
  if (!reaped && deadline.set && !result.timed_out && !result.output_overflow) {
    reaped = hold_to_deadline(pid, deadline, result, status);
  }
  if (group) group->release();
  if (!reaped) {
    if (const int err = wait_child(pid, status); err != 0) return make_error(errno_text(err));
  }
  record_end(status, result);
  return result;
}

}  // namespace murkwall::util
