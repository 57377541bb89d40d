// Hook files and hook-manager configurations (lefthook.yml, .pre-commit-config.yaml, simple-git-hooks'
// JSON in package.json or a file of its own), read as text from the user's repository: placing the
// gate never crashes, and placing it again into the result changes nothing. An edited YAML
// configuration still holds every line of the user's text; an edited JSON one is still JSON.
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "install/hook_managers.hpp"
#include "install/hooks.hpp"
#include "util/strings.hpp"

using namespace murkwall::install;

namespace {

/// Whether every line of `text` outside murkwall's blocks is a line of `edited`, in order.
bool keeps_lines(const std::string& text, const std::string& edited) {
  const std::vector<std::string> before = murkwall::util::split(strip_hook_blocks(text), '\n');
  const std::vector<std::string> after = murkwall::util::split(edited, '\n');
  size_t at = 0;
  for (const std::string& line : before) {
    if (line.empty()) continue;
    while (at < after.size() && after[at] != line) ++at;
    if (at == after.size()) return false;
    ++at;
  }
  return true;
}

void check_config(const std::string& text, murkwall::util::Result<std::string> (*edit)(const std::string&)) {
  auto once = edit(text);
  if (!once) return;
  if (!keeps_lines(text, *once)) std::abort();
  auto twice = edit(*once);
  if (!twice || *twice != *once) std::abort();
}

murkwall::util::Result<std::string> lefthook(const std::string& text) {
  return lefthook_config_with_gate(text, kGatedHooks);
}

void check_json_config(const std::string& text, bool in_package_json) {
  auto once = simple_git_hooks_config_with_gate(text, in_package_json, kGatedHooks);
  if (!once) return;
  if (!nlohmann::json::accept(*once)) std::abort();
  auto twice = simple_git_hooks_config_with_gate(*once, in_package_json, kGatedHooks);
  if (!twice || *twice != *once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(murkwall::fuzz::as_text(data, size));
  const std::string hook = compute_hook_text(text);
  if (compute_hook_text(hook) != hook) std::abort();
  check_config(text, lefthook);
  check_config(text, precommit_config_with_gate);
  check_json_config(text, true);
  check_json_config(text, false);
  return 0;
}
