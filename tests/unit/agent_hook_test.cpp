/*
 * Unit tests for the agent hooks' entry points. The edit and commit hooks are fed inputs they
 * cannot use: each must return 0 and write nothing to the error stream. The dispatcher
 * run_hook_command is given an unknown hook kind: it must return an error result carrying the
 * usage message, not a block status.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "agent/hook.hpp"
#include "util/process.hpp"

using murkwall::agent::run_commit_hook;
using murkwall::agent::run_edit_hook;

namespace {

// Home and engine root point at paths that do not exist, with the default search path, so no test
// here depends on the machine's setup.
const murkwall::util::Environment kEnv{"/nonexistent-home", "/nonexistent-engine",
                                       murkwall::util::default_search_path()};

}  // namespace

// Input a hook cannot use lets the agent go on: status 0 and nothing said, never a block.
TEST(AgentHook, UnusableInputFailsOpen) {
  // The inputs cover empty input, broken JSON, a non-object, a command of the wrong type, a
  // command that is not git, a cwd that does not exist, a file that does not exist and a file_path
  // given as an array.
  const char* inputs[] = {
      "",
      "{oops",
      "[]",
      R"({"tool_input": {"command": 42}})",
      R"({"tool_input": {"command": "ls -la"}, "cwd": "/"})",
      R"({"tool_input": {"command": "git commit -m x"}, "cwd": "/nonexistent/dir"})",
      R"({"tool_input": {"file_path": "/nonexistent/file.ts"}})",
      R"({"tool_input": {"file_path": ["a.ts"]}})",
  };
  for (const char* input : inputs) {
    std::ostringstream err;
    EXPECT_EQ(run_commit_hook(input, kEnv, err), 0) << input;
    EXPECT_EQ(run_edit_hook(input, kEnv, err), 0) << input;
    // The same stream is shared by both calls, so this checks that neither hook printed anything.
    EXPECT_EQ(err.str(), "") << input;
  }
}

TEST(AgentHook, UnknownKindIsAnErrorNotABlock) {
  std::ostringstream err;
  const auto result = murkwall::agent::run_hook_command({"murkwall", "hook", "teardown"}, kEnv, err);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "unknown hook \"teardown\" (edit, commit or session-start)");
}
