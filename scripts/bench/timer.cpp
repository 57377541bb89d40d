// bench_timer [-C dir] [-i file] [-o file] [-e file] -- program [args...]
//
// Runs one command and prints one line on standard output:
//   <wall seconds> <peak RSS KiB> <user seconds> <system seconds> <status>
// Wall time is read from the monotonic clock just before the spawn and just after the wait, so a
// command of a few milliseconds is measured without the start-up of a shell or of /usr/bin/time
// inside the interval. Peak RSS is the largest resident set of the command and of every descendant
// it waited for (what GNU time reports); CPU times include those descendants too. Status is the exit
// code, or 128 + the signal number. Standard input is the file named by -i (default /dev/null);
// standard output and error go to the files named (default /dev/null). A command that cannot start prints the reason on standard
// error and exits 127.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

extern char** environ;

namespace {

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int usage() {
  std::fprintf(stderr, "usage: bench_timer [-C dir] [-i file] [-o file] [-e file] -- program [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, in = "/dev/null", out = "/dev/null", err = "/dev/null";
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "-C") {
      dir = argv[++i];
    } else if (arg == "-i") {
      in = argv[++i];
    } else if (arg == "-o") {
      out = argv[++i];
    } else if (arg == "-e") {
      err = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc) return usage();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The output files are opened before the change of directory: relative names are ours.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[i], &actions, nullptr, argv + i, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "bench_timer: cannot run %s%s%s: %s\n", argv[i], dir.empty() ? "" : " in ", dir.c_str(),
                 std::strerror(spawned));
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "bench_timer: wait failed: %s\n", std::strerror(errno));
      return 127;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.6f %ld %.3f %.3f %d %ld\n", seconds(end) - seconds(start), usage.ru_maxrss, seconds(usage.ru_utime),
              seconds(usage.ru_stime), code, usage.ru_minflt + usage.ru_majflt);
  return 0;
}
