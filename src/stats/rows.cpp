#include "stats/rows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::stats {

namespace {

using nlohmann::json;

/// Reads one log line into a Row as the parser walks it, keeping nothing but the members a Row has.
/// Strict as the program's other JSON readers: a key twice in one object (at any depth) and trailing
/// content refuse the line. Any reason for the line not to be a Row stops the walk at once.
class RowReader {
 public:
  explicit RowReader(Row& row) : row_(row) {}

  bool null() { return value(Kind::Null); }
  bool boolean(bool) { return value(Kind::Other); }
  bool number_integer(json::number_integer_t) { return value(Kind::Other); }
  bool number_unsigned(json::number_unsigned_t n) {
    unsigned_ = n;
    return value(Kind::Unsigned);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return value(Kind::Other); }
  bool string(json::string_t& text) {
    text_ = &text;
    return value(Kind::String);
  }
  bool binary(json::binary_t&) { return value(Kind::Other); }

  bool start_object(size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return !keys_.empty() && open(); }  // a line that is an array is no Row
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    if (!keys_.back().insert(name).second) return false;  // repeated
    if (keys_.size() == 1) member_ = name;
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Kind { Null, Unsigned, String, Other };

  // An object or array: the line itself (an object), or a member's value (of the wrong type for
  // every member a Row reads), or deeper.
  bool open() {
    if (keys_.size() == 1 && !member(Kind::Other)) return false;
    keys_.emplace_back();
    return true;
  }
  bool close() {
    keys_.pop_back();
    return true;
  }

  // A scalar: at the top it is the whole line (not an object); as a top-level member it is read.
  bool value(Kind kind) {
    if (keys_.empty()) return false;
    if (keys_.size() > 1) return true;
    return member(kind);
  }

  bool member(Kind kind) {
    if (member_ == "kind") return !(kind == Kind::String && *text_ == "override");  // not stopped: no incident
    if (member_ == "line") {
      if (kind == Kind::Null) return true;
      // Negative, fractional or not a number at all: not a line number.
      if (kind != Kind::Unsigned || unsigned_ > std::numeric_limits<uint32_t>::max()) return false;
      row_.line = static_cast<uint32_t>(unsigned_);
      return true;
    }
    std::optional<std::string>* slot = text_member(member_);
    if (slot == nullptr || kind == Kind::Null) return true;
    if (kind != Kind::String) return false;
    *slot = std::move(*text_);
    return true;
  }

  std::optional<std::string>* text_member(const std::string& name) {
    if (name == "ts") return &row_.ts;
    if (name == "rule") return &row_.rule;
    if (name == "project") return &row_.project;
    if (name == "model") return &row_.model;
    if (name == "severity") return &row_.severity;
    if (name == "engine") return &row_.engine;
    if (name == "category") return &row_.category;
    if (name == "file") return &row_.file;
    return nullptr;
  }

  Row& row_;
  std::vector<std::unordered_set<std::string>> keys_;  // per open object (an array's stays empty)
  std::string member_;
  json::string_t* text_ = nullptr;
  json::number_unsigned_t unsigned_ = 0;
};

// Opens the log for reading without following a link; -1 with errno set otherwise.
int open_log(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO is never waited on; it is refused below as no regular file.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

// Hands each whole line of `fd` to `line`; false with the system's text on a read error.
util::Status for_each_line(int fd, uint64_t limit, const std::function<bool(std::string_view)>& line) {
  std::string carry;  // the start of a line whose end has not been read yet
  char buf[65536];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return util::make_error(util::errno_text(errno));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // The log may grow while it is read.
    if (total > limit) return util::make_error(util::over_limit_text(limit));
    std::string_view piece(buf, static_cast<size_t>(n));
    for (size_t eol = piece.find('\n'); eol != std::string_view::npos; eol = piece.find('\n')) {
      bool ok = true;
      if (carry.empty()) {
        ok = line(piece.substr(0, eol));
      } else {
        carry.append(piece.substr(0, eol));
        ok = line(carry);
        carry.clear();
      }
      if (!ok) return util::make_error("not UTF-8 text");
      piece.remove_prefix(eol + 1);
    }
    carry.append(piece);
  }
  if (!carry.empty() && !line(carry)) return util::make_error("not UTF-8 text");
  return util::ok_status();
}

}  // namespace

std::optional<Row> parse_stats_row(std::string_view line) {
  // A NUL byte would end the parser's input early and let whatever follows it pass.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  Row row;
  RowReader reader(row);
  if (!json::sax_parse(line.begin(), line.end(), &reader, json::input_format_t::json, true)) return std::nullopt;
  return row;
}

util::Status read_stats_log(const std::filesystem::path& path, const std::function<void(Row&&)>& visit) {
  const int fd = open_log(path);
  if (fd < 0) {
    if (errno == ENOENT) return util::ok_status();  // nothing recorded yet
    if (errno == ELOOP) return util::make_error("not a regular file (a symbolic link?)");
    return util::make_error(util::errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return util::make_error("not a regular file");
  }
  const uint64_t limit = util::max_file_bytes();
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return util::make_error(util::over_limit_text(limit));
  }
  util::Status read = for_each_line(fd, limit, [&](std::string_view raw) {
    // A line feed is never part of a UTF-8 sequence, so the log is UTF-8 text exactly when each
    // of its lines is.
    if (!util::is_valid_utf8(raw)) return false;
    const std::string_view line = util::trim(raw);
    if (line.empty()) return true;
    if (auto row = parse_stats_row(line)) visit(std::move(*row));
    return true;
  });
  ::close(fd);
  return read;
}

std::vector<Row> read_stats_rows(const std::filesystem::path& path) {
  std::vector<Row> rows;
  if (!read_stats_log(path, [&](Row&& row) { rows.push_back(std::move(row)); })) rows.clear();
  return rows;
}

}  // namespace murkwall::stats
