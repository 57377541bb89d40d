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

/// The three command texts formed from the engine root: the commit-hook, edit-hook and
/// session-start scripts under its "hooks" directory, as path text.
struct HookCommands {
  std::string commit;
  std::string edit;
  std::string session_start;
};
HookCommands hook_commands(const std::filesystem::path& engine_root);

/// The outcome of installing or removing for one agent. `status` is one of "created", "merged",
/// "already-present", "invalid-json" (install) or "removed", "not-present", "not-found",
/// "invalid-json" (remove).
struct AgentResult {
  std::string id;
  std::string label;
  std::string status;
  std::filesystem::path settings_path;
};

/// One row of the status table. `status` is "installed", "partial", "not-installed" or
/// "invalid-json".
struct AgentStatusRow {
  std::string label;
  std::string status;
  bool detected = false;
  std::filesystem::path settings_path;
};

/// Installs the three registrations for each selected agent: the listed ids in table order, or the
/// detected agents when `agents` is nothing (an empty list selects none). Stale owned entries are
/// pruned first. An existing file that changes is first copied to "<path>.bak"; invalid JSON is
/// reported and never touched. An agent whose installation fails on the file system yields no result.
std::vector<AgentResult> install_agent_hooks(const std::filesystem::path& home, const std::filesystem::path& engine_root,
                                             const std::optional<std::vector<std::string>>& agents);

/// Removes every owned entry for the listed agents (table order), or for all four when `agents` is
/// nothing. An agent whose removal fails on the file system yields no result.
std::vector<AgentResult> remove_agent_hooks(const std::filesystem::path& home, const std::filesystem::path& engine_root,
                                            const std::optional<std::vector<std::string>>& agents);

/// One row per agent, all four in table order.
std::vector<AgentStatusRow> agent_hooks_status(const std::filesystem::path& home,
                                               const std::filesystem::path& engine_root);

/// Removes every owned entry from the settings file at `path`. Returns "removed" (written after a
/// ".bak" copy), "not-present" (nothing owned, or not an object; not written), "not-found" (no
/// regular file there) or "invalid-json" (left untouched); file-system failures are "io: " errors.
util::Result<std::string> prune_settings_file(const std::filesystem::path& path,
                                              const std::filesystem::path& engine_root);

/// The status table, one line per row: symbol, label, status word, detection, path.
std::string render_status_table(const std::vector<AgentStatusRow>& rows);

/// The `--agent` value split at "," with pieces trimmed and empty pieces dropped.
std::vector<std::string> split_agent_list(std::string_view value);

/// The `agent-hooks` command. `action` is the argument after `agent-hooks` (nothing when it is
/// last); `agent_value` the argument after the first `--agent` (nothing when absent or last).
/// Prints to `out` and `err` and returns the exit status: 2 for unknown agent ids and for an
/// unrecognised action (after printing the status table), 0 otherwise.
int run_agent_hooks_command(const std::optional<std::string>& action, const std::optional<std::string>& agent_value,
                            const std::filesystem::path& home, const std::filesystem::path& engine_root,
                            std::ostream& out, std::ostream& err);

}  // namespace murkwall::install
