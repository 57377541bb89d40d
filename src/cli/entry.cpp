#include "cli/entry.hpp"

#include <csignal>
#include <iostream>

namespace murkwall::cli {

int run_command_line(const Args& args, const util::Environment& env, std::ostream& out, std::ostream& err) {
  const util::Result<int> result = dispatch(args, env, out, err);
  out.flush();
  if (result) return *result;
  print_error(err, result.error());
  return 1;
}

int run_entry(int argc, char** argv) {
  // A closed pipe (a pager quit early, a hook runner gone) must become a write error, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  Args args(argv, argv + argc);
  if (args.empty()) args.emplace_back("murkwall");
  return run_command_line(args, util::process_environment(), std::cout, std::cerr);
}

}  // namespace murkwall::cli
