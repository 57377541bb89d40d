#include "util/json_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/json_errors.hpp"
#include "util/strings.hpp"

namespace murkwall::util {

using nlohmann::json;

namespace {

/// A forward-only reader of one file's bytes with a buffer of its own (reading at its own offset,
/// so several can walk the same descriptor), up to a fixed end.
class ByteReader {
 public:
  ByteReader(int fd, uint64_t end) : fd_(fd), end_(end), buf_(new char[kSize]) {}

  /// The current byte, or -1 at the end.
  int peek() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  void advance() {
    ++pos_;
    ++offset_;
  }
  uint64_t offset() const { return offset_; }
  /// The errno value of a failed read, or 0.
  int error() const { return error_; }

  /// The offset of the first `byte` from here on, or nothing; the reader ends there.
  std::optional<uint64_t> find(char byte) {
    while (peek() >= 0) {
      const void* at = std::memchr(buf_.get() + pos_, byte, len_ - pos_);
      if (at != nullptr) {
        const size_t skip = static_cast<size_t>(static_cast<const char*>(at) - (buf_.get() + pos_));
        pos_ += skip;
        offset_ += skip;
        return offset_;
      }
      offset_ += len_ - pos_;
      pos_ = len_;
    }
    return std::nullopt;
  }

 private:
  static constexpr size_t kSize = 64 * 1024;

  bool fill() {
    if (offset_ >= end_ || error_ != 0) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kSize, end_ - offset_));
    ssize_t n;
    do {
      n = ::pread(fd_, buf_.get(), want, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) error_ = errno;
    if (n <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  int fd_;
  uint64_t end_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  uint64_t offset_ = 0;
  int error_ = 0;
};

/// The parser's input: the bytes of a ByteReader as an input iterator.
class ByteIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  ByteIterator() = default;
  explicit ByteIterator(ByteReader& reader) : reader_(&reader) {}
  char operator*() const { return static_cast<char>(reader_->peek()); }
  ByteIterator& operator++() {
    reader_->advance();
    return *this;
  }
  ByteIterator operator++(int) {
    ByteIterator before = *this;
    reader_->advance();
    return before;
  }
  bool operator==(const ByteIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return reader_ == nullptr || reader_->peek() < 0; }
  ByteReader* reader_ = nullptr;
};

bool is_json_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_json_delimiter(int c) {
  return is_json_space(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

/// Walks the text's "atoms" (each "{", "[", string and bare scalar) one at a time, counting lines
/// and columns on the way. The parser reports its start_object, start_array, key and scalar events
/// in exactly this order, so the n-th event starts at the n-th atom.
class AtomCursor {
 public:
  AtomCursor(int fd, uint64_t end, bool bom) : bytes_(fd, end) {
    // The parser skips a leading byte order mark; it still counts in the first line's columns.
    if (bom) {
      for (int i = 0; i < 3; ++i) step();
    }
  }

  JsonPos next() {
    for (int c = bytes_.peek(); c >= 0; c = bytes_.peek()) {
      if (is_json_space(c) || c == '}' || c == ']' || c == ',' || c == ':') {
        step();
        continue;
      }
      last_ = JsonPos{line_, column_};
      step();
      if (c == '"') {
        for (int s = bytes_.peek(); s >= 0 && s != '"'; s = bytes_.peek()) {
          step();
          if (s == '\\' && bytes_.peek() >= 0) step();
        }
        if (bytes_.peek() >= 0) step();
      } else if (c != '{' && c != '[') {
        while (bytes_.peek() >= 0 && !is_json_delimiter(bytes_.peek())) step();
      }
      return last_;
    }
    return last_;  // past the end: the last atom, as a scan of the whole text would give
  }

 private:
  void step() {
    if (bytes_.peek() == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    bytes_.advance();
  }

  ByteReader bytes_;
  size_t line_ = 1;
  size_t column_ = 1;
  JsonPos last_{1, 1};
};

/// The line and column of byte `offset`, counted from the start of the file.
JsonPos position_of(int fd, uint64_t end, uint64_t offset) {
  ByteReader bytes(fd, std::min(end, offset));
  JsonPos pos{1, 1};
  uint64_t line_start = 0;
  while (auto nl = bytes.find('\n')) {
    ++pos.line;
    line_start = *nl + 1;
    bytes.advance();
  }
  pos.column = static_cast<size_t>(offset - line_start + 1);
  return pos;
}

std::string_view kind_text(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Boolean: return "a boolean";
    case JsonKind::Integer: return "an integer";
    case JsonKind::Float: return "a floating-point number";
    case JsonKind::String: return "a string";
    case JsonKind::Array: return "an array";
    case JsonKind::Object: return "an object";
  }
  return "nothing";
}

Error invalid_type(const JsonItem& item, std::string_view expected, std::string_view field) {
  const std::string part = field.empty() ? std::string() : fmt::format(" for field \"{}\"", field);
  return JsonEntry::error_at(item, fmt::format("invalid type{}: expected {}, found {}", part, expected, kind_text(item.kind)));
}

/// The names of one object's members, each kept once in blocks that never move, so that a large
/// object (a baseline's entries) costs little more than its names.
class KeySet {
 public:
  bool insert(std::string_view key) {
    if (keys_.contains(key)) return false;
    keys_.insert(store(key));
    return true;
  }

 private:
  std::string_view store(std::string_view key) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < key.size()) {
      next_block_ = std::min<size_t>(next_block_ * 2, 1 << 20);
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(next_block_, key.size()));
    }
    std::string& block = blocks_.back();
    const size_t at = block.size();
    block.append(key);
    return std::string_view(block.data() + at, key.size());
  }

  std::vector<std::string> blocks_;  // each reserved once (never under 16 bytes, so never inline)
  size_t next_block_ = 128;
  std::unordered_set<std::string_view> keys_;
};

/// SAX handler: checks keys, tracks where the "entries" list is and hands its elements over.
class EntriesReader {
 public:
  EntriesReader(AtomCursor& atoms, JsonKind container, const std::function<Status(JsonEntry&)>& visit)
      : atoms_(atoms), container_(container), visit_(visit) {}

  bool null() { return scalar(JsonItem{JsonKind::Null, atoms_.next(), {}, false, 0}); }
  bool boolean(bool) { return scalar(JsonItem{JsonKind::Boolean, atoms_.next(), {}, false, 0}); }
  bool number_integer(json::number_integer_t v) {
    return scalar(JsonItem{JsonKind::Integer, atoms_.next(), {}, v < 0, static_cast<uint64_t>(v)});
  }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(JsonItem{JsonKind::Integer, atoms_.next(), {}, false, v}); }
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar(JsonItem{JsonKind::Float, atoms_.next(), {}, false, 0});
  }
  bool string(json::string_t& s) { return scalar(JsonItem{JsonKind::String, atoms_.next(), std::move(s), false, 0}); }
  bool binary(json::binary_t&) { return scalar(JsonItem{JsonKind::Null, atoms_.next(), {}, false, 0}); }

  bool start_object(size_t) { return open(JsonItem{JsonKind::Object, atoms_.next(), {}, false, 0}); }
  bool start_array(size_t) { return open(JsonItem{JsonKind::Array, atoms_.next(), {}, false, 0}); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    const JsonPos pos = atoms_.next();
    if (!frames_.back().keys.insert(name)) {
      error_ = with_position(fmt::format("duplicate key \"{}\"", name), pos);
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(size_t bytes_read, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error_ = syntax_error_detail(ex.what());
    // The offending character is the last one the parser read.
    syntax_offset_ = bytes_read > 0 ? bytes_read - 1 : 0;
    return false;
  }

  const std::string& error() const { return error_; }
  const std::string& syntax_error() const { return syntax_error_; }
  uint64_t syntax_offset() const { return syntax_offset_; }
  JsonEntriesTop& top() { return top_; }

 private:
  enum class Role { Root, Entries, Entry, Other };
  struct Frame {
    Role role;
    KeySet keys;
  };

  // Where a value that starts now belongs.
  Role parent() const { return frames_.empty() ? Role::Other : frames_.back().role; }

  // Notes a value starting at the current place; returns the role a container there takes.
  Role place(JsonItem& item) {
    if (frames_.empty()) {
      top_.root_is_object = item.kind == JsonKind::Object;
      return top_.root_is_object ? Role::Root : Role::Other;
    }
    switch (parent()) {
      case Role::Root:
        if (key_ != "entries") return Role::Other;
        top_.entries = item.kind;
        return item.kind == container_ ? Role::Entries : Role::Other;
      case Role::Entries:
        entry_.key = container_ == JsonKind::Object ? key_ : std::string();
        entry_.members.clear();
        entry_.item = std::move(item);
        return Role::Entry;
      case Role::Entry:
        entry_.members.emplace_back(key_, std::move(item));
        return Role::Other;
      case Role::Other:
        break;
    }
    return Role::Other;
  }

  bool scalar(JsonItem item) {
    if (place(item) == Role::Entry) deliver();
    return true;
  }

  bool open(JsonItem item) {
    const JsonKind kind = item.kind;
    Role role = place(item);
    // An entry that is an array is handed over whole at once: its content is not read.
    if (role == Role::Entry && kind != JsonKind::Object) {
      deliver();
      role = Role::Other;
    }
    frames_.push_back(Frame{role, {}});
    return true;
  }

  bool close() {
    const Role role = frames_.back().role;
    frames_.pop_back();
    if (role == Role::Entry) deliver();
    return true;
  }

  void deliver() {
    if (top_.entry_error) return;
    if (Status visited = visit_(entry_); !visited) top_.entry_error = make_error(visited.error());
  }

  AtomCursor& atoms_;
  JsonKind container_;
  const std::function<Status(JsonEntry&)>& visit_;
  std::vector<Frame> frames_;
  std::string key_;  // the name of the member whose value comes next
  JsonEntry entry_;
  JsonEntriesTop top_;
  std::string error_;
  std::string syntax_error_;
  uint64_t syntax_offset_ = 0;
};

// The file's bytes, read through `fd` up to `end`: the first NUL byte, then the parse.
Result<JsonEntriesTop> read_entries(int fd, uint64_t end, JsonKind container,
                                    const std::function<Status(JsonEntry&)>& visit) {
  // The parser takes a NUL byte for the end of the text and would accept whatever follows it; a
  // NUL is never valid JSON, so the document is malformed there.
  ByteReader scan(fd, end);
  const std::optional<uint64_t> nul = scan.find('\0');
  if (scan.error() != 0) return make_error(errno_text(scan.error()));
  if (nul) {
    return make_error(with_position("syntax error while parsing value - unexpected NUL byte", position_of(fd, end, *nul)));
  }
  bool bom = false;
  {
    ByteReader head(fd, std::min<uint64_t>(end, 3));
    std::string first;
    while (head.peek() >= 0) {
      first.push_back(static_cast<char>(head.peek()));
      head.advance();
    }
    bom = first == "\xEF\xBB\xBF";
  }
  AtomCursor atoms(fd, end, bom);
  EntriesReader reader(atoms, container, visit);
  ByteReader input(fd, end);
  const bool ok = json::sax_parse(ByteIterator(input), ByteIterator(), &reader, json::input_format_t::json, true, false);
  if (input.error() != 0) return make_error(errno_text(input.error()));
  if (!reader.error().empty()) return make_error(reader.error());
  if (!ok) {
    const std::string detail = reader.syntax_error().empty() ? std::string("invalid JSON") : reader.syntax_error();
    return make_error(with_position(detail, position_of(fd, end, reader.syntax_offset())));
  }
  return std::move(reader.top());
}

}  // namespace

Error JsonEntry::error_at(const JsonItem& item, std::string_view message) { return make_error(with_position(message, item.pos)); }

Status JsonEntry::expect_object() const {
  if (item.kind != JsonKind::Object) return invalid_type(item, "an object", {});
  return ok_status();
}

const JsonItem* JsonEntry::find(std::string_view name) const {
  for (const auto& [member, value] : members) {
    if (member == name) return &value;
  }
  return nullptr;
}

Result<std::string> JsonEntry::required_string(std::string_view name) const {
  const JsonItem* member = find(name);
  if (member == nullptr) return error_at(item, fmt::format("missing field \"{}\"", name));
  if (member->kind != JsonKind::String) return invalid_type(*member, "a string", name);
  return member->text;
}

Result<std::optional<uint32_t>> JsonEntry::optional_u32(std::string_view name) const {
  const JsonItem* member = find(name);
  if (member == nullptr || member->kind == JsonKind::Null) return std::optional<uint32_t>();
  constexpr std::string_view expected = "an unsigned 32-bit integer";
  if (member->kind != JsonKind::Integer) return invalid_type(*member, expected, name);
  if (!member->negative && member->value <= std::numeric_limits<uint32_t>::max()) {
    return std::optional<uint32_t>(static_cast<uint32_t>(member->value));
  }
  const std::string shown = member->negative ? std::to_string(static_cast<int64_t>(member->value)) : std::to_string(member->value);
  return error_at(*member, fmt::format("invalid value for field \"{}\": expected {}, found {}", name, expected, shown));
}

Result<JsonEntriesTop> read_json_entries(const std::filesystem::path& path, uint64_t limit, JsonKind container,
                                         const std::function<Status(JsonEntry&)>& visit) {
  MURKWALL_TRY_ASSIGN(const OpenedFile file, open_regular_file(path, limit));
  // The size read at the start bounds the read: a file that grows meanwhile is cut there.
  auto read = read_entries(file.fd, file.size, container, visit);
  ::close(file.fd);
  return read;
}

}  // namespace murkwall::util
