// bench_scan <config.toml> scan|verify: a small driver over the core library for the scan benchmark.
// "scan" times the scan stage alone (file set of the whole tree, then the regex rules); "verify" also
// checks the scan's result against matching every rule on every line alone and prints IDENTICAL or
// DIFFERENT (exit 1). (bench_packs prints the same rules in ripgrep's syntax.)
#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/violation.hpp"
#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "scan/regex_scan.hpp"
#include "util/environment.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

using namespace murkwall;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  auto cfg = config::load_config(argv[1], util::discover_engine_root());
  if (!cfg) {
    std::cerr << cfg.error() << "\n";
    return 2;
  }
  const std::string what = argv[2];
  const enumerate::GateMode full{enumerate::GateModeKind::Full, {}};
  const auto files = enumerate::build_file_set(full, *cfg);
  const auto found = scan::scan_regex_rules(cfg->patterns, files, full, cfg->repo_root);
  std::cerr << "bench_scan: " << cfg->patterns.size() << " rules, " << files.size() << " files, " << found.size()
            << " violations\n";
  if (what != "verify") return 0;
  // Plain reading: every rule on every line of every file, files in path order.
  std::vector<finding::Violation> want;
  std::set<std::string> sorted(files.begin(), files.end());
  for (const auto& p : cfg->patterns) {
    auto re = regex_engine::compile_rule_pattern(p.pattern, p.flags);
    if (!re) continue;
    size_t hit_files = 0;
    std::vector<finding::Violation> hits;
    for (const auto& f : sorted) {
      if (!p.scan_test_files && enumerate::is_test_file(f)) continue;
      if (!regex_engine::globs_admit_path(f, p.include_globs, p.exclude_globs)) continue;
      auto text = util::read_file(cfg->repo_root / f);
      if (!text || !util::is_valid_utf8(*text)) continue;
      const auto lines = util::split(*text, '\n');
      bool any = false;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!(*re)->search(lines[i])) continue;
        finding::Violation v;
        v.rule_id = p.id;
        v.file = f;
        v.line = static_cast<uint32_t>(i + 1);
        v.line_text = lines[i];
        hits.push_back(v);
        any = true;
      }
      hit_files += any;
    }
    if (hit_files >= std::max<uint32_t>(p.min_files, 1)) want.insert(want.end(), hits.begin(), hits.end());
  }
  bool same = want.size() == found.size();
  for (size_t i = 0; same && i < want.size(); ++i) {
    same = want[i].rule_id == found[i].rule_id && want[i].file == found[i].file && want[i].line == found[i].line &&
           want[i].line_text == found[i].line_text;
  }
  std::cout << (same ? "IDENTICAL" : "DIFFERENT") << " (" << found.size() << " scan, " << want.size()
            << " per-line)\n";
  return same ? 0 : 1;
}
