/*
 * Installs, removes and reports the hook entries this program keeps in the settings files of
 * several agent CLIs under a home directory. Each settings file is loaded and edited as a JSON
 * tree; a missing file reads as an empty object and an unparsable one is left untouched. A file is
 * written back only when something changed. Install first prunes owned entries that differ from
 * the current three commands, then adds whichever of the three registrations are absent; removal
 * prunes every owned entry. Ownership decides which entries are this program's, by engine root or
 * by hook script name, and run_agent_hooks_command parses --agent, dispatches to install,
 * reinstall, remove or status and maps the results to exit codes.
 */
#include "install/agent_hooks.hpp"


#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "install/setup_error.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::install {

namespace fs = std::filesystem;
using json = nlohmann::json;
using util::path_text;

namespace {

/// Endings that mark a command as this program's whatever the engine root: the hook scripts, and
/// the engine's own hook commands (the executable's path bare or quoted).
constexpr std::string_view kOwnedSuffixes[] = {"hooks/commit-hook.sh", "hooks/edit-hook.sh",
                                               "hooks/session-start.sh"};

/// One hook the program registers: the agent event, the tool matcher (none for session start) and
/// the command text.
struct Registration {
  // Event names are keys of the settings' "hooks" object, and each value there is an array of
  // groups.
  const char* event;
  const char* matcher;  // nullptr: no matcher
  // Points into the HookCommands passed to registrations(), so that object must outlive the
  // Registration.
  const std::string* command;
};

// The order is fixed (session start, commit, edit), so count_registrations can pair index k of two
// arrays built from different HookCommands.
std::array<Registration, 3> registrations(const HookCommands& commands) {
  return {{{"SessionStart", nullptr, &commands.session_start},
           {"PreToolUse", "Bash", &commands.commit},
           {"PostToolUse", "Edit|Write", &commands.edit}}};
}

/// Decides which settings entries belong to this program.
class Ownership {
 public:
  // root_text_ keeps the root as given, trailing slashes included; only the emptiness test strips
  // them. For example, "/" trims to "" and "./" trims to ".", and both clear it, while "/opt/mw/"
  // stays "/opt/mw/".
  explicit Ownership(const fs::path& engine_root) : root_text_(path_text(engine_root)) {
    // An engine root of "", "/" or "." appears in nearly every command text; matching on it would
    // claim (and prune) the user's own hooks. Such a root identifies entries by script name only.
    std::string_view trimmed = root_text_;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    if (trimmed.empty() || trimmed == ".") root_text_.clear();
  }

  // Either test suffices: the root text anywhere in the command, or one of the script names at its
  // very end. "bash /any/hooks/edit-hook.sh" is owned by its suffix, but the same command with a
  // trailing argument is owned only when the root text appears in it.
  bool owns(std::string_view command) const {
    if (!root_text_.empty() && command.find(root_text_) != std::string_view::npos) return true;
    return std::any_of(std::begin(kOwnedSuffixes), std::end(kOwnedSuffixes), [&](std::string_view suffix) {
      return command.size() >= suffix.size() && command.substr(command.size() - suffix.size()) == suffix;
    });
  }

 private:
  std::string root_text_;
};

/// The "command" text of an entry, or nullptr when the entry has none.
const std::string* command_of(const json& entry) {
  if (!entry.is_object()) return nullptr;
  const auto it = entry.find("command");
  if (it == entry.end() || !it->is_string()) return nullptr;
  // The pointer aims into `entry` and is valid only while that JSON value is neither modified nor
  // destroyed.
  return it->get_ptr<const std::string*>();
}

bool entries_have_command(const json& group, const std::string& command) {
  if (!group.is_object()) return false;
  const auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return false;
  return std::any_of(hooks->begin(), hooks->end(), [&](const json& entry) {
    const std::string* text = command_of(entry);
    return text && *text == command;
  });
}

json command_entry(const std::string& command) { return json{{"type", "command"}, {"command", command}}; }

/// Adds one registration unless it is there; true when `settings` changed.
bool ensure_registration(json& settings, const Registration& reg) {
  if (!settings.is_object()) return false;
  // Only a missing member is created; a member of another type (null included) is the user's.
  json& hooks = *settings.emplace("hooks", json::object()).first;
  if (!hooks.is_object()) return false;
  json& groups = *hooks.emplace(reg.event, json::array()).first;
  if (!groups.is_array()) return false;

  // Without a matcher, the command in any group of the event counts as present, whatever that
  // group's matcher. Otherwise a new matcher-less group holding just this command is appended.
  if (reg.matcher == nullptr) {
    if (std::any_of(groups.begin(), groups.end(), [&](const json& g) { return entries_have_command(g, *reg.command); }))
      return false;
    groups.push_back(json{{"hooks", json::array({command_entry(*reg.command)})}});
    return true;
  }

  json* group = nullptr;
  // The first group whose matcher string is exactly equal is reused; "Edit" alone does not match
  // "Edit|Write".
  for (json& candidate : groups) {
    if (!candidate.is_object()) continue;
    const auto matcher = candidate.find("matcher");
    if (matcher != candidate.end() && matcher->is_string() && *matcher == reg.matcher) {
      group = &candidate;
      break;
    }
  }
  if (group == nullptr) {
    groups.push_back(json{{"matcher", reg.matcher}, {"hooks", json::array()}});
    group = &groups.back();
  }
  // operator[] creates a missing "hooks" member, and a non-array one is replaced by an empty array
  // before the command is added.
  json& entries = (*group)["hooks"];
  if (!entries.is_array()) entries = json::array();
  if (entries_have_command(*group, *reg.command)) return false;
  entries.push_back(command_entry(*reg.command));
  return true;
}

/// Drops owned entries that are not one of `current` (every owned entry when `current` is null),
/// then the groups, events and "hooks" object that the drop left empty. True when anything went.
bool prune_owned(json& settings, const Ownership& ownership, const HookCommands* current) {
  if (!settings.is_object()) return false;
  const auto hooks_it = settings.find("hooks");
  if (hooks_it == settings.end() || !hooks_it->is_object()) return false;
  json& hooks = *hooks_it;

  // With `current` given, an owned entry survives when its command equals any of the three current
  // commands, in whichever event it sits. An owned command under an earlier engine root therefore
  // counts as stale.
  const auto stale = [&](const json& entry) {
    const std::string* command = command_of(entry);
    if (!command || !ownership.owns(*command)) return false;
    if (current == nullptr) return true;
    return *command != current->commit && *command != current->edit && *command != current->session_start;
  };

  bool dropped_any = false;
  std::vector<std::string> emptied_events;
  for (auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    bool dropped_group = false;
    // Walking the groups from the back lets erase(g) remove a group without shifting the ones
    // still to be visited.
    for (size_t g = groups.size(); g-- > 0;) {
      json& group = groups[g];
      if (!group.is_object()) continue;
      const auto entries_it = group.find("hooks");
      if (entries_it == group.end() || !entries_it->is_array()) continue;
      json& entries = *entries_it;
      const size_t before = entries.size();
      json kept = json::array();
      for (const json& entry : entries) {
        if (!stale(entry)) kept.push_back(entry);
      }
      if (kept.size() == before) continue;
      dropped_any = true;
      // A group left with no entries goes entirely, its matcher with it.
      if (kept.empty()) {
        groups.erase(g);
        dropped_group = true;
      } else {
        entries = std::move(kept);
      }
    }
    // Only an event that this pass emptied is removed; an event whose array was already empty
    // stays.
    if (dropped_group && groups.empty()) emptied_events.push_back(event);
  }
  // Events are erased after the loop, because erasing from `hooks` while iterating its items()
  // would invalidate the iteration.
  for (const auto& event : emptied_events) hooks.erase(event);
  // Likewise, "hooks" goes only when this pass emptied it, not when it was already an empty
  // object.
  if (!emptied_events.empty() && hooks.empty()) settings.erase("hooks");
  return dropped_any;
}

/// How many of the three registrations exist (the matcher plays no part). A registration in the
/// form of `legacy` counts as well: those commands still run the same hooks.
int count_registrations(const json& settings, const HookCommands& commands, const HookCommands& legacy) {
  if (!settings.is_object()) return 0;
  const auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return 0;
  const auto current = registrations(commands);
  const auto earlier = registrations(legacy);
  int count = 0;
  // A registration counts once however many groups hold it. For example, only the commit command
  // under PreToolUse gives 1, which agent_hooks_status shows as partial.
  for (size_t k = 0; k < current.size(); ++k) {
    const auto groups = hooks->find(current[k].event);
    if (groups == hooks->end() || !groups->is_array()) continue;
    if (std::any_of(groups->begin(), groups->end(), [&](const json& g) {
          return entries_have_command(g, *current[k].command) || entries_have_command(g, *earlier[k].command);
        }))
      ++count;
  }
  return count;
}

/// A settings file as read: whether a regular file was there, and its JSON (nothing when the text
/// does not parse).
struct LoadedSettings {
  bool existed = false;
  std::optional<json> value;
};

util::Result<LoadedSettings> load_settings(const fs::path& path) {
  // A link to a regular file is the user's settings file (dotfile managers keep them as links).
  if (!util::is_file(path)) return LoadedSettings{false, json::object()};
  auto text = util::read_file(path);
  if (!text) return io_error(fmt::format("read {}: {}", path_text(path), text.error()));
  // Invalid UTF-8 is a read error, not InvalidJson, so the caller reports a failure rather than
  // treating the file as unparsable.
  if (!util::is_valid_utf8(*text)) {
    return io_error(fmt::format("read {}: stream did not contain valid UTF-8", path_text(path)));
  }
  // Strict parsing: a key given twice would lose one of its values when the file is rewritten.
  auto parsed = util::parse_json_strict(*text);
  // Unparsable text gives an empty value, and callers then return InvalidJson without writing.
  if (!parsed) return LoadedSettings{true, std::nullopt};
  return LoadedSettings{true, std::move(*parsed)};
}

/// Where to write `path`: the target of a link that resolves, so the link itself survives.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  // A path that is not a link, or whose status cannot be read, is written directly. A link whose
  // target cannot be resolved is also written at its own path.
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

/// Writes `settings` to `path` as sorted, two-space pretty JSON, after copying an existing file to
/// "<path>.bak" when `backup` is set.
util::Status write_settings(const fs::path& path, const json& settings, bool backup) {
  std::error_code ec;
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return io_error(fmt::format("mkdir {}: {}", path_text(parent), ec.message()));
  }
  if (backup) {
    fs::path bak = path;
    bak += ".bak";
    // copy_file follows a link, so the backup holds the target's content, and an older .bak is
    // replaced. The backup is made before serialising, so it exists even if the write below fails.
    fs::copy_file(path, bak, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return io_error(fmt::format("copy {} -> {}: {}", path_text(path), path_text(bak), ec.message()));
    }
  }
  std::string text;
  try {
    // nlohmann's default object type is a std::map, so keys come out sorted. dump throws on
    // strings that are not valid UTF-8, and that is returned as a parse error.
    text = settings.dump(2) + "\n";
  } catch (const json::exception& e) {
    return parse_error(fmt::format("serialize {}: {}", path_text(path), e.what()));
  }
  if (auto written = util::write_file_atomic(write_target(path), text); !written) {
    return io_error(fmt::format("write {}: {}", path_text(path), written.error()));
  }
  return util::Unit{};
}

fs::path settings_path(const fs::path& home, const AgentSpec& agent) { return home / fs::path(agent.settings_file); }

util::Result<AgentStatus> install_one(const fs::path& path, const fs::path& engine_root) {
  MURKWALL_TRY_ASSIGN(LoadedSettings loaded, load_settings(path));
  if (!loaded.value) return AgentStatus::InvalidJson;
  json settings = std::move(*loaded.value);
  // A file holding some other JSON value is replaced by a settings object.
  if (!settings.is_object()) settings = json::object();

  const HookCommands commands = hook_commands(engine_root);
  bool changed = prune_owned(settings, Ownership(engine_root), &commands);
  // changed sits on the right of ||, so ensure_registration runs for every registration even after
  // an earlier change.
  for (const Registration& reg : registrations(commands)) changed = ensure_registration(settings, reg) || changed;
  // When nothing changed, the file is neither written nor backed up.
  if (!changed) return AgentStatus::AlreadyPresent;

  MURKWALL_TRY(write_settings(path, settings, loaded.existed));
  return loaded.existed ? AgentStatus::Merged : AgentStatus::Created;
}

/// The agents of the table that `selection` names (all four when it is nothing), in table order.
std::vector<const AgentSpec*> selected_agents(const std::optional<std::vector<std::string>>& selection) {
  // The result follows table order whatever the order of `selection`, and an id named twice still
  // yields its agent once. An empty selection yields no agents.
  std::vector<const AgentSpec*> out;
  for (const AgentSpec& agent : agent_table()) {
    if (!selection || std::find(selection->begin(), selection->end(), agent.id) != selection->end()) {
      out.push_back(&agent);
    }
  }
  return out;
}

AgentResult make_result(const AgentSpec& agent, const util::Result<AgentStatus>& status, fs::path path) {
  // The result starts as Failed and takes the status only on success; on error the message is kept
  // and the status stays Failed.
  AgentResult result{std::string(agent.id), std::string(agent.label), AgentStatus::Failed, std::move(path), {}};
  if (status) {
    result.status = *status;
  } else {
    result.error = status.error();
  }
  return result;
}

const char* status_symbol(HookPresence status) {
  switch (status) {
    case HookPresence::Installed: return "✓";
    case HookPresence::Partial: return "~";
    case HookPresence::NotInstalled: return "✗";
    case HookPresence::InvalidJson: return "!";
  }
  return "?";
}

/// The failure line of a result that failed; true when there was one.
bool print_failure(const AgentResult& r, std::ostream& err) {
  if (r.status != AgentStatus::Failed) return false;
  err << fmt::format("murkwall: agent-hooks {} — failed: {}\n", r.label, r.error);
  return true;
}

/// Prints the results of an install; false when any of them failed.
bool print_install_results(const std::vector<AgentResult>& results, std::ostream& out, std::ostream& err) {
  if (results.empty()) {
    out << "murkwall: no agent CLIs detected — pass --agent <id> to install for a specific agent\n";
  }
  bool ok = true;
  for (const AgentResult& r : results) {
    if (print_failure(r, err)) {
      ok = false;
    } else if (r.status == AgentStatus::InvalidJson) {
      err << fmt::format("murkwall: agent-hooks {} — {} is not valid JSON, left untouched\n", r.label,
                         path_text(r.settings_path));
    } else {
      out << fmt::format("murkwall: agent-hooks {} — {} ({})\n", r.label, status_word(r.status),
                         path_text(r.settings_path));
    }
  }
  return ok;
}

/// `--agent`'s ids, or the message naming the unknown ones.
util::Result<std::vector<std::string>> parse_selection(const std::string& value) {
  std::vector<std::string> selection = split_agent_list(value);
  std::vector<std::string> unknown;
  for (const std::string& id : selection) {
    if (!find_agent(id)) unknown.push_back(id);
  }
  // Unknown ids are all collected, so one message names them together with every valid id.
  if (unknown.empty()) return selection;
  std::vector<std::string> valid;
  for (const AgentSpec& agent : agent_table()) valid.emplace_back(agent.id);
  return util::make_error(
      fmt::format("murkwall: unknown agent(s): {} — valid: {}", util::join(unknown, ", "), util::join(valid, ", ")));
}

/// `agent-hooks remove`: every result printed; false when any failed.
bool print_removals(const std::vector<AgentResult>& results, std::ostream& out, std::ostream& err) {
  bool ok = true;
  for (const AgentResult& r : results) {
    if (print_failure(r, err)) {
      ok = false;
    } else {
      out << fmt::format("murkwall: agent-hooks {} — {} ({})\n", r.label, status_word(r.status),
                         path_text(r.settings_path));
    }
  }
  return ok;
}

}  // namespace

const std::vector<AgentSpec>& agent_table() {
  // A function-local static built once on first call; the pointers that find_agent and
  // selected_agents hand out into it stay valid for the rest of the run.
  static const std::vector<AgentSpec> table = {
      {"claude", "claude / cld / cursor-agent", {"claude", "cld", "cursor-agent"}, ".claude/settings.json"},
      {"codex", "codex", {"codex"}, ".codex/hooks.json"},
      {"grok", "grok", {"grok"}, ".grok/hooks/murkwall.json"},
      {"gemini", "gemini", {"gemini"}, ".gemini/settings.json"},
  };
  return table;
}

const AgentSpec* find_agent(std::string_view id) {
  for (const AgentSpec& agent : agent_table()) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

bool agent_detected(const AgentSpec& agent) {
  // Runs `which` for each probe name in turn and stops at the first that succeeds; a probe that
  // cannot be run counts as not found.
  return std::any_of(agent.probes.begin(), agent.probes.end(), [](std::string_view name) {
    auto run = util::run_process({"which", std::string(name)});
    return run && run->success();
  });
}

std::string_view status_word(AgentStatus status) {
  switch (status) {
    case AgentStatus::Created: return "created";
    case AgentStatus::Merged: return "merged";
    case AgentStatus::AlreadyPresent: return "already-present";
    case AgentStatus::Removed: return "removed";
    case AgentStatus::NotPresent: return "not-present";
    case AgentStatus::NotFound: return "not-found";
    case AgentStatus::InvalidJson: return "invalid-json";
    case AgentStatus::Failed: return "failed";
  }
  return "failed";
}

std::string_view status_word(HookPresence presence) {
  switch (presence) {
    case HookPresence::Installed: return "installed";
    case HookPresence::Partial: return "partial";
    case HookPresence::NotInstalled: return "not-installed";
    case HookPresence::InvalidJson: return "invalid-json";
  }
  return "not-installed";
}

HookCommands script_commands(const fs::path& engine_root) {
  return HookCommands{path_text(engine_root / "hooks/commit-hook.sh"), path_text(engine_root / "hooks/edit-hook.sh"),
                      path_text(engine_root / "hooks/session-start.sh")};
}

HookCommands hook_commands(const fs::path& engine_root) { return script_commands(engine_root); }

std::vector<AgentResult> install_agent_hooks(const fs::path& home, const fs::path& engine_root,
                                             const std::optional<std::vector<std::string>>& agents) {
  std::vector<AgentResult> results;
  for (const AgentSpec* agent : selected_agents(agents)) {
    // Agents named explicitly are installed even when their CLI is not found; without a selection,
    // only detected agents are handled.
    if (!agents && !agent_detected(*agent)) continue;
    const fs::path path = settings_path(home, *agent);
    results.push_back(make_result(*agent, install_one(path, engine_root), path));
  }
  return results;
}

std::vector<AgentResult> remove_agent_hooks(const fs::path& home, const fs::path& engine_root,
                                            const std::optional<std::vector<std::string>>& agents) {
  std::vector<AgentResult> results;
  // Removal covers every selected agent, detected or not, and a missing settings file comes back
  // as NotFound.
  for (const AgentSpec* agent : selected_agents(agents)) {
    const fs::path path = settings_path(home, *agent);
    results.push_back(make_result(*agent, prune_settings_file(path, engine_root), path));
  }
  return results;
}

std::vector<AgentStatusRow> agent_hooks_status(const fs::path& home, const fs::path& engine_root) {
  const HookCommands commands = hook_commands(engine_root);
  const HookCommands scripts = script_commands(engine_root);
  std::vector<AgentStatusRow> rows;
  for (const AgentSpec& agent : agent_table()) {
    // A row starts as NotInstalled, and a settings file that is missing or fails to read keeps
    // that status.
    AgentStatusRow row{std::string(agent.label), HookPresence::NotInstalled, agent_detected(agent),
                       settings_path(home, agent)};
    auto loaded = load_settings(row.settings_path);
    if (loaded && loaded->existed) {
      if (!loaded->value) {
        row.status = HookPresence::InvalidJson;
      } else {
        const int count = count_registrations(*loaded->value, commands, scripts);
        // All three registrations present means installed, one or two means partial, and none
        // keeps NotInstalled.
        if (count == 3) row.status = HookPresence::Installed;
        else if (count > 0) row.status = HookPresence::Partial;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

util::Result<AgentStatus> prune_settings_file(const fs::path& path, const fs::path& engine_root) {
  if (!util::is_file(path)) return AgentStatus::NotFound;
  MURKWALL_TRY_ASSIGN(LoadedSettings loaded, load_settings(path));
  if (!loaded.value) return AgentStatus::InvalidJson;
  json settings = std::move(*loaded.value);
  // A null current list prunes every owned entry, the current commands included.
  if (!prune_owned(settings, Ownership(engine_root), nullptr)) return AgentStatus::NotPresent;
  // The file exists at this point, so a backup is always written before the pruned settings.
  MURKWALL_TRY(write_settings(path, settings, true));
  return AgentStatus::Removed;
}

std::string render_status_table(const std::vector<AgentStatusRow>& rows) {
  std::string text;
  for (const AgentStatusRow& row : rows) {
    text += fmt::format("  {}  {:<28}  {:<13}  ({})  {}\n", status_symbol(row.status), row.label,
                        status_word(row.status), row.detected ? "detected" : "not detected",
                        path_text(row.settings_path));
  }
  return text;
}

std::vector<std::string> split_agent_list(std::string_view value) {
  std::vector<std::string> out;
  // Pieces are trimmed and empty ones dropped: " claude, ,codex" gives claude and codex.
  for (const std::string& piece : util::split(value, ',')) {
    const std::string_view trimmed = util::trim(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// Exit codes are 2 for an unknown agent id or action, 1 when any agent failed, and 0 otherwise.
int run_agent_hooks_command(const std::optional<std::string>& action, const std::optional<std::string>& agent_value,
                            const fs::path& home, const fs::path& engine_root, std::ostream& out,
                            std::ostream& err) {
  std::optional<std::vector<std::string>> selection;
  if (agent_value) {
    auto parsed = parse_selection(*agent_value);
    if (!parsed) {
      err << parsed.error() << '\n';
      return 2;
    }
    selection = std::move(*parsed);
  }
  // Comparing an empty optional with a string is false, so a missing action falls through to the
  // status table.
  if (action == "install") {
    return print_install_results(install_agent_hooks(home, engine_root, selection), out, err) ? 0 : 1;
  }
  // Reinstall removes before installing. Without --agent, removal covers every agent but
  // installation covers only the detected ones.
  if (action == "reinstall") {
    bool ok = true;
    for (const AgentResult& r : remove_agent_hooks(home, engine_root, selection)) {
      if (print_failure(r, err)) ok = false;
      if (r.status == AgentStatus::Removed) {
        out << fmt::format("murkwall: agent-hooks {} — removed (reinstalling)\n", r.label);
      }
    }
    // The install call sits on the left of &&, so it runs and prints even when removal failed.
    ok = print_install_results(install_agent_hooks(home, engine_root, selection), out, err) && ok;
    return ok ? 0 : 1;
  }
  if (action == "remove") return print_removals(remove_agent_hooks(home, engine_root, selection), out, err) ? 0 : 1;
  // Any other action also prints the status table, but only no action or "status" returns 0.
  out << render_status_table(agent_hooks_status(home, engine_root));
  return (!action || action == "status") ? 0 : 2;
}

}  // namespace murkwall::install
