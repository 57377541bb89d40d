/*
 * Keeps a per-checker JSON record in the cache directory of consecutive infrastructure failures,
 * the last success and failure times, and recent run durations. parse_health_file validates
 * strictly through read_entry and EntryReader, while health_failure_counts reads only the failure
 * counts and does so leniently. render_health_file always writes the object form. update_health
 * ties these together: it checks that its paths stay inside the configuration directory, takes a
 * HealthLock, reads the current file (starting empty on any problem), applies the records with
 * apply_health_records and writes the result back atomically. read_health and typical_duration
 * serve read-only callers.
 */
#include "checkers/health.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "checkers/toolkit.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::checkers {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A member that is absent or null reads as nothing; a member of the wrong type makes the file invalid.
struct EntryReader {
  // The reader refers to the parsed object rather than owning it, so that object must outlive the
  // reader.
  const json& object;
  // Sticky: any wrong-typed field clears it and nothing sets it back, so read_entry needs to check
  // it only once, after all fields are read.
  bool ok = true;

  const json* present(const char* key) const {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
  }
  std::optional<std::string> text(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<double> number(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<double>();
  }
  std::optional<uint32_t> count(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    // For example, 3 reads as 3, while -1, 4294967296 and 2.5 each mark the entry invalid.
    if (!v->is_number_integer() || v->is_number_float() ||
        (v->is_number_unsigned() ? v->get<uint64_t>() > UINT32_MAX : v->get<int64_t>() < 0)) {
      ok = false;
      return std::nullopt;
    }
    // A signed value reaching this point was checked to be non-negative, so reading it as uint64_t
    // keeps its value.
    return static_cast<uint32_t>(v->get<uint64_t>());
  }
};

std::optional<CheckerHealthEntry> read_entry(const json& value) {
  if (!value.is_object()) return std::nullopt;
  EntryReader reader{value};
  CheckerHealthEntry entry;
  // An absent or null count reads as zero failures.
  entry.consecutive_failures = reader.count("consecutiveFailures").value_or(0);
  entry.last_ok = reader.text("lastOk");
  entry.last_failure = reader.text("lastFailure");
  entry.last_error = reader.text("lastError");
  entry.last_duration_seconds = reader.number("lastDurationSeconds");
  // One wrong-typed scalar field invalidates the entry, and parse_health_file then rejects the
  // whole file.
  if (!reader.ok) return std::nullopt;
  // The durations are read after the validity check and never clear it: a non-array is ignored and
  // non-numeric elements, nulls included, are skipped.
  if (const json* recent = reader.present("recentDurationsSeconds"); recent && recent->is_array()) {
    for (const json& d : *recent) {
      if (d.is_number()) entry.recent_durations_seconds.push_back(d.get<double>());
    }
  }
  return entry;
}

// An exclusive flock on a file beside the health file, held for one read-modify-write: parallel
// commits each count their failure instead of overwriting one another's. When the lock cannot be
// had the update goes on unlocked (the health file is bookkeeping and never stops a gate).
class HealthLock {
 public:
  explicit HealthLock(const fs::path& path) {
    // Never through a link: the lock file must not be made wherever one points.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // If the lock file cannot be opened, fd_ stays -1 and the update goes on unlocked.
    if (fd_ < 0) return;
    // An interrupted wait is retried. Any other flock error closes the descriptor and leaves the
    // update unlocked.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  HealthLock(const HealthLock&) = delete;
  HealthLock& operator=(const HealthLock&) = delete;
  ~HealthLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::optional<HealthFile> parse_health_file(std::string_view text) {
  // A NUL byte would end the parser's text early and let trailing garbage pass as a valid file.
  if (!util::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::nullopt;
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  const json* version = nullptr;
  const json* checkers = nullptr;
  if (root.is_object()) {
    const auto v = root.find("version");
    const auto c = root.find("checkers");
    // In the object form both keys must be present; a file missing either is rejected.
    if (v == root.end() || c == root.end()) return std::nullopt;
    version = &*v;
    checkers = &*c;
  } else if (root.is_array() && root.size() == 2) {
    version = &root[0];
    checkers = &root[1];
  } else {
    return std::nullopt;
  }
  // The version's value is not checked, only that it is a version number at all.
  if (!json_u32(*version) || !checkers->is_object()) return std::nullopt;

  HealthFile health;
  for (const auto& [name, value] : checkers->items()) {
    auto entry = read_entry(value);
    // A single malformed entry rejects the whole file, so update_health then starts over with an
    // empty record for every checker.
    if (!entry) return std::nullopt;
    health.checkers.emplace(name, std::move(*entry));
  }
  return health;
}

std::map<std::string, uint64_t> health_failure_counts(std::string_view text) {
  std::map<std::string, uint64_t> counts;
  if (!util::is_valid_utf8(text)) return counts;
  // Parsing without exceptions yields a discarded value instead of throwing on bad JSON.
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return counts;
  const auto checkers = doc.find("checkers");
  if (checkers == doc.end() || !checkers->is_object()) return counts;
  for (const auto& [name, entry] : checkers->items()) {
    if (!entry.is_object()) continue;
    const auto failures = entry.find("consecutiveFailures");
    // Only a non-negative integer counts; 2.0 is a float and does not.
    if (failures == entry.end() || !failures->is_number_unsigned()) continue;
    counts.emplace(name, failures->get<uint64_t>());
  }
  return counts;
}

std::string render_health_file(const HealthFile& health) {
  ordered_json checkers = ordered_json::object();
  for (const auto& [name, entry] : health.checkers) {
    ordered_json e = ordered_json::object();
    e["consecutiveFailures"] = entry.consecutive_failures;
    if (entry.last_ok) e["lastOk"] = *entry.last_ok;
    if (entry.last_failure) e["lastFailure"] = *entry.last_failure;
    if (entry.last_error) e["lastError"] = *entry.last_error;
    if (entry.last_duration_seconds) {
      const double d = *entry.last_duration_seconds;
      // JSON has no NaN or infinity, so such a value is written as null. On reading back, a null
      // lastDurationSeconds counts as absent and a null in the durations array is skipped.
      e["lastDurationSeconds"] = std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr);
    }
    if (!entry.recent_durations_seconds.empty()) {
      ordered_json recent = ordered_json::array();
      for (const double d : entry.recent_durations_seconds) recent.push_back(std::isfinite(d) ? ordered_json(d) : ordered_json(nullptr));
      e["recentDurationsSeconds"] = std::move(recent);
    }
    checkers[name] = std::move(e);
  }
  ordered_json root = ordered_json::object();
  root["version"] = 1;
  root["checkers"] = std::move(checkers);
  // The replace handler substitutes invalid UTF-8 in strings such as last_error instead of making
  // dump throw.
  return root.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::vector<std::string> apply_health_records(HealthFile& health, const std::vector<CheckerRunRecord>& records,
                                              const std::string& now) {
  std::vector<std::string> notes;
  for (const CheckerRunRecord& record : records) {
    // operator[] creates a zeroed entry the first time a checker is recorded.
    CheckerHealthEntry& entry = health.checkers[record.name];
    if (record.infra_failed) {
      // Saturate rather than wrap: a counter back at 0 would hide a checker that never works.
      if (entry.consecutive_failures < UINT32_MAX) ++entry.consecutive_failures;
      entry.last_failure = now;
      entry.last_error = record.last_error;
    } else {
      // A success resets the count but keeps the previous last_failure and last_error.
      entry.consecutive_failures = 0;
      entry.last_ok = now;
    }
    if (record.duration_seconds) {
      entry.last_duration_seconds = record.duration_seconds;
      std::vector<double>& recent = entry.recent_durations_seconds;
      recent.push_back(*record.duration_seconds);
      // Only the newest kRecentDurations values are kept. For example, a sixth push makes the size
      // 6, and the oldest value is erased.
      if (recent.size() > kRecentDurations) recent.erase(recent.begin(), recent.end() - kRecentDurations);
    }
    // With the threshold at 2, a checker is announced from its second consecutive failure on, and
    // on every run after that until it succeeds.
    if (entry.consecutive_failures >= kCheckerOffThreshold) {
      notes.push_back(fmt::format(
          "CHECKER OFF: {} infra-failed {} consecutive commit runs — its checks are NOT gating (fail-open). "
          "Last error: {}",
          record.name, entry.consecutive_failures, entry.last_error.value_or("unknown")));
    }
  }
  return notes;
}

std::optional<fs::path> health_file_path(const config::ProjectConfig& config) {
  const auto dir = cache_dir(config);
  if (!dir) return std::nullopt;
  return *dir / "checker-health.json";
}

std::optional<HealthFile> read_health(const config::ProjectConfig& config) {
  // The path is built directly instead of through cache_dir, so a read never creates the cache
  // directory.
  const fs::path path = config.config_dir / "cache" / "checker-health.json";
  // A path that check_state_path refuses reads as no file at all.
  if (!util::check_state_path(config.config_dir, path)) return std::nullopt;
  const auto text = util::read_file(path);
  if (!text) return std::nullopt;
  return parse_health_file(*text);
}

std::optional<double> typical_duration(const CheckerHealthEntry& entry) {
  std::vector<double> d;
  for (const double s : entry.recent_durations_seconds) {
    if (std::isfinite(s)) d.push_back(s);
  }
  if (d.empty()) return std::nullopt;
  std::sort(d.begin(), d.end());
  // The median of the finite values only. For example, {3, 1, 2} gives 2 and {4, 1, 3, 2} gives (2
  // + 3) / 2 = 2.5.
  return d.size() % 2 == 1 ? d[d.size() / 2] : (d[d.size() / 2 - 1] + d[d.size() / 2]) / 2;
}

namespace {

std::string not_kept(std::string_view why) { return fmt::format("checker health not recorded: {}", why); }

}  // namespace

std::vector<std::string> update_health(const config::ProjectConfig& config, const std::vector<CheckerRunRecord>& records) {
  const auto dir = cache_dir(config);
  // A cache that cannot be made, or that leads out of the project, keeps no count: say so, since
  // a broken checker then goes unannounced.
  if (!dir) return {not_kept(dir.error())};
  const fs::path path = *dir / "checker-health.json";
  fs::path lock_path = path;
  lock_path += ".lock";
  // Both paths are checked before the lock is taken, so the lock file is never created at a
  // refused path.
  for (const fs::path& state : {path, lock_path}) {
    if (auto inside = util::check_state_path(config.config_dir, state); !inside) return {not_kept(inside.error())};
  }
  // The timestamp is read before waiting for the lock, so time spent waiting does not shift it.
  const std::string now = now_timestamp();
  // The lock lives until the function returns, which covers the read, the apply and the write.
  const HealthLock lock(lock_path);

  HealthFile health;
  // Text that cannot be read or parsed leaves `health` empty, which starts the counts afresh.
  if (auto text = util::read_file(path)) {
    if (auto parsed = parse_health_file(*text)) health = std::move(*parsed);
  }
  std::vector<std::string> notes = apply_health_records(health, records, now);
  if (auto written = util::write_file_atomic(path, render_health_file(health)); !written) {
    // The notes already gathered are still returned together with this one.
    notes.push_back(not_kept(fmt::format("{}: {}", util::path_text(path), written.error())));
  }
  return notes;
}

}  // namespace murkwall::checkers
