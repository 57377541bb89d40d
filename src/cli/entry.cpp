#include "cli/entry.hpp"

#include <csignal>
#include <iostream>

namespace murkwall::cli {

int run_entry(int, char**) {
  std::signal(SIGPIPE, SIG_IGN);
  std::cout << "murkwall-cli 0.1.0\n";
  return 0;
}

}  // namespace murkwall::cli
