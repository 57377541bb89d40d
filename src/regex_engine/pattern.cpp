#include "regex_engine/pattern.hpp"

#include <pcre2.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

namespace murkwall::regex_engine {

namespace {

constexpr uint32_t kMatchLimit = 1'000'000;
// Long minified lines need far more than PCRE2's default 32 KB JIT stack. The stack is reserved,
// not committed, so a generous maximum costs little.
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 16 * 1024 * 1024;

// PCRE2 applies the match limit afresh at every start position, so a pattern whose work at each
// position grows with the length of the line (`(?:a|ab)*(?:c|d)` over a long run of "a") stays
// under the limit everywhere and still takes time quadratic in the line. Rule patterns searched
// over long subjects therefore carry a callout at their start, reached once per start position,
// which ends a search that has run longer than its budget; like the match limit, that counts as no
// match. The budget grows with the subject, so that a search linear in it, however long, never
// comes near it even on a loaded machine: ordinary searches run at 100 MB/s and more, the budget
// allows 2 MB/s on top of a fixed quarter second. Only work that grows faster than the subject
// runs into it.
constexpr std::chrono::milliseconds kSearchBudgetBase{250};
constexpr std::chrono::nanoseconds kSearchBudgetPerByte{500};
// The clock is read only every so many start positions, which keeps cheap attempts cheap; one
// attempt is bounded by the match limit, so the budget is never overrun by more than a few of them.
constexpr uint32_t kCalloutsPerClockRead = 16;
constexpr uint32_t kBudgetCalloutNumber = 255;
// Subjects up to this size are searched without the callout (see Regex::Impl).
constexpr size_t kBudgetedSubjectBytes = 4096;

/// The time budget of one search, kept per thread and reset before every budgeted match.
struct SearchBudget {
  uint32_t callouts = 0;
  std::chrono::steady_clock::time_point deadline;

  void reset(size_t subject_bytes) {
    callouts = 0;
    deadline = std::chrono::steady_clock::now() + kSearchBudgetBase +
               kSearchBudgetPerByte * static_cast<int64_t>(subject_bytes);
  }
};

int budget_callout(pcre2_callout_block* block, void* data) {
  if (block->callout_number != kBudgetCalloutNumber) return 0;
  auto* budget = static_cast<SearchBudget*>(data);
  if (++budget->callouts % kCalloutsPerClockRead != 0) return 0;
  return std::chrono::steady_clock::now() > budget->deadline ? PCRE2_ERROR_NOMATCH : 0;
}

/// Per-thread matching state shared by every Regex: the match context (match limit, JIT stack) and
/// match data. Compiled patterns are read-only, so this is all a thread needs to match.
class ThreadScratch {
 public:
  ThreadScratch() {
    context_ = pcre2_match_context_create(nullptr);
    if (context_ != nullptr) {
      pcre2_set_match_limit(context_, kMatchLimit);
      pcre2_set_callout(context_, budget_callout, &budget_);
      jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
      if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
    // One ovector pair is enough for `search`: PCRE2 keeps group state internally and still fills
    // the overall match when the ovector is too small for the groups.
    single_ = pcre2_match_data_create(1, nullptr);
  }
  ~ThreadScratch() {
    pcre2_match_data_free(single_);
    pcre2_match_data_free(wide_);
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;

  // Without a context PCRE2 would run with its default, much higher, match limit.
  bool usable() const { return context_ != nullptr && single_ != nullptr; }
  pcre2_match_context* context() const { return context_; }
  SearchBudget& budget() { return budget_; }
  pcre2_match_data* single() const { return single_; }

  /// Match data with room for `pairs` ovector pairs, grown on demand.
  pcre2_match_data* wide(uint32_t pairs) {
    if (wide_ == nullptr || pcre2_get_ovector_count(wide_) < pairs) {
      pcre2_match_data_free(wide_);
      wide_ = pcre2_match_data_create(pairs, nullptr);
    }
    return wide_;
  }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
  pcre2_match_data* single_ = nullptr;
  pcre2_match_data* wide_ = nullptr;
  SearchBudget budget_;
};

ThreadScratch& scratch() {
  thread_local ThreadScratch instance;
  return instance;
}

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (length < 0) return fmt::format("regular expression error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string with_budget_callout(std::string_view pattern) {
  // Start-of-pattern settings such as "(*LIMIT_MATCH=10)" or "(*UCP)" are only valid at the very
  // start, so the callout goes after them. Every start position enters the first alternative first,
  // so one callout before it is reached at each of them whatever the alternation.
  size_t at = 0;
  while (pattern.substr(at, 2) == "(*") {
    const size_t close = pattern.find(')', at);
    if (close == std::string_view::npos) break;
    at = close + 1;
  }
  std::string out;
  out.reserve(pattern.size() + 8);
  out.append(pattern.substr(0, at));
  out += fmt::format("(?C{})", kBudgetCalloutNumber);
  out.append(pattern.substr(at));
  return out;
}

/// Compiles `text` with `options` and LF newlines; nothing (and PCRE2's code in `error_code`, 0
/// when out of memory) on failure.
pcre2_code* compile_code(std::string_view text, uint32_t options, int& error_code) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) return nullptr;
  // Set explicitly: a build default of CRLF or ANY would let "$" match before a kept "\r".
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  return code;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

/// One compiled form of a pattern.
struct Compiled {
  pcre2_code* code = nullptr;

  Compiled() = default;
  explicit Compiled(pcre2_code* c) : code(c) {}
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() { pcre2_code_free(code); }
};

struct Regex::Impl {
  Compiled plain;
  // Chosen once, before the first match: the interpreter and JIT count match-limit steps
  // differently, so a regex must not switch modes between subjects or results would depend on
  // which mode ran. JIT compilation costs far more than compiling, and most rules of a run never
  // reach a line that could match, so it waits for the first search.
  Execution execution = Execution::Jit;
  mutable std::once_flag jit_once;
  mutable bool jit = false;
  uint32_t capture_count = 0;
  // Rule patterns (`budget_source` set) also get a form with the budget callout, used for long
  // subjects only: on short ones the quadratic case cannot take long, and the callout costs every
  // start position a call. It is compiled on first need, since most runs never search a long line.
  std::optional<std::string> budget_source;
  uint32_t compile_options = 0;
  mutable std::once_flag budget_once;
  mutable std::unique_ptr<Compiled> budgeted;

  /// The budgeted form, or nothing when it cannot be had in the same mode as the plain one.
  const pcre2_code* budgeted_code() const {
    std::call_once(budget_once, [this] {
      int error_code = 0;
      const std::string text = with_budget_callout(*budget_source);
      auto form = std::make_unique<Compiled>(compile_code(text, compile_options, error_code));
      if (form->code == nullptr) return;
      if (jit && pcre2_jit_compile(form->code, PCRE2_JIT_COMPLETE) != 0) return;
      budgeted = std::move(form);
    });
    return budgeted ? budgeted->code : nullptr;
  }

  void ensure_jit() const {
    if (execution == Execution::Interpreter) return;
    std::call_once(jit_once, [this] { jit = pcre2_jit_compile(plain.code, PCRE2_JIT_COMPLETE) == 0; });
  }

  /// Runs one match into `data`; returns PCRE2's result code.
  int run(std::string_view subject, size_t start, uint32_t match_options, pcre2_match_data* data) const {
    ensure_jit();
    ThreadScratch& s = scratch();
    const pcre2_code* code = plain.code;
    if (budget_source && subject.size() - start > kBudgetedSubjectBytes) {
      if (const pcre2_code* timed = budgeted_code()) {
        code = timed;
        s.budget().reset(subject.size());
      }
    }
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc;
    if (jit && (match_options & PCRE2_NO_UTF_CHECK) != 0) {
      // The fast path: pcre2_jit_match skips the option and UTF checks that pcre2_match repeats.
      rc = pcre2_jit_match(code, bytes, subject.size(), start, match_options, data, s.context());
    } else {
      rc = pcre2_match(code, bytes, subject.size(), start, match_options, data, s.context());
    }
    // A JIT stack overflow says nothing about the subject: answer with the interpreter instead.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code, bytes, subject.size(), start, match_options | PCRE2_NO_JIT, data, s.context());
    }
    return rc;
  }

  std::optional<Match> first_match(std::string_view subject, size_t start, uint32_t options,
                                   bool* failed = nullptr) const {
    if (start > subject.size()) return std::nullopt;
    while (start < subject.size() && is_continuation_byte(subject[start])) ++start;
    ThreadScratch& s = scratch();
    if (!s.usable()) return std::nullopt;
    // rc == 0 means "matched, ovector too small for the groups": the overall match is still set.
    if (const int rc = run(subject, start, options, s.single()); rc < 0) {
      if (failed && rc != PCRE2_ERROR_NOMATCH) *failed = true;
      return std::nullopt;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(s.single());
    return Match{ovector[0], ovector[1]};
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::~Regex() = default;

std::optional<Match> Regex::search(std::string_view subject, size_t start) const {
  return impl_->first_match(subject, start, PCRE2_NO_UTF_CHECK);
}

std::optional<Match> Regex::search(std::string_view subject, size_t start, bool& failed) const {
  return impl_->first_match(subject, start, PCRE2_NO_UTF_CHECK, &failed);
}

std::optional<Match> Regex::search_checked(std::string_view subject, size_t start) const {
  return impl_->first_match(subject, start, 0);
}

std::optional<Captures> Regex::captures(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  while (start < subject.size() && is_continuation_byte(subject[start])) ++start;
  ThreadScratch& s = scratch();
  const uint32_t pairs = impl_->capture_count + 1;
  pcre2_match_data* data = s.usable() ? s.wide(pairs) : nullptr;
  if (data == nullptr) return std::nullopt;
  if (impl_->run(subject, start, PCRE2_NO_UTF_CHECK, data) < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Captures groups(pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    if (ovector[2 * i] != PCRE2_UNSET) groups[i] = Match{ovector[2 * i], ovector[2 * i + 1]};
  }
  return groups;
}

uint32_t Regex::capture_count() const { return impl_->capture_count; }


util::Result<RegexPtr> Regex::compile_with(std::string_view pattern, uint32_t extra_options, Execution execution,
                                            bool budgeted) {
  // "\C" could split a UTF-8 character, and we match without re-checking UTF-8 validity.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | extra_options;
  int error_code = 0;
  pcre2_code* code = compile_code(pattern, options, error_code);
  if (code == nullptr) return util::make_error(error_code == 0 ? "out of memory" : error_message(error_code));

  auto impl = std::make_unique<Impl>();
  impl->plain.code = code;
  impl->compile_options = options;
  impl->execution = execution;
  if (budgeted) impl->budget_source = std::string(pattern);
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &impl->capture_count);
  return RegexPtr(new Regex(std::move(impl)));
}

util::Result<RegexPtr> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t extra = 0;
  if (options.caseless) extra |= PCRE2_CASELESS;
  if (options.multiline) extra |= PCRE2_MULTILINE;
  if (options.dotall) extra |= PCRE2_DOTALL;
  return compile_with(pattern, extra, options.execution);
}

}  // namespace murkwall::regex_engine
