#pragma once
// Runs a compiled rule set over the lines of one file at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scan/rule_set.hpp"

namespace murkwall::scan {

/// A byte buffer that keeps its storage between files and never clears it.
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  /// Room for at least `capacity` bytes (exactly that many when it must grow), the content kept;
  /// null when that much memory cannot be had.
  char* reserve(size_t capacity);
  void set_size(size_t size) { size_ = size; }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

/// Reads `path` whole into `out`. Only regular files are read: anything else, or a file that
/// cannot be opened or read, yields false. A binary file (a NUL byte among its first 8000 bytes)
/// is not read past them: `out` then holds just those bytes, which say it is binary.
bool read_regular_file(const std::filesystem::path& path, ReadBuffer& out);

/// One hit: the first match of a rule in a line. `text` points into the scanner's buffer and is
/// valid until the next `scan`.
struct LineHit {
  uint32_t rule = 0;
  uint32_t line = 0;  ///< 1-based
  std::string_view text;
};

/// Scratch space for scanning files one after another; one per thread.
class FileScanner {
 public:
  explicit FileScanner(const RuleSet& rules);

  /// Scans the file at `absolute`, listed in the file set as `path`, with every rule that admits
  /// `path`. Returns the hits ordered by rule, then line. A file that cannot be read, or that is
  /// binary (a NUL byte among its first 8000 bytes), gives no hits; bytes that are not valid UTF-8
  /// are read as U+FFFD.
  const std::vector<LineHit>& scan(const std::filesystem::path& absolute, std::string_view path);

  /// As `scan`, over `content` (the file as committed) instead of the file on disk.
  const std::vector<LineHit>& scan_content(std::string_view content, std::string_view path);

  /// The rules whose search ended on a matching error (the match limit) in the last file
  /// scanned, ascending; such a line counts as no match.
  const std::vector<uint32_t>& failed_rules() const { return failed_rules_; }

 private:
  bool admit_rules(std::string_view path);
  bool admitted(uint32_t rule);
  void scan_text(std::string_view text);
  std::string_view line(uint32_t index) const;
  void split_lines();
  void collect_candidates();
  void match_rule(uint32_t rule);

  const RuleSet& rules_;
  ReadBuffer buffer_;
  std::string decoded_;    ///< a file's text with invalid UTF-8 replaced, when it needs that
  std::string_view text_;  ///< the current file's content, inside buffer_, decoded_ or the caller's
  bool nonascii_ = false;
  std::vector<size_t> line_starts_;
  LiteralSearcher::Scratch search_scratch_;
  std::string_view path_;         ///< the current file's path in the file set
  std::vector<int8_t> admitted_;  ///< per rule: 1 admits the current file, 0 not, -1 not asked yet
  std::vector<uint32_t> last_candidate_;           ///< per rule: last line index made a candidate
  std::vector<std::vector<uint32_t>> candidates_;  ///< per rule: line indexes, ascending
  std::vector<LineHit> hits_;
  std::vector<uint32_t> failed_rules_;
};

}  // namespace murkwall::scan
