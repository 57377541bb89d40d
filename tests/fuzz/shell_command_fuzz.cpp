// The shell-command reader of the agent commit hook: any text an agent sends as a shell command is
// lexed, parsed and searched for git steps without crashing or running away.
#include "agent/shell_command.hpp"
#include "agent/shell_syntax.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view command = murkwall::fuzz::as_text(data, size);
  const auto tree = murkwall::agent::parse_script(command, "/home/dev");
  (void)murkwall::agent::describe_tree(tree.root);
  const murkwall::agent::ShellContext context{"/work/app", "/home/dev"};
  (void)murkwall::agent::find_git_steps(command, context);
  return 0;
}
