#include "scan/regex_scan.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "finding/snippet.hpp"
#include "scan/file_scanner.hpp"
#include "scan/rule_set.hpp"
#include "util/parallel_map.hpp"
#include "util/strings.hpp"

namespace murkwall::scan {
namespace {

constexpr size_t kMaxWorkers = 4;
constexpr size_t kFilesPerWorker = 16;
constexpr uintmax_t kInterpretedBytes = 64 * 1024;

/// One hit of one rule in one file.
struct Hit {
  uint32_t line = 0;  ///< 1-based
  std::string text;
};

/// The hits of one rule, file by file in scan order.
struct RuleHits {
  struct FileHits {
    size_t file = 0;  ///< index into the file set
    std::vector<Hit> hits;
  };
  std::vector<FileHits> files;
};

finding::Violation make_violation(const rules::Pattern& rule, const regex_engine::Regex& regex,
                                  const std::string& file, Hit hit) {
  finding::Violation v;
  v.rule_id = rule.id;
  v.severity = rule.severity;
  v.category = rule.category;
  v.file = file;
  v.snippet = finding::line_snippet(hit.text);
  // A long line (a minified bundle) is cut before its match: search it once more, for the
  // excerpt the report shows instead. Only hits on such lines pay for it.
  if (v.snippet.size() < util::trim(hit.text).size()) {
    if (const auto match = regex.search(hit.text)) v.excerpt = finding::match_excerpt(hit.text, match->begin, match->end);
  }
  v.line_text = std::move(hit.text);
  v.resolution = rule.resolution;
  v.engine = "regex";
  v.line = hit.line;
  return v;
}

// JIT compilation of a pattern costs as much as interpreting it over tens of kilobytes, and with
// the literal prefilter most rules search few lines or none: an edited file or a small commit is
// done before compiling would have paid off. Sizes are summed only until the threshold is passed.
regex_engine::Execution execution_for(const enumerate::FileSet& files, const std::filesystem::path& repo_root,
                                      const std::vector<enumerate::Blob>* contents) {
  uintmax_t total = 0;
  for (size_t f = 0; f < files.size() && total <= kInterpretedBytes; ++f) {
    if (contents) {
      if ((*contents)[f]) total += (*contents)[f]->size();
      continue;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(repo_root / files[f], ec);
    if (!ec) total += size;
  }
  return total > kInterpretedBytes ? regex_engine::Execution::Jit : regex_engine::Execution::Interpreter;
}

/// A hit with its own copy of the line, as a worker hands it over; line 0 (no text) says instead
/// that the rule's search failed on the engine's limit somewhere in the file.
struct OwnedHit {
  uint32_t rule = 0;
  uint32_t line = 0;
  std::string text;
};

// Files are independent, so they are shared out to a few workers, each with its own scanner and
// file buffer. The hits come back per file, in file-set order.
std::vector<std::vector<OwnedHit>> scan_files(const RuleSet& rule_set, const enumerate::FileSet& files,
                                              const std::vector<char>& repeated,
                                              const std::filesystem::path& repo_root,
                                              const std::vector<enumerate::Blob>* contents) {
  // A failure inside a job (out of memory) is kept and thrown again once every worker is done, as
  // it would have left a scan run on this thread alone; of several, the one of the earliest file.
  std::mutex failure_lock;
  std::exception_ptr failure;
  size_t failure_file = files.size();
  const auto work = [&](std::optional<FileScanner>& scanner, size_t f) -> std::vector<OwnedHit> {
    std::vector<OwnedHit> owned;
    if (repeated[f]) return owned;
    if (contents && !(*contents)[f]) return owned;  // nothing committed to read (a deletion, a link)
    try {
      if (!scanner) scanner.emplace(rule_set);
      const std::vector<LineHit>& hits =
          contents ? scanner->scan_content(*(*contents)[f], files[f]) : scanner->scan(repo_root / files[f], files[f]);
      for (const LineHit& hit : hits) owned.push_back({hit.rule, hit.line, std::string(hit.text)});
      for (const uint32_t rule : scanner->failed_rules()) owned.push_back({rule, 0, {}});
    } catch (...) {
      const std::lock_guard<std::mutex> guard(failure_lock);
      if (f < failure_file) {
        failure = std::current_exception();
        failure_file = f;
      }
      owned.clear();
    }
    return owned;
  };
  // A commit's few files are not worth a thread; a whole repository is.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t workers = std::min({cores, kMaxWorkers, files.size() / kFilesPerWorker});
  auto per_file = util::map_limit_indexed(
      files.size(), workers, [] { return std::optional<FileScanner>(); }, work);
  if (failure) std::rethrow_exception(failure);
  // Every job guards itself, so the map has nothing left to fail on.
  if (!per_file) throw std::runtime_error(per_file.error());
  return std::move(*per_file);
}

}  // namespace

std::vector<finding::Violation> scan_regex_rules(const std::vector<rules::Pattern>& rules,
                                              const enumerate::FileSet& files, const enumerate::GateMode& mode,
                                              const std::filesystem::path& repo_root,
                                              const std::vector<enumerate::Blob>* contents,
                                              std::vector<std::string>* notices) {
  const bool file_mode = mode.kind == enumerate::GateModeKind::File;
  const RuleSet rule_set(
      rules, [&](const rules::Pattern& rule) { return !(file_mode && rule.min_files > 1); },
      execution_for(files, repo_root, contents));
  const size_t rule_count = rule_set.size();
  if (rule_count == 0 || files.empty()) return {};

  // A path listed twice would otherwise report its hits twice.
  std::vector<char> repeated(files.size(), 0);
  {
    std::unordered_set<std::string_view> seen;
    for (size_t f = 0; f < files.size(); ++f) repeated[f] = !seen.insert(files[f]).second;
  }
  std::vector<std::vector<OwnedHit>> per_file = scan_files(rule_set, files, repeated, repo_root, contents);

  // Merge in file-set order, so the result does not depend on which worker read which file.
  std::vector<RuleHits> table(rule_count);
  // Per rule, the first file (in file-set order) where its search hit the engine's limit.
  std::vector<std::optional<size_t>> limit_file(rule_count);
  for (size_t f = 0; f < files.size(); ++f) {
    for (OwnedHit& hit : per_file[f]) {
      if (hit.line == 0) {
        if (!limit_file[hit.rule]) limit_file[hit.rule] = f;
        continue;
      }
      auto& rule_files = table[hit.rule].files;
      if (rule_files.empty() || rule_files.back().file != f) rule_files.push_back({f, {}});
      rule_files.back().hits.push_back({hit.line, std::move(hit.text)});
    }
    per_file[f] = {};
  }
  // A rule that silently stopped matching is a rule that silently stopped gating: say so.
  if (notices) {
    for (size_t r = 0; r < rule_count; ++r) {
      if (limit_file[r]) notices->push_back(match_limit_notice(rule_set.pattern(r).id, files[*limit_file[r]]));
    }
  }

  std::vector<finding::Violation> out;
  for (size_t r = 0; r < rule_count; ++r) {
    auto& rule_files = table[r].files;
    const size_t threshold = std::max<uint32_t>(rule_set.pattern(r).min_files, 1);
    if (rule_files.size() < threshold) continue;
    std::stable_sort(rule_files.begin(), rule_files.end(),
                     [&](const auto& a, const auto& b) { return files[a.file] < files[b.file]; });
    for (auto& entry : rule_files) {
      for (Hit& hit : entry.hits) out.push_back(make_violation(rule_set.pattern(r), rule_set.regex(r), files[entry.file], std::move(hit)));
    }
  }
  return out;
}

std::string match_limit_notice(std::string_view rule_id, std::string_view file) {
  return "rule " + util::escape_controls(rule_id) + " hit the regex engine's match limit in " + util::quote_path(file) +
         " \u2014 those lines count as no match; simplify the pattern";
}

}  // namespace murkwall::scan
