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

std::vector<std::string> build_env(const ProcessSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : spec.env_unset) drop = drop || name == u;
    for (const auto& kv : spec.env_set) drop = drop || name == kv.first;
    if (!drop) env.emplace_back(entry);
  }
  for (const auto& kv : spec.env_set) env.push_back(kv.first + "=" + kv.second);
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
  // posix_spawn reports a missing working directory only as a failed child; check it first so
  // the caller gets the system's text.
  if (spec.cwd) {
    struct stat st {};
    if (::stat(spec.cwd->c_str(), &st) != 0) return make_error(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return make_error(errno_text(ENOTDIR));
  }

  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return make_error(errno_text(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return make_error(errno_text(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
  Fd in_r, in_w;
  if (spec.stdin_data) {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) return make_error(errno_text(errno));
    in_r.fd = in_pipe[0];
    in_w.fd = in_pipe[1];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin_data) {
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal dispositions and an empty mask, whatever ours are.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.timeout || spec.max_output_bytes) {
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
  using Clock = std::chrono::steady_clock;
  // A plain time point with a flag rather than an optional: g++ 12 sees the optional's value as
  // possibly uninitialised.
  const bool has_deadline = spec.timeout.has_value();
  const Clock::time_point deadline = Clock::now() + spec.timeout.value_or(std::chrono::milliseconds(0));
  std::optional<GroupSlot> group;
  const bool own_group = spec.timeout || spec.max_output_bytes;
  if (own_group) group.emplace(pid);

  out_w.reset();
  err_w.reset();
  in_r.reset();

  ProcessOutput result;
  std::string_view pending_in = spec.stdin_data ? std::string_view(*spec.stdin_data) : std::string_view();
  if (spec.stdin_data && pending_in.empty()) in_w.reset();
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);

  // Standard output read so far goes to the sink, when there is one, rather than staying in `out`.
  const auto hand_over = [&] {
    if (!out_sink || result.out.empty()) return;
    out_sink(result.out);
    result.out.clear();
  };
  char buf[65536];
  int status = 0;
  bool reaped = false;
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_r.fd >= 0) { idx_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { idx_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    if (in_w.fd >= 0) { idx_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    int wait_ms = kQuietMs;
    if (has_deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Out of time: end the whole group (the child is not reaped yet, so its id is still its
        // group's), keep what it wrote so far, and reap it below.
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        drain_nonblocking(out_r.fd, result.out);
        drain_nonblocking(err_r.fd, result.err);
        hand_over();
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (has_deadline && Clock::now() >= deadline) continue;  // the deadline is handled above
      // Quiet pipes and the child gone: a process it left behind (a daemon, a "cmd &") still holds
      // them and may do so for ever. Everything the child wrote is already in the pipes; take that
      // and stop waiting for the rest.
      if (!reap_if_exited(pid, status)) continue;
      reaped = true;
      if (group) group->release();
      drain_nonblocking(out_r.fd, result.out);
      drain_nonblocking(err_r.fd, result.err);
      hand_over();
      break;
    }
    auto drain = [&](int idx, Fd& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fd.reset();
      }
    };
    drain(idx_out, out_r, result.out);
    drain(idx_err, err_r, result.err);
    hand_over();
    if (spec.max_output_bytes && result.out.size() + result.err.size() > *spec.max_output_bytes) {
      // A tool printing without end: stop it rather than hold all of it.
      ::kill(-pid, SIGKILL);
      result.output_overflow = true;
      break;
    }
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t put = ::write(in_w.fd, pending_in.data(), pending_in.size());
      if (put > 0) pending_in.remove_prefix(static_cast<size_t>(put));
      if ((put < 0 && errno != EINTR && errno != EAGAIN) || pending_in.empty()) in_w.reset();
    }
  }

  if (!reaped && has_deadline && !result.timed_out && !result.output_overflow) {
    // The pipes are closed, but the child may still run: it is held to the same deadline.
    while (!(reaped = reap_if_exited(pid, status))) {
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
  }
  if (group) group->release();
  if (!reaped) {
    if (const int err = wait_child(pid, status); err != 0) return make_error(errno_text(err));
  }
  if (result.timed_out || result.output_overflow) {
    // Killed by us, not by a signal of its own making.
    result.exit_code = -1;
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.exit_code = -1;
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace murkwall::util
