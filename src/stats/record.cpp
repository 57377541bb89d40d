/*
 * Turns violations into JSON lines appended to the user's and the project's stats.jsonl.
 * record_incidents captures the model and clock into a RecordEnv and hands off to
 * record_incidents_with. That function resolves attribution, time stamp and project once per call
 * and writes every violation with them. record_blocked_run and record_overridden_run wrap this
 * work in record_guarded, so any failure ends as one notice on err and never reaches their caller.
 */
#include "stats/record.hpp"

#include <exception>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "stats/session.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"
#include "util/time.hpp"

namespace murkwall::stats {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path user_stats_path(const std::string& home) { return fs::path(home) / ".murkwall" / "stats.jsonl"; }

fs::path project_stats_path(const config::ProjectConfig& config) { return config.config_dir / "stats.jsonl"; }

util::Status append_json_line(const fs::path& path, const json& value) {
  if (path.has_parent_path()) {
    std::error_code ec;
    // Creating the directory chain first lets the first incident of a new user or project land
    // without setup; an existing directory is no error.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return util::make_error(ec.message());
  }
  // Invalid UTF-8 in a field (a file name from git, say) must not lose the incident.
  std::string line = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // dump(-1) gives one compact line with no embedded newline, so the added line feed ends the
  // record.
  line += '\n';
  return util::append_file(path, line);
}

std::string project_name_of(const fs::path& repo_root) {
  // The last named component, as a path library reports a file name: "a/b/" and "a/b/." name "b";
  // "/", "." and "a/.." name nothing.
  const std::vector<std::string> pieces = util::split(util::path_text(repo_root), '/');
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    // Example: "/home/u/repo/" splits into "", "home", "u", "repo", "". Trailing empty pieces are
    // skipped and "repo" is returned. A last ".." would need the parent's name, so it gives
    // "unknown".
    return *it == ".." ? "unknown" : *it;
  }
  return "unknown";
}

json incident_record(const finding::Violation& v, const std::string& ts, const std::string& model,
                     const std::optional<std::string>& session_id, const std::string& project,
                     const std::string& project_path) {
  // nlohmann::json keeps object members in a sorted map, which gives the byte order of the keys.
  json record = json::object();
  record["category"] = v.category;
  record["engine"] = v.engine.empty() ? std::string("regex") : v.engine;
  record["file"] = v.file;
  record["line"] = v.line;
  record["mode"] = "staged";
  record["model"] = model;
  record["project"] = project;
  record["projectPath"] = project_path;
  record["rule"] = v.rule_id;
  // A missing session gives an explicit null, so every record has the key.
  record["sessionId"] = session_id ? json(*session_id) : json(nullptr);
  record["severity"] = v.severity;
  record["ts"] = ts;
  return record;
}

util::Status record_incidents_with(const std::vector<finding::Violation>& violations,
                                   const config::ProjectConfig& config, const std::string& home,
                                   const RecordEnv& env) {
  try {
    if (violations.empty()) return util::ok_status();
    // Milliseconds since the epoch, floored, for the attribution lookup; the formatted ts below
    // comes from the same instant.
    const int64_t now_ms =
        std::chrono::floor<std::chrono::milliseconds>(env.now).time_since_epoch().count();
    const Attribution who = resolve_attribution(home, config.repo_root, env.model, now_ms);
    // One time stamp, attribution and project serve the whole call, so all lines written by one
    // run match.
    const std::string ts = util::format_timestamp(env.now);
    const std::string project = project_name_of(config.repo_root);
    const std::string project_path = util::path_text(config.repo_root);
    const fs::path user_file = user_stats_path(home);
    const fs::path project_file = project_stats_path(config);
    for (const finding::Violation& v : violations) {
      json record = incident_record(v, ts, who.model, who.session_id, project, project_path);
      if (env.override_reason) {
        // These keys are added after construction; json's sorted keys still place them in byte
        // order when dumped.
        record["kind"] = "override";
        record["reason"] = *env.override_reason;
      }
      // The first failure ends the recording; what was written stays, and the caller says why.
      for (const fs::path& file : {user_file, project_file}) {
        if (auto appended = append_json_line(file, record); !appended) {
          // The path prefix tells which of the two logs failed, e.g. "/h/.murkwall/stats.jsonl:
          // …".
          return util::make_error(fmt::format("{}: {}", util::path_text(file), appended.error()));
        }
      }
    }
    return util::ok_status();
  } catch (const std::exception& e) {
    return util::make_error(e.what());
  } catch (...) {
    // An exception of unknown type becomes an error with empty text, which record_guarded shows as
    // "unknown error".
    return util::make_error("");
  }
}

util::Status record_incidents(const std::vector<finding::Violation>& violations, const config::ProjectConfig& config,
                              const util::Environment& env) {
  RecordEnv record_env;
  try {
    // Copying the model text can throw; catching here keeps this function from throwing.
    record_env = RecordEnv{env.model, std::chrono::system_clock::now()};
  } catch (const std::exception& e) {
    return util::make_error(e.what());
  }
  return record_incidents_with(violations, config, env.home.string(), record_env);
}

namespace {

/// Runs one recording beside a gate run under its guard: an error, or anything thrown, becomes the
/// one "stats record failed" notice on `err` and never changes the run's outcome.
template <class Record>
void record_guarded(Record&& record, std::ostream& err) {
  std::string failure;
  try {
    const util::Status recorded = record();
    if (recorded) return;
    failure = recorded.error();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  // Both a failed status and a throw end here. An exception of unknown type leaves failure empty,
  // which prints as "unknown error".
  err << fmt::format("\u26a0 MURKWALL: stats record failed ({}) \u2014 ignored\n",
                     failure.empty() ? "unknown error" : failure);
  // Flushed at once so the notice is out even if the run ends right after.
  err.flush();
}

}  // namespace

void record_blocked_run(const std::vector<finding::Violation>& violations, const config::ProjectConfig& config,
                        const util::Environment& env, std::ostream& err) {
  record_guarded([&] { return record_incidents(violations, config, env); }, err);
}

void record_overridden_run(const std::vector<finding::Violation>& overridden, const std::string& reason,
                           const config::ProjectConfig& config, const util::Environment& env, std::ostream& err) {
  record_guarded(
      [&] {
        // The RecordEnv is built inside the guarded lambda, so a throw while copying the reason is
        // reported like any other failure.
        const RecordEnv record_env{env.model, std::chrono::system_clock::now(), reason};
        return record_incidents_with(overridden, config, env.home.string(), record_env);
      },
      err);
}

}  // namespace murkwall::stats
