// bench_packs names | patterns <config.toml>: what the benchmark needs to know of the rule catalogue,
// read from the core library so that the benchmark never keeps its own copy of it.
//   names              every built-in pack, one a line as "<kind> <name>" with kind "baseline",
//                      "stack" or "ux" (a UX sub-module), in the catalogue's order;
//   patterns <config>  the configuration's resolved regex rules in ripgrep's PCRE2 syntax, one a line
//                      (for `rg -P -f`).
#include <iostream>
#include <string>

#include "config/config.hpp"
#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "util/environment.hpp"

using namespace murkwall;

namespace {

// The text compile_rule_pattern hands to PCRE2, with the flags as an inline group.
std::string rg_pattern(const rules::Pattern& p) {
  const std::string t = regex_engine::translate_rule_pattern(p.pattern, p.flags);
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\' && i + 1 < t.size()) {
      // ripgrep's PCRE2 mode does not take the dialect's \u{X}; \x{X} is the same code point.
      out += (t[i + 1] == 'u' && i + 2 < t.size() && t[i + 2] == '{') ? std::string("\\x") : t.substr(i, 2);
      ++i;
    } else {
      out += t[i];
    }
  }
  std::string flags;
  for (char f : std::string("ims")) {
    if (p.flags.find(f) != std::string::npos) flags += f;
  }
  return flags.empty() ? out : "(?" + flags + ":" + out + ")";
}

int usage() {
  std::cerr << "usage: bench_packs names | patterns <config.toml>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string what = argv[1];
  if (what == "names" && argc == 2) {
    for (const auto& name : rules::builtin_baseline_pack_names()) std::cout << "baseline " << name << "\n";
    for (const auto& name : rules::builtin_stack_pack_names()) std::cout << "stack " << name << "\n";
    for (const auto& name : rules::builtin_ux_module_names()) std::cout << "ux " << name << "\n";
    return 0;
  }
  if (what == "patterns" && argc == 3) {
    auto cfg = config::load_config(argv[2], util::discover_engine_root());
    if (!cfg) {
      std::cerr << cfg.error() << "\n";
      return 1;
    }
    for (const auto& p : cfg->patterns) std::cout << rg_pattern(p) << "\n";
    return 0;
  }
  return usage();
}
