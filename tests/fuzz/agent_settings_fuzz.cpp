// Agent settings files: any existing content is merged into and pruned without a
// crash; content that is left alone stays byte for byte, and a written file is valid JSON on
// which a repeated install changes nothing.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "install/agent_hooks.hpp"
#include "util/fs.hpp"

namespace fs = std::filesystem;
using namespace murkwall::install;

namespace {

std::string slurp(const fs::path& path) {
  auto text = murkwall::util::read_file(path);
  return text ? *text : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = murkwall::fuzz::as_text(data, size);
  const fs::path home = murkwall::fuzz::scratch_dir() / "home";
  const fs::path engine = "/opt/murkwall";
  fs::remove_all(home);
  for (const AgentSpec& agent : agent_table()) murkwall::fuzz::put_file(home / agent.settings_file, text);

  const std::vector<std::string> all{"claude", "codex", "grok", "gemini"};
  for (const AgentResult& result : install_agent_hooks(home, engine, all)) {
    const std::string after = slurp(result.settings_path);
    if (result.status == AgentStatus::InvalidJson || result.status == AgentStatus::AlreadyPresent) {
      if (after != text) std::abort();  // a file we did not change was touched
      continue;
    }
    if (!nlohmann::json::accept(after)) std::abort();
    for (const AgentResult& again : install_agent_hooks(home, engine, std::vector<std::string>{result.id})) {
      if (again.status != AgentStatus::AlreadyPresent || slurp(again.settings_path) != after) std::abort();
    }
  }
  // The status table is left out: it probes for every agent with `which`, and a child process per
  // probe (forked from a sanitizer-sized address space) would slow each iteration a hundredfold.
  (void)remove_agent_hooks(home, engine, std::nullopt);
  return 0;
}
