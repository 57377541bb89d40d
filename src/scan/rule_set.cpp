#include "scan/rule_set.hpp"

#include <algorithm>

#include "enumerate/file_set.hpp"
#include "regex_engine/glob.hpp"
#include "util/strings.hpp"

namespace murkwall::scan {
namespace {

// Bounds the automaton (states times byte classes) for very large project packs; rules past the
// budget simply run on every line.
constexpr size_t kNeedleBudgetBytes = 16 * 1024;

bool has_caseless_flag(std::string_view flags) { return flags.find('i') != std::string_view::npos; }

// Compiled as glob_matches_any compiles them, so that testing them here answers the same.
std::vector<regex_engine::RegexPtr> compile_globs(const std::optional<std::vector<std::string>>& globs,
                                                  regex_engine::Execution execution) {
  std::vector<regex_engine::RegexPtr> out;
  if (!globs) return out;
  regex_engine::RegexOptions options;
  options.execution = execution;
  for (const std::string& glob : *globs) {
    auto regex = regex_engine::Regex::compile(regex_engine::glob_to_regex(glob), options);
    out.push_back(regex ? *regex : nullptr);
  }
  return out;
}

// The built-in catalogue's patterns were analysed when the program was built; others are analysed here.
LiteralRequirement requirement_of(const rules::Pattern& rule) {
  const std::string text = regex_engine::translate_rule_pattern(rule.pattern, rule.flags);
  const bool caseless = has_caseless_flag(rule.flags);
  if (auto known = builtin_required_literals(text, caseless)) return std::move(*known);
  return required_literals(text, caseless);
}

bool has_globs(const rules::Pattern& rule) {
  return (rule.include_globs && !rule.include_globs->empty()) || (rule.exclude_globs && !rule.exclude_globs->empty());
}

// `path` must be valid UTF-8: an invalid one matches no glob, which the caller settles first.
bool any_glob_matches(const std::vector<regex_engine::RegexPtr>& globs, std::string_view path) {
  for (const auto& glob : globs) {
    if (glob && glob->search(path)) return true;
  }
  return false;
}

}  // namespace

RuleSet::RuleSet(const std::vector<rules::Pattern>& rules, const std::function<bool(const rules::Pattern&)>& select,
                 regex_engine::Execution execution)
    : execution_(execution),
      compiled_([&] {
        std::vector<Compiled> out;
        for (const rules::Pattern& rule : rules) {
          if (!select(rule)) continue;
          out.push_back({&rule, std::make_unique<LazyRegex>(), requirement_of(rule),
                         has_globs(rule) ? std::make_unique<LazyGlobs>() : nullptr});
        }
        return out;
      }()) {
  // A run small enough for the interpreter is also done before a dense automaton is built.
  build_prefilters(execution == regex_engine::Execution::Jit ? LiteralSearcher::Layout::Dense
                                                             : LiteralSearcher::Layout::Compact);
}

void RuleSet::build_prefilters(LiteralSearcher::Layout layout) {
  // The compact layout is the catalogue automaton's own, so a small run takes the catalogue's
  // literals from it; a large one builds one dense automaton over every literal.
  const bool use_catalogue = layout == LiteralSearcher::Layout::Compact;
  const CompactTables& catalogue = detail::catalogue_literals();
  struct Owner {
    std::string_view text;
    bool caseless;
    uint32_t rule;
  };
  std::vector<Owner> owners;
  std::vector<std::pair<uint32_t, uint32_t>> catalogue_owners;  // (needle, rule)
  size_t budget = kNeedleBudgetBytes;
  for (uint32_t r = 0; r < compiled_.size(); ++r) {
    LiteralRequirement& req = compiled_[r].requirement;
    if (req.kind != LiteralRequirement::Kind::Literals) continue;
    size_t bytes = 0;
    for (const std::string& text : req.literals) bytes += text.size();
    if (bytes > budget) {
      req = LiteralRequirement{};
      continue;
    }
    budget -= bytes;
    if (use_catalogue && !req.catalogue_needles.empty()) {
      for (const uint32_t needle : req.catalogue_needles) catalogue_owners.emplace_back(needle, r);
      continue;
    }
    for (const std::string& text : req.literals) owners.push_back({text, req.caseless, r});
  }
  if (!catalogue_owners.empty()) {
    static const LiteralSearcher catalogue_searcher(catalogue);
    Prefilter& p = prefilters_.emplace_back();
    p.searcher = &catalogue_searcher;
    std::stable_sort(catalogue_owners.begin(), catalogue_owners.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    p.needle_begin.assign(catalogue.needles.size() + 1, 0);
    for (const auto& [needle, rule] : catalogue_owners) {
      ++p.needle_begin[needle + 1];
      p.needle_rules.push_back(rule);
    }
    for (size_t n = 1; n < p.needle_begin.size(); ++n) p.needle_begin[n] += p.needle_begin[n - 1];
  }
  if (owners.empty()) return;
  // The same literal in several rules becomes one needle that names all of them: the (literal,
  // rule) pairs sorted by literal, then taken in runs.
  const auto key = [](const Owner& o) { return std::pair(o.text, o.caseless); };
  std::stable_sort(owners.begin(), owners.end(), [&](const Owner& a, const Owner& b) { return key(a) < key(b); });
  Prefilter& p = prefilters_.emplace_back();
  std::vector<Needle> needles;
  p.needle_rules.reserve(owners.size());
  p.needle_begin.push_back(0);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (i != 0 && key(owners[i]) != key(owners[i - 1])) {
      p.needle_begin.push_back(static_cast<uint32_t>(p.needle_rules.size()));
    }
    if (i == 0 || key(owners[i]) != key(owners[i - 1])) needles.push_back({std::string(owners[i].text), owners[i].caseless});
    p.needle_rules.push_back(owners[i].rule);
  }
  p.needle_begin.push_back(static_cast<uint32_t>(p.needle_rules.size()));
  own_searcher_ = std::make_unique<LiteralSearcher>(std::move(needles), layout);
  p.searcher = own_searcher_.get();
}

const regex_engine::Regex& RuleSet::regex(size_t rule) const {
  LazyRegex& lazy = *compiled_[rule].regex;
  std::call_once(lazy.once, [&] {
    const rules::Pattern& pattern = *compiled_[rule].pattern;
    auto compiled = regex_engine::compile_rule_pattern(pattern.pattern, pattern.flags, execution_);
    if (compiled) {
      lazy.regex = *compiled;
      return;
    }
    // Configuration loading test-compiles every pattern, so this is reached only by patterns that
    // never went through it; like a rule left out, such a rule finds nothing.
    static const regex_engine::RegexPtr never = *regex_engine::Regex::compile("(*FAIL)");
    lazy.regex = never;
  });
  return *lazy.regex;
}

const RuleSet::LazyGlobs& RuleSet::globs(const Compiled& rule) const {
  LazyGlobs& lazy = *rule.globs;
  std::call_once(lazy.once, [&] {
    lazy.include = compile_globs(rule.pattern->include_globs, execution_);
    lazy.exclude = compile_globs(rule.pattern->exclude_globs, execution_);
  });
  return lazy;
}

bool RuleSet::admits(size_t rule, std::string_view path) const {
  const Compiled& c = compiled_[rule];
  if (!c.pattern->scan_test_files && enumerate::is_test_file(path)) return false;
  if (!c.globs) return true;
  const LazyGlobs& g = globs(c);
  // A path that is not valid UTF-8 matches no glob at all.
  const bool valid = util::is_valid_utf8(path);
  // A present but empty include list includes everything, like an absent one.
  if (!g.include.empty() && (!valid || !any_glob_matches(g.include, path))) return false;
  return !valid || !any_glob_matches(g.exclude, path);
}

}  // namespace murkwall::scan
