// bench_audit <config.toml> <days> [--json]: the audit report, as the `audit` command prints it,
// through the same function (run_audit); then the peak resident memory of this process alone on
// standard error as "bench-audit-driver VmHWM: <n> kB" (GNU time and the benchmark's timer report the
// largest of the audit and its git children).
#include <fstream>
#include <iostream>
#include <string>

#include "audit/run.hpp"
#include "config/config.hpp"
#include "util/environment.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto config = murkwall::config::load_config(argv[1], murkwall::util::discover_engine_root());
  if (!config) {
    std::cerr << config.error() << "\n";
    return 1;
  }
  const bool json = argc > 3 && std::string(argv[3]) == "--json";
  std::cout << murkwall::audit::run_audit(*config, static_cast<uint32_t>(std::stoul(argv[2])), json) << "\n";
  // The peak of this process alone: /usr/bin/time reports the largest of it and its git children.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) std::cerr << "bench-audit-driver " << line << "\n";
  }
  return 0;
}
