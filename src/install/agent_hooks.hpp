#pragma once
// Registers the engine's hook scripts with AI coding agents: one when a session starts, one before
// the agent runs a shell command (the commit path) and one after it edits or writes a file. The
// entries are merged into each agent's JSON settings file beside the user's own hooks; entries left
// by an earlier installation (for example from an engine root that has since moved) are recognised
// and replaced, and everything the program owns can be removed again.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murkwall::install {

/// One supported agent CLI.
struct AgentSpec {
  std::string_view id;                        ///< the `--agent` id
  std::string_view label;                     ///< shown in every listing
  std::vector<std::string_view> probes;       ///< names looked up with `which`, in order
  std::string_view settings_file;             ///< relative to the home directory
};

/// The four agents in their fixed order: claude, codex, grok, gemini.
const std::vector<AgentSpec>& agent_table();

/// The agent with `id`, or nullptr when there is none (probe names such as "cld" are not ids).
const AgentSpec* find_agent(std::string_view id);

/// True when one of the agent's probe names is found by the external `which` (exit status 0).
/// A `which` that cannot be started counts as not found.
bool agent_detected(const AgentSpec& agent);

/// The three command texts registered for an engine root. The commit and edit hooks run on every
/// shell command and every edit, so they name the engine root's executable directly
/// ("<root>/murkwall hook commit", "<root>/murkwall hook edit", the path quoted for a shell when it
/// needs it): one process start, where a script would cost a shell and then the engine. When the
/// engine root holds no executable, they are the scripts under its "hooks" directory, which find
/// the engine themselves. The session-start hook is always its script (it runs once per session
/// and turns every failure into status 0).
struct HookCommands {
  std::string commit;
  std::string edit;
  std::string session_start;
};
HookCommands hook_commands(const std::filesystem::path& engine_root);

/// The script forms of the three commands ("<root>/hooks/commit-hook.sh", …), as earlier versions
/// registered them; they stay valid, so a registration in this form still counts as installed.
HookCommands script_commands(const std::filesystem::path& engine_root);

/// What installing or removing did for one agent.
enum class AgentStatus {
  Created,         ///< install: no settings file existed; written
  Merged,          ///< install: the existing file changed; backup made
  AlreadyPresent,  ///< install: nothing to add or prune; not written
  Removed,         ///< remove: owned entries removed; backup made; written
  NotPresent,      ///< remove: no owned entries
  NotFound,        ///< remove: no regular file at the path
  InvalidJson,     ///< install or remove: the file does not parse; left untouched
  Failed,          ///< install or remove: a file-system error (`AgentResult::error` says which)
};

/// The word shown for a status: "created", "merged", "already-present", "removed",
/// "not-present", "not-found", "invalid-json", "failed".
std::string_view status_word(AgentStatus status);

/// The outcome of installing or removing for one agent.
struct AgentResult {
  std::string id;
  std::string label;
  AgentStatus status = AgentStatus::Failed;
  std::filesystem::path settings_path;
  std::string error;  ///< the failure's message when `status` is Failed
};

/// How many of the three registrations an agent's settings hold.
enum class HookPresence {
  Installed,     ///< all three
  Partial,       ///< one or two
  NotInstalled,  ///< none, or no readable settings object
  InvalidJson,   ///< the file does not parse
};

/// "installed", "partial", "not-installed" or "invalid-json".
std::string_view status_word(HookPresence presence);

/// One row of the status table.
struct AgentStatusRow {
  std::string label;
  HookPresence status = HookPresence::NotInstalled;
  bool detected = false;
  std::filesystem::path settings_path;
};

/// Installs the three registrations for each selected agent: the listed ids in table order, or the
/// detected agents when `agents` is nothing (an empty list selects none). Stale owned entries are
/// pruned first. An existing file that changes is first copied to "<path>.bak"; invalid JSON is
/// reported and never touched. An agent whose installation fails on the file system yields a
/// Failed result with the message; the other agents are still handled.
std::vector<AgentResult> install_agent_hooks(const std::filesystem::path& home, const std::filesystem::path& engine_root,
                                             const std::optional<std::vector<std::string>>& agents);

/// Removes every owned entry for the listed agents (table order), or for all four when `agents` is
/// nothing. An agent whose removal fails on the file system yields a Failed result with the message.
std::vector<AgentResult> remove_agent_hooks(const std::filesystem::path& home, const std::filesystem::path& engine_root,
                                            const std::optional<std::vector<std::string>>& agents);

/// One row per agent, all four in table order.
std::vector<AgentStatusRow> agent_hooks_status(const std::filesystem::path& home,
                                               const std::filesystem::path& engine_root);

/// Removes every owned entry from the settings file at `path`: Removed (written after a ".bak"
/// copy), NotPresent (nothing owned, or not an object; not written), NotFound (no regular file
/// there) or InvalidJson (left untouched); file-system failures are "io: " errors.
util::Result<AgentStatus> prune_settings_file(const std::filesystem::path& path,
                                              const std::filesystem::path& engine_root);

/// The status table, one line per row: symbol, label, status word, detection, path.
std::string render_status_table(const std::vector<AgentStatusRow>& rows);

/// The `--agent` value split at "," with pieces trimmed and empty pieces dropped.
std::vector<std::string> split_agent_list(std::string_view value);

/// The `agent-hooks` command. `action` is the argument after `agent-hooks` (nothing when it is
/// last); `agent_value` the argument after the first `--agent` (nothing when absent or last).
/// Prints to `out` and `err` and returns the exit status: 2 for unknown agent ids and for an
/// unrecognised action (after printing the status table), 1 when installing or removing failed for
/// an agent (its message on `err`, after every agent was handled), 0 otherwise.
int run_agent_hooks_command(const std::optional<std::string>& action, const std::optional<std::string>& agent_value,
                            const std::filesystem::path& home, const std::filesystem::path& engine_root,
                            std::ostream& out, std::ostream& err);

}  // namespace murkwall::install
