#include "scan/file_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <new>

#include "util/strings.hpp"

namespace murkwall::scan {
namespace {

constexpr uint32_t kNoLine = UINT32_MAX;
constexpr int8_t kNotAsked = -1;

bool any_high_byte(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

char* ReadBuffer::reserve(size_t capacity) {
  if (capacity > capacity_) {
    // Exactly what is asked: the caller knows the file's size, and the buffer lives on for later
    // files. Fresh bytes are left uninitialised; what was read so far is kept.
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity]);
    if (!bigger) return nullptr;
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  return data_.get();
}

bool read_regular_file(const std::filesystem::path& path, ReadBuffer& out) {
  out.set_size(0);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The first 8000 bytes decide whether the file is text at all: a binary file (a 2 GB image of
  // zeros, say) is never held whole.
  char* data = out.reserve(util::kBinaryProbeBytes);
  size_t size = 0;
  while (data != nullptr && size < util::kBinaryProbeBytes) {
    const ssize_t n = ::read(fd, data + size, util::kBinaryProbeBytes - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      out.set_size(0);
      return false;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  out.set_size(size);
  if (data == nullptr || util::looks_binary(out.view()) || size < util::kBinaryProbeBytes) {
    ::close(fd);
    return data != nullptr;
  }
  // The size is a hint: the file may change while it is read. One spare byte lets the read that
  // sees the end come back with 0 without first growing the buffer.
  size_t capacity = std::max(static_cast<size_t>(st.st_size), size) + 1;
  data = out.reserve(capacity);
  for (;;) {
    if (size == capacity) {
      // The file grew while being read.
      capacity *= 2;
      data = out.reserve(capacity);
    }
    if (data == nullptr) break;  // too large to hold: treated like an unreadable file
    const ssize_t n = ::read(fd, data + size, capacity - size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out.set_size(0);
      return false;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
    out.set_size(size);
  }
  ::close(fd);
  if (data == nullptr) {
    out.set_size(0);
    return false;
  }
  return true;
}

FileScanner::FileScanner(const RuleSet& rules)
    : rules_(rules), admitted_(rules.size(), kNotAsked), last_candidate_(rules.size()), candidates_(rules.size()) {}

std::string_view FileScanner::line(uint32_t index) const {
  const size_t begin = line_starts_[index];
  const size_t end = index + 1 < line_starts_.size() ? line_starts_[index + 1] - 1 : text_.size();
  return text_.substr(begin, end - begin);
}

void FileScanner::split_lines() {
  line_starts_.clear();
  line_starts_.push_back(0);
  const char* base = text_.data();
  const char* end = base + text_.size();
  for (const char* p = base; p < end;) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (nl == nullptr) break;
    p = static_cast<const char*>(nl) + 1;
    line_starts_.push_back(static_cast<size_t>(p - base));
  }
}

// One pass of the literal automaton marks, for each rule, the lines that hold one of its literals
// (whether the rule admits the file is asked later, and only of rules with such lines). Needles
// never contain a line feed, so a hit's line is the line of its last byte, and hits arrive in
// ascending order of that byte: a forward-moving cursor finds the lines.
// A rule's literals are all in one of the rule set's automata, so its lines still arrive in
// ascending order when there are several.
void FileScanner::collect_candidates() {
  const auto line_count = static_cast<uint32_t>(line_starts_.size());
  for (const RuleSet::Prefilter& prefilter : rules_.prefilters()) {
    uint32_t cursor = 0;
    prefilter.searcher->find_all(text_, search_scratch_, [&](uint32_t needle, size_t start) {
      const auto [first, last] = prefilter.rules_of(needle);
      if (first == last) return;  // a literal of the catalogue that no rule of this run needs
      while (cursor + 1 < line_count && line_starts_[cursor + 1] <= start) ++cursor;
      for (const uint32_t* r = first; r != last; ++r) {
        if (last_candidate_[*r] != cursor) {
          last_candidate_[*r] = cursor;
          candidates_[*r].push_back(cursor);
        }
      }
    });
  }
}

void FileScanner::match_rule(uint32_t rule) {
  const regex_engine::Regex& regex = rules_.regex(rule);
  bool failed = false;
  const auto try_line = [&](uint32_t index) {
    const std::string_view text = line(index);
    if (regex.search(text, 0, failed)) hits_.push_back({rule, index + 1, text});
  };
  const LiteralRequirement& req = rules_.requirement(rule);
  const auto line_count = static_cast<uint32_t>(line_starts_.size());
  switch (req.kind) {
    case LiteralRequirement::Kind::Literals:
      for (uint32_t index : candidates_[rule]) try_line(index);
      break;
    case LiteralRequirement::Kind::NonAscii:
      if (!nonascii_) break;
      for (uint32_t index = 0; index < line_count; ++index) {
        if (any_high_byte(line(index))) try_line(index);
      }
      break;
    case LiteralRequirement::Kind::None:
      for (uint32_t index = 0; index < line_count; ++index) try_line(index);
      break;
  }
  if (failed) failed_rules_.push_back(rule);
}

bool FileScanner::admitted(uint32_t rule) {
  if (admitted_[rule] == kNotAsked) admitted_[rule] = rules_.admits(rule, path_) ? 1 : 0;
  return admitted_[rule] == 1;
}

// Whether a rule admits the file is asked lazily: a rule's globs cost nothing in a file where its
// literals are absent. One admitting rule is enough to know that the file must be read.
bool FileScanner::admit_rules(std::string_view path) {
  hits_.clear();
  failed_rules_.clear();
  path_ = path;
  for (uint32_t r = 0; r < rules_.size(); ++r) {
    admitted_[r] = kNotAsked;
    last_candidate_[r] = kNoLine;
    candidates_[r].clear();
  }
  for (uint32_t r = 0; r < rules_.size(); ++r) {
    if (admitted(r)) return true;
  }
  return false;
}

void FileScanner::scan_text(std::string_view text) {
  // Binary files are left alone, as git leaves them out of a diff's text.
  if (util::looks_binary(text)) return;
  text_ = text;
  if (!util::is_valid_utf8(text_, nonascii_)) {
    // A stray byte (a Latin-1 licence header, say) must not hide the rest of the file: it is read
    // as U+FFFD and everything else is scanned as usual.
    decoded_ = util::utf8_lossy(text);
    text_ = decoded_;
    nonascii_ = true;
  }
  split_lines();
  collect_candidates();
  for (uint32_t r = 0; r < rules_.size(); ++r) {
    // A rule that cannot match any line of this file costs nothing more: no glob, no compilation.
    const LiteralRequirement::Kind kind = rules_.requirement(r).kind;
    if (kind == LiteralRequirement::Kind::Literals && candidates_[r].empty()) continue;
    if (kind == LiteralRequirement::Kind::NonAscii && !nonascii_) continue;
    if (admitted(r)) match_rule(r);
  }
}

const std::vector<LineHit>& FileScanner::scan(const std::filesystem::path& absolute, std::string_view path) {
  // No rule looks at this file: leave it unread.
  if (!admit_rules(path)) return hits_;
  if (!read_regular_file(absolute, buffer_)) return hits_;
  scan_text(buffer_.view());
  return hits_;
}

const std::vector<LineHit>& FileScanner::scan_content(std::string_view content, std::string_view path) {
  if (admit_rules(path)) scan_text(content);
  return hits_;
}

}  // namespace murkwall::scan
