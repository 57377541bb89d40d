#pragma once
// The rules of one scan, compiled once, with the literal prefilter that narrows their work.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "regex_engine/pattern.hpp"
#include "rules/pattern.hpp"
#include "scan/literal_search.hpp"
#include "scan/required_literals.hpp"

namespace murkwall::scan {

/// Compiled rules in list order. Immutable after construction, so threads may share it.
class RuleSet {
 public:
  /// Takes every rule of `rules` for which `select` answers true. A rule's pattern and globs are
  /// compiled on first need (see `regex` and `admits`), so a rule that no line of the run could
  /// match costs nothing beyond the literal search; a pattern that does not compile never matches.
  /// `execution` says how the patterns and globs search: a run over a few kilobytes is done before
  /// JIT compilation would have paid for itself.
  RuleSet(const std::vector<rules::Pattern>& rules, const std::function<bool(const rules::Pattern&)>& select,
          regex_engine::Execution execution = regex_engine::Execution::Jit);

  size_t size() const { return compiled_.size(); }
  const rules::Pattern& pattern(size_t rule) const { return *compiled_[rule].pattern; }
  /// The rule's compiled pattern, compiled by the first call (safe from several threads).
  const regex_engine::Regex& regex(size_t rule) const;

  /// What a line must contain before `rule` can match in it.
  const LiteralRequirement& requirement(size_t rule) const { return compiled_[rule].requirement; }

  /// Whether `rule` scans the file at `path`: test files only with `scanTestFiles`, then the
  /// include and exclude globs (compiled by the first call that needs them; thread-safe).
  bool admits(size_t rule, std::string_view path) const;

  /// A literal automaton and, per needle, the rules that a hit of it makes candidates.
  struct Prefilter {
    const LiteralSearcher* searcher = nullptr;
    std::vector<uint32_t> needle_begin;
    std::vector<uint32_t> needle_rules;
    std::pair<const uint32_t*, const uint32_t*> rules_of(uint32_t needle) const {
      return {needle_rules.data() + needle_begin[needle], needle_rules.data() + needle_begin[needle + 1]};
    }
  };

  /// The automata over the literals of the rules with a `Literals` requirement; each such rule's
  /// literals are all in one of them. On a small run the built-in catalogue's literals are
  /// searched with the automaton the build made of them, and only other rules' literals need one
  /// built here.
  const std::vector<Prefilter>& prefilters() const { return prefilters_; }

 private:
  /// A pattern compiled on first need.
  struct LazyRegex {
    std::once_flag once;
    regex_engine::RegexPtr regex;
  };

  /// A rule's globs compiled on first need; null where a glob does not compile (it never matches).
  struct LazyGlobs {
    std::once_flag once;
    std::vector<regex_engine::RegexPtr> include;
    std::vector<regex_engine::RegexPtr> exclude;
  };

  struct Compiled {
    const rules::Pattern* pattern = nullptr;
    std::unique_ptr<LazyRegex> regex;
    LiteralRequirement requirement;
    std::unique_ptr<LazyGlobs> globs;  ///< null when the rule has no glob at all
  };

  void build_prefilters(LiteralSearcher::Layout layout);
  const LazyGlobs& globs(const Compiled& rule) const;

  regex_engine::Execution execution_;
  std::vector<Compiled> compiled_;
  std::unique_ptr<LiteralSearcher> own_searcher_;  ///< the automaton built for this rule set, if any
  std::vector<Prefilter> prefilters_;
};

}  // namespace murkwall::scan
