/*
 * Records and reads back which model an agent session uses for a repository. write_session_file
 * stores a small JSON object under HOME, in a file named from a hash of the repository's canonical
 * path. resolve_attribution finds the same file through session_file_path and reads it strictly.
 * It ignores the file when its start stamp, turned by parse_started_at into milliseconds since
 * 1970, lies more than kSessionMaxAgeMs before now. The date arithmetic uses integer steps only,
 * with the year bounded and the time-of-day products and sums checked, so an extreme stamp gives
 * nothing rather than a wrapped value.
 */
#include "stats/session.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace murkwall::stats {

namespace fs = std::filesystem;

namespace {

/// A non-empty run of ASCII digits, read without overflow (at most 18 digits).
std::optional<int64_t> parse_digits(std::string_view text) {
  // Eighteen digits stay below 10^18, under INT64_MAX (about 9.2e18), so value * 10 + digit below
  // cannot overflow; nineteen could.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

/// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Starts the counting year in March so the leap day falls last; 2024-02-10 is counted as day 346
  // of year 2023.
  year -= month <= 2 ? 1 : 0;
  // Floor division into 400-year eras of 146097 days: subtracting 399 makes the truncating
  // division round down for negative years, so year -1 gives era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Maps March..February to 0..11 and counts days by the 153-days-per-five-months rule; March 1
  // gives (153*0+2)/5 + 1 - 1 = 0.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // For 1970-01-01 the era part is 4*146097 + 135080 = 719468, so the epoch comes out as day 0.
  return era * 146097 + day_of_era - 719468;
}

/// Splits "a<sep>b<sep>c" into exactly three digit runs.
std::optional<std::array<int64_t, 3>> three_numbers(std::string_view text, char sep) {
  // Exactly three parts, each all digits, or the stamp is refused; a sign or space inside any part
  // makes it unreadable.
  const std::vector<std::string> parts = util::split(text, sep);
  if (parts.size() != 3) return std::nullopt;
  std::array<int64_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    const auto n = parse_digits(parts[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

// The session file's members as read; each is empty when absent or null.
struct SessionFile {
  std::optional<std::string> model;
  std::optional<std::string> session_id;
  std::optional<std::string> started_at;
};

/// Member `key` of `object` as an optional string; nothing inside when the member has another type.
std::optional<std::optional<std::string>> string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null both give an engaged outer optional with no string inside, so only a wrong
  // type (outer nothing) makes the caller reject the file.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::nullopt;
  return std::optional<std::string>{it->get<std::string>()};
}

// Goes through util::read_file, so its size limit and regular-file check apply, then a strict
// parse. A non-object document, or any of the three members with a type other than string or null,
// rejects the whole file.
std::optional<SessionFile> read_session_file(const fs::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  auto parsed = util::parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto model = string_member(*parsed, "model");
  const auto session_id = string_member(*parsed, "sessionId");
  const auto started_at = string_member(*parsed, "startedAt");
  if (!model || !session_id || !started_at) return std::nullopt;
  return SessionFile{*model, *session_id, *started_at};
}

}  // namespace

// The text of the path is hashed. When canonical fails, for example because the root does not
// exist, the path as given is hashed instead, so differently spelled paths to one directory then
// name different files.
fs::path session_file_path(const std::string& home, const fs::path& repo_root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(repo_root, ec);
  if (ec) canonical = repo_root;
  const std::string id = util::sha256_hex(util::path_text(canonical)).substr(0, 16);
  return fs::path(home) / ".murkwall" / "sessions" / (id + ".json");
}

// An empty model or session id is left out, while startedAt is always written, even when empty.
util::Status write_session_file(const std::string& home, const fs::path& repo_root, const SessionStart& start) {
  nlohmann::json doc = nlohmann::json::object();
  if (start.model && !start.model->empty()) doc["model"] = *start.model;
  if (start.session_id && !start.session_id->empty()) doc["sessionId"] = *start.session_id;
  doc["startedAt"] = start.started_at;
  const fs::path file = session_file_path(home, repo_root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return util::make_error(fmt::format("{}: {}", util::path_text(file.parent_path()), ec.message()));
  // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
  // throw.
  const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Owner read and write apply only to a new file: write_file_atomic keeps the mode of an existing
  // one.
  auto written = util::write_file_atomic(file, text, fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return util::make_error(fmt::format("{}: {}", util::path_text(file), written.error()));
  return util::Unit{};
}

std::optional<int64_t> parse_started_at(std::string_view text) {
  std::string_view s = util::trim(text);
  // Nineteen is the length of YYYY-MM-DDTHH:MM:SS, so single-digit fields such as "2024-5-1T9:3:7"
  // are refused; the check runs before any suffix is cut.
  if (s.size() < 19) return std::nullopt;
  // Each cut keeps the text before the first occurrence, or all of it when find gives npos:
  // "2024-05-01T09:03:07.042Z" becomes "2024-05-01T09:03:07".
  for (const char cut : {'+', 'Z', '.'}) s = s.substr(0, s.find(cut));
  const size_t t = s.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = s.substr(0, t);
  const std::string_view time = s.substr(t + 1);

  bool negative = false;
  // A leading '-' marks a negative year; it is stripped first so the date still splits into three
  // digit runs.
  if (!date.empty() && date.front() == '-') {
    negative = true;
    date.remove_prefix(1);
  }
  const auto ymd = three_numbers(date, '-');
  const auto hms = three_numbers(time, ':');
  if (!ymd || !hms) return std::nullopt;
  const auto [year_abs, month, day] = *ymd;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Years this far out cannot be turned into milliseconds without overflow.
  if (year_abs > 100'000'000) return std::nullopt;
  const int64_t year = negative ? -year_abs : year_abs;

  const auto [hour, minute, second] = *hms;
  int64_t ms = 0;
  // The year bound keeps this product in range: 1e8 years is about 3.65e10 days, times 86.4
  // million ms is about 3.2e18, below INT64_MAX. For example, 2024-05-01 is day 19844, giving
  // 1,714,521,600,000.
  const int64_t day_ms = days_from_civil(year, month, day) * 86'400'000;
  // Hours, minutes and seconds are only guarded against overflow, not range-checked, so
  // "T25:00:00" counts into the next day.
  if (__builtin_mul_overflow(hour, int64_t{3'600'000}, &ms)) return std::nullopt;
  int64_t rest = 0;
  if (__builtin_mul_overflow(minute, int64_t{60'000}, &rest) || __builtin_add_overflow(ms, rest, &ms))
    return std::nullopt;
  if (__builtin_mul_overflow(second, int64_t{1'000}, &rest) || __builtin_add_overflow(ms, rest, &ms))
    return std::nullopt;
  if (__builtin_add_overflow(ms, day_ms, &ms)) return std::nullopt;
  return ms;
}

Attribution resolve_attribution(const std::string& home, const fs::path& repo_root,
                                const std::optional<std::string>& model_env, int64_t now_ms) {
  // A non-empty variable decides alone: the session file is not read and no session id is
  // attached.
  if (model_env && !model_env->empty()) return Attribution{*model_env, std::nullopt};
  const auto session = read_session_file(session_file_path(home, repo_root));
  // A missing, unreadable or wrongly typed file gives the default: model "unknown", no session.
  if (!session) return Attribution{};
  if (session->started_at) {
    // Exactly eight hours still counts as the current session.
    const auto started = parse_started_at(*session->started_at);
    // A stamp that cannot be parsed does not expire the session; it is kept like one with no
    // startedAt.
    if (started && *started < now_ms - kSessionMaxAgeMs) return Attribution{};
  }
  Attribution out;
  if (session->model && !session->model->empty()) out.model = *session->model;
  // The session id is passed on as read, even when empty.
  out.session_id = session->session_id;
  return out;
}

}  // namespace murkwall::stats
