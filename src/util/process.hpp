#pragma once
// Child processes: spawn from an argument vector (no shell), capture both streams, wait, and end a
// child that outlives its deadline together with everything it started.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::util {

/// What a finished child left behind.
struct ProcessOutput {
  int exit_code = -1;        ///< exit status; -1 when killed by a signal
  std::optional<int> signal; ///< the signal that ended the child, if any
  std::string out;           ///< everything written to standard output
  std::string err;           ///< everything written to standard error
  bool timed_out = false;    ///< the deadline passed and the child's process group was killed
  bool output_overflow = false;  ///< the child wrote more than its cap and was killed
  bool success() const { return !signal && !timed_out && !output_overflow && exit_code == 0; }
};

/// A command to run.
struct ProcessSpec {
  std::vector<std::string> argv;            ///< argv[0] is looked up on PATH when it has no "/"
  std::optional<std::filesystem::path> cwd; ///< working directory; the caller's when unset
  std::optional<std::string> stdin_data;    ///< standard input; /dev/null when unset
  std::vector<std::pair<std::string, std::string>> env_set;  ///< variables added or replaced
  std::vector<std::string> env_unset;                        ///< variables removed
  /// git settings (key, value) the child gets through GIT_CONFIG_COUNT/KEY_n/VALUE_n, numbered
  /// after those the inherited environment already passes that way, which stay in force.
  std::vector<std::pair<std::string, std::string>> git_config;
  /// How long the child may run. When set, the child starts in a process group of its own; once
  /// the time has passed, the whole group is killed (SIGKILL), the child is reaped, and the output
  /// says `timed_out` with whatever was captured until then. Unset: no limit, no own group.
  std::optional<std::chrono::milliseconds> timeout;
  /// How much the child may write to its two streams together. Past it, the child is killed (its
  /// whole group when it has one), reaped, and the output says `output_overflow` with what was
  /// captured up to the cap. Unset: no cap.
  std::optional<size_t> max_output_bytes;
};

/// Runs the command to completion (or to its deadline, see `ProcessSpec::timeout`), reading both
/// streams concurrently so that a child filling one pipe never deadlocks. On failure to start (missing program or working directory) returns the
/// system's error text. Always waits for the child, and only for it: once the child has exited,
/// a process it left behind that still holds the pipes open is not waited for (what the child
/// wrote is all captured; what such a process writes afterwards is not).
Result<ProcessOutput> run_process(const ProcessSpec& spec);

/// Convenience: run `argv` in `cwd` with a deadline of `timeout_seconds` (0 = none).
Result<ProcessOutput> run_process(const std::vector<std::string>& argv,
                                  const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                  uint32_t timeout_seconds = 0);

/// "SIGKILL" for 9 and so on; "signal N" for a number the C library has no name for.
std::string signal_name(int signal);

/// Looks `name` up on PATH the way posix_spawnp does; returns the full path if found.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

/// The same lookup along `search_path` (directories separated by ":", an empty one meaning ".").
std::optional<std::filesystem::path> find_on_path(const std::string& name, std::string_view search_path);

/// PATH as set, or "/usr/local/bin:/usr/bin:/bin" when unset.
std::string default_search_path();

}  // namespace murkwall::util
