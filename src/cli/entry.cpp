#include "cli/entry.hpp"

#include <csignal>
#include <iostream>

#include "cli/dispatch.hpp"
#include "util/environment.hpp"

namespace murkwall::cli {

int run_entry(int argc, char** argv) {
  // A closed pipe (a pager quit early, a hook runner gone) must become a write error, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  Args args(argv, argv + argc);
  if (args.empty()) args.emplace_back("murkwall");
  const DispatchResult result = dispatch(args, util::process_environment(), std::cout, std::cerr);
  std::cout.flush();
  if (const int* status = std::get_if<int>(&result)) return *status;
  print_error(std::cerr, std::get<std::string>(result));
  return 1;
}

}  // namespace murkwall::cli
