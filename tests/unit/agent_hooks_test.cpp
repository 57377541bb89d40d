// Agent hook registration: settings files merged, pruned, reported and left alone when broken.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "install/agent_hooks.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

using namespace murkwall::install;
using murkwall::testing::FakeBin;
using murkwall::testing::ScopedEnv;
using murkwall::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The separator the command's messages place between an agent's label and its status word, as
// spelled in the expected texts below.
const std::string kEm = "\xE2\x80\x94";

// A file that cannot be read comes back as "<missing>" rather than "", so it never equals an
// expected empty or real content by accident.
std::string read(const fs::path& path) {
  auto text = murkwall::util::read_file(path);
  return text ? *text : std::string("<missing>");
}

// json::parse throws on "<missing>" or on invalid text, which fails the test instead of yielding a
// value.
json read_json(const fs::path& path) { return json::parse(read(path)); }

/// The three entries an install writes for engine root `root`, as a settings object.
json installed_hooks(const std::string& root) {
  // PostToolUse matches "Edit|Write", PreToolUse matches "Bash", and SessionStart has no matcher.
  // Each group holds a single command entry: `root` followed by a script under "hooks/".
  return json{{"PostToolUse", {{{"matcher", "Edit|Write"},
                                {"hooks", {{{"type", "command"}, {"command", root + "/hooks/edit-hook.sh"}}}}}}},
              {"PreToolUse", {{{"matcher", "Bash"},
                               {"hooks", {{{"type", "command"}, {"command", root + "/hooks/commit-hook.sh"}}}}}}},
              {"SessionStart", {{{"hooks", {{{"type", "command"}, {"command", root + "/hooks/session-start.sh"}}}}}}}};
}

/// A home directory and engine root, with a search path on which no agent is installed.
struct AgentHooksTest : ::testing::Test {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path root = tmp.path() / "engine";
  FakeBin bin{tmp.path() / "bin"};
  // Empty until SetUp, because "which" must be linked from the real search path before PATH is
  // narrowed to `bin`. The ScopedEnv puts PATH back when the fixture is destroyed.
  std::optional<ScopedEnv> path_env;

  void SetUp() override {
    fs::create_directories(home);
    // Only "which" is real. Any agent program is on the narrowed path only when a test adds it
    // with fake().
    bin.real("which");
    path_env.emplace("PATH", bin.dir().string());
  }

  std::vector<AgentResult> install(const std::vector<std::string>& ids, const fs::path& engine) {
    return install_agent_hooks(home, engine, ids);
  }
  // Tests that do not name an engine install for the fixture's `root`.
  std::vector<AgentResult> install(const std::vector<std::string>& ids) { return install(ids, root); }
};

}  // namespace

TEST_F(AgentHooksTest, InstallCreatesMissingFileThenReportsAlreadyPresent) {
  auto first = install({"codex"});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, "codex");
  EXPECT_EQ(first[0].label, "codex");
  // A settings file that did not exist yields Created.
  EXPECT_EQ(first[0].status, AgentStatus::Created);
  EXPECT_EQ(first[0].settings_path, home / ".codex/hooks.json");

  const std::string written = read(home / ".codex/hooks.json");
  const json expected = {{"hooks", installed_hooks(root.string())}};
  // The file is exactly a two-space dump of {"hooks": ...} plus a trailing newline.
  EXPECT_EQ(written, expected.dump(2) + "\n");
  // A new file has nothing to back up.
  EXPECT_FALSE(fs::exists(home / ".codex/hooks.json.bak"));

  // The modification time is kept so the second install can be shown not to rewrite the file at
  // all.
  const auto before = fs::last_write_time(home / ".codex/hooks.json");
  auto second = install({"codex"});
  ASSERT_EQ(second.size(), 1u);
  // When every entry is already there, the result is AlreadyPresent and the file is left as it
  // was.
  EXPECT_EQ(second[0].status, AgentStatus::AlreadyPresent);
  EXPECT_EQ(read(home / ".codex/hooks.json"), written);
  EXPECT_EQ(fs::last_write_time(home / ".codex/hooks.json"), before);
  EXPECT_FALSE(fs::exists(home / ".codex/hooks.json.bak"));
}

TEST_F(AgentHooksTest, MergeKeepsUserContentSortsKeysAndBacksUp) {
  const std::string original = R"({
    "zeta": {"b": 1, "a": [true, null, "x"]},
    "alpha": 2,
    "hooks": {
      "Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}],
      "PreToolUse": [
        {"matcher": "Read", "hooks": []},
        {"matcher": "Bash", "hooks": [{"type": "command", "command": "audit-shell"}]}
      ]
    }
  })";
  tmp.write("home/.claude/settings.json", original);

  auto results = install({"claude"});
  ASSERT_EQ(results.size(), 1u);
  // The claude entry's label also names the other programs that share its settings file.
  EXPECT_EQ(results[0].label, "claude / cld / cursor-agent");
  EXPECT_EQ(results[0].status, AgentStatus::Merged);
  // The backup holds the user's text byte for byte, including its original key order and layout.
  EXPECT_EQ(read(home / ".claude/settings.json.bak"), original);

  const std::string text = read(home / ".claude/settings.json");
  json expected = json::parse(original);
  const std::string r = root.string();
  // The commit entry is appended to the user's existing Bash group (index 1), after "audit-shell".
  // No second Bash group is created, and the Read group is untouched.
  expected["hooks"]["PreToolUse"][1]["hooks"].push_back({{"type", "command"}, {"command", r + "/hooks/commit-hook.sh"}});
  // Events the user lacked are added whole from the install shape.
  expected["hooks"]["PostToolUse"] = installed_hooks(r)["PostToolUse"];
  expected["hooks"]["SessionStart"] = installed_hooks(r)["SessionStart"];
  // nlohmann::json keeps object keys in sorted order, so comparing against its dump checks both
  // content and key order.
  EXPECT_EQ(text, expected.dump(2) + "\n");
  // Keys come out sorted at every level.
  EXPECT_LT(text.find("\"alpha\""), text.find("\"hooks\""));
  EXPECT_LT(text.find("\"a\": ["), text.find("\"b\": 1"));
}

TEST_F(AgentHooksTest, EngineMoveReplacesOwnedEntriesAndKeepsOthers) {
  // The first install points its commands at an engine root that is later abandoned.
  const fs::path old_root = tmp.path() / "old-engine";
  install({"gemini"}, old_root);
  json settings = read_json(home / ".gemini/settings.json");
  // A user entry that merely mentions another tool, and a copy of the edit hook from elsewhere.
  settings["hooks"]["PreToolUse"][0]["hooks"].push_back({{"type", "command"}, {"command", "/usr/bin/other-tool check"}});
  // A Write group whose command runs a hooks/edit-hook.sh script under another directory.
  settings["hooks"]["PostToolUse"].push_back(
      {{"matcher", "Write"}, {"hooks", {{{"type", "command"}, {"command", "/elsewhere/hooks/edit-hook.sh"}}}}});
  murkwall::util::write_file_atomic(home / ".gemini/settings.json", settings.dump(2) + "\n");

  // Re-installing with the fixture's root rewrites the file, so the result is Merged rather than
  // AlreadyPresent.
  auto results = install({"gemini"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, AgentStatus::Merged);

  json expected = json{{"hooks", installed_hooks(root.string())}};
  // The expected object has no Write group: the /elsewhere edit hook is dropped along with the old
  // root's entries. The user's other-tool entry stays, ahead of the new commit entry.
  expected["hooks"]["PreToolUse"][0]["hooks"] = {{{"type", "command"}, {"command", "/usr/bin/other-tool check"}},
                                                 {{"type", "command"}, {"command", root.string() + "/hooks/commit-hook.sh"}}};
  EXPECT_EQ(read_json(home / ".gemini/settings.json"), expected);
  // After the move, another install finds nothing left to change.
  EXPECT_EQ(install({"gemini"})[0].status, AgentStatus::AlreadyPresent);
}

TEST_F(AgentHooksTest, InvalidJsonIsReportedEverywhereAndNeverTouched) {
  const std::string broken = "{\"hooks\": {,}\n";
  tmp.write("home/.grok/hooks/murkwall.json", broken);
  // A key given twice would lose a value on rewrite: treated as invalid too.
  const std::string twice = R"({"hooks": {}, "hooks": {"x": 1}})";
  tmp.write("home/.codex/hooks.json", twice);

  // Results come back codex first, though grok was asked for first: they follow the agents' fixed
  // order, not the order requested.
  auto installed = install({"grok", "codex"});
  ASSERT_EQ(installed.size(), 2u);
  EXPECT_EQ(installed[0].id, "codex");
  EXPECT_EQ(installed[0].status, AgentStatus::InvalidJson);
  EXPECT_EQ(installed[1].id, "grok");
  EXPECT_EQ(installed[1].status, AgentStatus::InvalidJson);

  // Removal also refuses to touch a file that is not valid JSON.
  auto removed = remove_agent_hooks(home, root, std::vector<std::string>{"grok"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].status, AgentStatus::InvalidJson);

  auto rows = agent_hooks_status(home, root);
  // Status rows are in the fixed order claude, codex, grok, gemini, so index 2 is grok and index 1
  // is codex.
  EXPECT_EQ(rows[2].status, HookPresence::InvalidJson);
  EXPECT_EQ(rows[1].status, HookPresence::InvalidJson);

  // Both broken files keep their exact bytes, and no backup is written for either.
  EXPECT_EQ(read(home / ".grok/hooks/murkwall.json"), broken);
  EXPECT_EQ(read(home / ".codex/hooks.json"), twice);
  EXPECT_FALSE(fs::exists(home / ".grok/hooks/murkwall.json.bak"));
}

TEST_F(AgentHooksTest, OddShapesAreKeptOrRepairedAsTheRulesSay) {
  struct Case {
    const char* name;
    std::string before;
    AgentStatus status;
    std::optional<json> after;  // nothing: the file stays byte for byte
  };
  const std::string r = root.string();
  // The single entry the group-hooks-not-array case expects in place of the "x" string.
  const json commit_entry = {{"type", "command"}, {"command", r + "/hooks/commit-hook.sh"}};
  std::vector<Case> cases = {
      // Some other JSON value is replaced by a settings object (after a backup).
      {"array", "[1, 2]", AgentStatus::Merged, json{{"hooks", installed_hooks(r)}}},
      // "hooks" of another type cannot take entries: nothing to do, nothing written.
      {"hooks-not-object", R"({"hooks": [1]})", AgentStatus::AlreadyPresent, std::nullopt},
      {"hooks-null", R"({"hooks": null})", AgentStatus::AlreadyPresent, std::nullopt},
      // An event holding something other than an array is left alone; the others are filled.
      {"event-not-array", R"({"hooks": {"PreToolUse": "x"}})", AgentStatus::Merged,
       json{{"hooks", {{"PreToolUse", "x"},
                       {"PostToolUse", installed_hooks(r)["PostToolUse"]},
                       {"SessionStart", installed_hooks(r)["SessionStart"]}}}}},
      // The Bash group's "hooks" of another type becomes an array holding the commit entry.
      {"group-hooks-not-array", R"({"hooks": {"PreToolUse": [7, {"matcher": "Bash", "hooks": "x"}]}})", AgentStatus::Merged,
       json{{"hooks", {{"PreToolUse", {7, {{"matcher", "Bash"}, {"hooks", {commit_entry}}}}},
                       {"PostToolUse", installed_hooks(r)["PostToolUse"]},
                       {"SessionStart", installed_hooks(r)["SessionStart"]}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty home, so no file or backup from the previous case is carried
    // over.
    fs::remove_all(home);
    tmp.write("home/.gemini/settings.json", c.before);
    auto results = install({"gemini"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, c.status);
    // A case that rewrites the file must also leave its exact prior text in the .bak file.
    if (c.after) {
      EXPECT_EQ(read_json(home / ".gemini/settings.json"), *c.after);
      EXPECT_EQ(read(home / ".gemini/settings.json.bak"), c.before);
    } else {
      // A case with nothing to do must leave the file byte for byte and write no backup.
      EXPECT_EQ(read(home / ".gemini/settings.json"), c.before);
      EXPECT_FALSE(fs::exists(home / ".gemini/settings.json.bak"));
    }
  }
}

TEST_F(AgentHooksTest, RemoveDropsOwnedEntriesAndWhatTheyLeftEmpty) {
  install({"claude"});
  json settings = read_json(home / ".claude/settings.json");
  settings["model"] = "m";
  // A user entry in the same Bash group as the commit hook; it must survive removal.
  settings["hooks"]["PreToolUse"][0]["hooks"].push_back({{"type", "command"}, {"command", "lint-shell"}});
  settings["hooks"]["Stop"] = json::array();  // empty before the prune: kept as found
  murkwall::util::write_file_atomic(home / ".claude/settings.json", settings.dump(2) + "\n");
  // The text just before removal, which the backup must match.
  const std::string before = read(home / ".claude/settings.json");

  // With no list, removal covers every known agent, one result each in the fixed order. Only
  // claude has a file here, so the other three are NotFound.
  auto removed = remove_agent_hooks(home, root, std::nullopt);
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[0].status, AgentStatus::Removed);
  EXPECT_EQ(removed[1].status, AgentStatus::NotFound);
  EXPECT_EQ(removed[2].status, AgentStatus::NotFound);
  EXPECT_EQ(removed[3].status, AgentStatus::NotFound);
  EXPECT_EQ(read(home / ".claude/settings.json.bak"), before);
  // PostToolUse and SessionStart held only owned entries and are gone. The Bash group stays
  // because lint-shell is left in it. Stop was already empty and is kept.
  EXPECT_EQ(read_json(home / ".claude/settings.json"),
            json::parse(R"({"model": "m", "hooks": {"Stop": [], "PreToolUse": [{"matcher": "Bash",
                          "hooks": [{"type": "command", "command": "lint-shell"}]}]}})"));

  // The file exists but holds nothing owned, which is NotPresent rather than NotFound.
  EXPECT_EQ(remove_agent_hooks(home, root, std::vector<std::string>{"claude"})[0].status, AgentStatus::NotPresent);

  // Only owned entries existed: the whole "hooks" key goes.
  install({"codex"});
  EXPECT_EQ(remove_agent_hooks(home, root, std::vector<std::string>{"codex"})[0].status, AgentStatus::Removed);
  // With "hooks" removed and nothing else in the object, the file is rewritten as an empty object
  // plus a newline.
  EXPECT_EQ(read(home / ".codex/hooks.json"), "{}\n");

  // A directory where the settings file should be is not a settings file.
  fs::create_directories(home / ".gemini/settings.json");
  // Removal treats the directory like a missing file.
  EXPECT_EQ(remove_agent_hooks(home, root, std::vector<std::string>{"gemini"})[0].status, AgentStatus::NotFound);
  // The write fails: the result says so, with the system's message.
  const auto failed = install({"gemini"});
  ASSERT_EQ(failed.size(), 1u);
  // Install, however, tries to write over the directory and reports Failed instead of throwing.
  EXPECT_EQ(failed[0].status, AgentStatus::Failed);
  // The error text names the settings path.
  EXPECT_NE(failed[0].error.find(".gemini/settings.json"), std::string::npos) << failed[0].error;
}

TEST_F(AgentHooksTest, PruneSettingsFileStatusWords) {
  const fs::path settings = tmp.path() / "project/.claude/settings.json";
  // prune_settings_file gives the same status words as removal; a missing file is NotFound.
  EXPECT_EQ(*prune_settings_file(settings, root), AgentStatus::NotFound);
  tmp.write("project/.claude/settings.json", "[]");
  // Valid JSON that is not an object has nothing to prune, which gives NotPresent.
  EXPECT_EQ(*prune_settings_file(settings, root), AgentStatus::NotPresent);
  tmp.write("project/.claude/settings.json", "nope");
  EXPECT_EQ(*prune_settings_file(settings, root), AgentStatus::InvalidJson);
  // No command counts as current: even the current scripts are removed.
  tmp.write("project/.claude/settings.json",
            json{{"hooks", installed_hooks(root.string())}}.dump());
  EXPECT_EQ(*prune_settings_file(settings, root), AgentStatus::Removed);
  // After every owned entry is pruned, only an empty object plus a newline remains.
  EXPECT_EQ(read(settings), "{}\n");
}

TEST_F(AgentHooksTest, AnEngineRootOfSlashOrEmptyClaimsOnlyItsOwnScripts) {
  const std::string user = R"({"hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [
      {"type": "command", "command": "/usr/local/bin/guard"}, {"type": "command", "command": "./check.sh"}]}]}})";
  // Three degenerate engine roots. None of them may claim the user's absolute or relative
  // commands, whether before or after an install for that root.
  for (const fs::path& engine : {fs::path("/"), fs::path(""), fs::path(".")}) {
    SCOPED_TRACE(engine.string());
    tmp.write("home/.codex/hooks.json", user);
    // Before any install, nothing in the user's file counts as owned.
    EXPECT_EQ(remove_agent_hooks(home, engine, std::vector<std::string>{"codex"})[0].status, AgentStatus::NotPresent);
    install({"codex"}, engine);
    EXPECT_EQ(remove_agent_hooks(home, engine, std::vector<std::string>{"codex"})[0].status, AgentStatus::Removed);
    // Compared as parsed JSON, because the install and removal rewrite the formatting of the
    // user's text.
    EXPECT_EQ(read_json(home / ".codex/hooks.json"), json::parse(user));
  }
}

TEST_F(AgentHooksTest, ALinkedSettingsFileIsUpdatedThroughTheLink) {
  tmp.write("dotfiles/claude.json", R"({"theme": "dark"})");
  fs::create_directories(home / ".claude");
  fs::create_symlink(tmp.path() / "dotfiles/claude.json", home / ".claude/settings.json");

  // The merge goes through the symbolic link into its target.
  EXPECT_EQ(install({"claude"})[0].status, AgentStatus::Merged);
  // The link itself is not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(home / ".claude/settings.json"));
  json settings = read_json(tmp.path() / "dotfiles/claude.json");
  EXPECT_EQ(settings["theme"], "dark");
  EXPECT_EQ(settings["hooks"], installed_hooks(root.string()));
}

TEST_F(AgentHooksTest, StatusDetectsAgentsAndCountsRegistrations) {
  // cursor-agent is one of the names on claude's row, so it makes claude detected; the gemini fake
  // makes gemini detected.
  bin.fake("cursor-agent").fake("gemini");
  install({"claude", "codex"});
  // Leave the codex file with the session-start registration only.
  json codex = read_json(home / ".codex/hooks.json");
  // With only SessionStart left, codex is registered for some events and not others.
  codex["hooks"].erase("PreToolUse");
  codex["hooks"].erase("PostToolUse");
  murkwall::util::write_file_atomic(home / ".codex/hooks.json", codex.dump());
  tmp.write("home/.gemini/settings.json", "{oops");

  auto rows = agent_hooks_status(home, root);
  // One row for each of the four agents, in the fixed order whether installed or not.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].status, HookPresence::Installed);
  EXPECT_TRUE(rows[0].detected);
  EXPECT_EQ(rows[1].status, HookPresence::Partial);
  EXPECT_FALSE(rows[1].detected);
  EXPECT_EQ(rows[2].status, HookPresence::NotInstalled);
  EXPECT_EQ(rows[3].status, HookPresence::InvalidJson);
  // Detection comes from the search path alone, so an agent whose settings file is broken is still
  // detected.
  EXPECT_TRUE(rows[3].detected);

  const std::string h = home.string();
  // Each row has a mark, the label padded to one width, the status word padded to another, the
  // detection in parentheses and the settings path.
  EXPECT_EQ(render_status_table(rows),
            "  ✓  claude / cld / cursor-agent   installed      (detected)  " + h + "/.claude/settings.json\n"
            "  ~  codex                         partial        (not detected)  " + h + "/.codex/hooks.json\n"
            "  ✗  grok                          not-installed  (not detected)  " + h + "/.grok/hooks/murkwall.json\n"
            "  !  gemini                        invalid-json   (detected)  " + h + "/.gemini/settings.json\n");
}

TEST_F(AgentHooksTest, InstallWithoutListUsesDetectedAgents) {
  // With no agent program on the path and no list given, nothing is installed.
  EXPECT_TRUE(install_agent_hooks(home, root, std::nullopt).empty());
  // cld is one of the names on claude's row, so it detects claude, and grok detects grok.
  bin.fake("cld").fake("grok");
  auto results = install_agent_hooks(home, root, std::nullopt);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, "claude");
  EXPECT_EQ(results[1].id, "grok");
  // An explicit empty list means no agents, unlike a missing list, which means the detected ones.
  EXPECT_TRUE(install_agent_hooks(home, root, std::vector<std::string>{}).empty());
}

TEST_F(AgentHooksTest, CommandParsesAgentsAndPrintsEachAction) {
  struct Run {
    int status;
    std::string out, err;
  };
  const auto run = [&](std::optional<std::string> action, std::optional<std::string> agents) {
    std::ostringstream out, err;
    // run_agent_hooks_command takes the action and the raw comma-separated agent text, and writes
    // to the given streams.
    const int status = run_agent_hooks_command(action, agents, home, root, out, err);
    return Run{status, out.str(), err.str()};
  };
  const std::string h = home.string();

  // cld is a name used for detection but not a valid agent id, and x is unknown. The whole command
  // is refused with status 2 before anything is written.
  auto unknown = run("install", "claude,cld, x");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "murkwall: unknown agent(s): cld, x " + kEm + " valid: claude, codex, grok, gemini\n");
  EXPECT_EQ(unknown.out, "");
  EXPECT_FALSE(fs::exists(home / ".claude"));

  // A missing list with nothing detected is not an error: status 0 and a notice on standard
  // output.
  auto none = run("install", std::nullopt);
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "murkwall: no agent CLIs detected " + kEm + " pass --agent <id> to install for a specific agent\n");

  tmp.write("home/.gemini/settings.json", "not json");
  // Pieces are trimmed and empty ones dropped. gemini's invalid file is reported on the error
  // stream, yet the status stays 0.
  auto installed = run("install", " claude,, codex ,gemini");
  EXPECT_EQ(installed.status, 0);
  EXPECT_EQ(installed.out, "murkwall: agent-hooks claude / cld / cursor-agent " + kEm + " created (" + h +
                               "/.claude/settings.json)\n"
                               "murkwall: agent-hooks codex " + kEm + " created (" + h + "/.codex/hooks.json)\n");
  EXPECT_EQ(installed.err, "murkwall: agent-hooks gemini " + kEm + " " + h +
                               "/.gemini/settings.json is not valid JSON, left untouched\n");

  // Reinstall removes and then installs. Codex's file survives the removal, so the install reports
  // merged rather than created.
  auto reinstalled = run("reinstall", "codex");
  EXPECT_EQ(reinstalled.out, "murkwall: agent-hooks codex " + kEm + " removed (reinstalling)\n"
                             "murkwall: agent-hooks codex " + kEm + " merged (" + h + "/.codex/hooks.json)\n");

  // A removal without a list prints a line for each agent, including not-found and invalid-json
  // outcomes, all on standard output with status 0.
  auto removed = run("remove", std::nullopt);
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out,
            "murkwall: agent-hooks claude / cld / cursor-agent " + kEm + " removed (" + h + "/.claude/settings.json)\n"
            "murkwall: agent-hooks codex " + kEm + " removed (" + h + "/.codex/hooks.json)\n"
            "murkwall: agent-hooks grok " + kEm + " not-found (" + h + "/.grok/hooks/murkwall.json)\n"
            "murkwall: agent-hooks gemini " + kEm + " invalid-json (" + h + "/.gemini/settings.json)\n");

  const std::string table = render_status_table(agent_hooks_status(home, root));
  // With no action, the command prints the status table.
  EXPECT_EQ(run(std::nullopt, std::nullopt).out, table);
  EXPECT_EQ(run(std::nullopt, std::nullopt).status, 0);
  EXPECT_EQ(run("status", std::nullopt).status, 0);
  // An unrecognised action word also prints the table, but exits with status 2.
  auto bogus = run("--agent", "claude");
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.out, table);
}

TEST(AgentHooksList, SplitsTrimsAndDropsEmptyPieces) {
  // Pieces are trimmed and empty ones dropped; an empty string gives an empty list.
  EXPECT_EQ(split_agent_list("claude, ,codex "), (std::vector<std::string>{"claude", "codex"}));
  EXPECT_EQ(split_agent_list(""), std::vector<std::string>{});
  // find_agent knows only agent ids, so a detection name such as cld is not found.
  EXPECT_EQ(find_agent("cld"), nullptr);
  ASSERT_NE(find_agent("grok"), nullptr);
  // settings_file is relative to the home directory.
  EXPECT_EQ(find_agent("grok")->settings_file, ".grok/hooks/murkwall.json");
}

TEST_F(AgentHooksTest, AFailedInstallOrRemovalIsReportedAndFailsTheCommand) {
  // A file where the settings directory should be: install cannot create it.
  tmp.write("home/.codex", "");
  std::ostringstream out, err;
  // One failure makes the whole command exit 1, even though claude's install succeeded and is
  // still printed.
  EXPECT_EQ(run_agent_hooks_command("install", "claude,codex", home, root, out, err), 1);
  EXPECT_NE(out.str().find("claude / cld / cursor-agent " + kEm + " created"), std::string::npos) << out.str();
  // The failure line goes to the error stream and begins with the agent's prefix and "failed: ".
  EXPECT_EQ(err.str().rfind("murkwall: agent-hooks codex " + kEm + " failed: ", 0), 0u) << err.str();
  EXPECT_NE(err.str().find(".codex"), std::string::npos) << err.str();

  // A settings file that is not text: removal fails the same way, and is not rewritten.
  tmp.write("home/.claude/settings.json", "{\"a\": \"\xff\"}");
  std::ostringstream out2, err2;
  // Removal fails with status 1 and prints nothing on standard output.
  EXPECT_EQ(run_agent_hooks_command("remove", "claude", home, root, out2, err2), 1);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str().rfind("murkwall: agent-hooks claude / cld / cursor-agent " + kEm + " failed: ", 0), 0u)
      << err2.str();
  // The file keeps its exact bytes after the failed removal.
  EXPECT_EQ(read(home / ".claude/settings.json"), "{\"a\": \"\xff\"}");
}
