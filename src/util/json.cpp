/*
 * Parses JSON strictly and remembers where each value starts, so later reads can report errors by
 * line and column. Parsing first records every line start, refuses any NUL byte and lists the
 * offset of each atom; the SAX handler StrictBuilder then builds the tree, taking one atom per
 * event, and maps each value's address to its offset. Array elements get their offsets only when
 * the array closes, because elements move while it grows. JsonDocument answers position queries
 * from that map, and JsonObject layers required and optional member reads on the document's typed
 * getters, so every failure carries a position.
 */
#include "util/json.hpp"
#include "util/json_errors.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/strings.hpp"

namespace murkwall::util {

using nlohmann::json;

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_json_delimiter(char c) {
  return is_json_space(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

/// Byte offsets where the text's "atoms" start, in text order: each "{", "[", string (key or value)
/// and bare scalar. The parser reports start_object, start_array, key and scalar events in exactly
/// this order, so the n-th event belongs to the n-th atom for as long as the text is valid; past the
/// first syntax error the offsets are meaningless but the scan still ends.
std::vector<size_t> scan_atoms(std::string_view text, size_t start) {
  std::vector<size_t> atoms;
  size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (is_json_space(c) || c == '}' || c == ']' || c == ',' || c == ':') {
      ++i;
    } else if (c == '{' || c == '[') {
      atoms.push_back(i++);
    } else if (c == '"') {
      atoms.push_back(i++);
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      ++i;
    } else {
      atoms.push_back(i);
      while (i < text.size() && !is_json_delimiter(text[i])) ++i;
    }
  }
  return atoms;
}

std::vector<size_t> scan_line_starts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

JsonPos position_at(const std::vector<size_t>& line_starts, size_t offset) {
  const auto next = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  const size_t line = static_cast<size_t>(next - line_starts.begin());
  return JsonPos{line, offset - line_starts[line - 1] + 1};
}


/// SAX handler that builds the value tree, refuses repeated keys and records where each value starts.
class StrictBuilder {
 public:
  // `atoms` must come from the same text the parser reads. The builder fills `root` and `offsets`
  // in place, and both belong to the document being built.
  StrictBuilder(json& root, const std::vector<size_t>& atoms, std::unordered_map<const json*, size_t>& offsets)
      : root_(root), atoms_(atoms), offsets_(offsets) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return put(value) != nullptr; }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }

  bool start_object(size_t) { return open(json::object()); }
  bool start_array(size_t) { return open(json::array()); }

  // A key uses up its own atom so that later values stay aligned with theirs. The slot is taken
  // straight from the object, so the member's offset is recorded as soon as its value arrives.
  bool key(json::string_t& name) {
    const size_t offset = next_offset();
    auto& members = stack_.back().container->get_ref<json::object_t&>();
    if (members.count(name) != 0) {
      error_ = fmt::format("duplicate key \"{}\"", name);
      error_offset_ = offset;
      return false;
    }
    slot_ = &members[name];
    return true;
  }

  bool end_object() {
    stack_.pop_back();
    return true;
  }

  // Frames and pending offsets pair up one to one because each element pushed in `put` adds one
  // pending entry; the bounds check only guards that pairing.
  bool end_array() {
    // Array elements move while the array grows; only now are their addresses final.
    Frame& frame = stack_.back();
    auto& elements = frame.container->get_ref<json::array_t&>();
    for (size_t i = 0; i < elements.size() && i < frame.pending.size(); ++i) offsets_[&elements[i]] = frame.pending[i];
    stack_.pop_back();
    return true;
  }

  bool parse_error(size_t bytes_read, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error_ = syntax_error_detail(ex.what());
    // The offending character is the last one the parser read.
    syntax_offset_ = bytes_read > 0 ? bytes_read - 1 : 0;
    return false;
  }

  const std::string& error() const { return error_; }
  size_t error_offset() const { return error_offset_; }
  const std::string& syntax_error() const { return syntax_error_; }
  size_t syntax_offset() const { return syntax_offset_; }

 private:
  struct Frame {
    json* container;
    std::vector<size_t> pending;  // start offsets of an array's elements, in order
  };

  // Events past the last atom, which happens only after a syntax error, reuse the last atom's
  // offset; an empty atom list gives 0.
  size_t next_offset() {
    const size_t n = next_atom_++;
    return n < atoms_.size() ? atoms_[n] : (atoms_.empty() ? 0 : atoms_.back());
  }

  // A nested container's frame keeps the pointer returned here. That pointer stays valid because
  // the enclosing array gains no new element until the nested one closes.
  json* put(json value) {
    const size_t offset = next_offset();
    if (stack_.empty()) {
      // The root lives on the heap (JsonDocument::root_), so the address stored as its key
      // survives moves of the document.
      root_ = std::move(value);
      offsets_[&root_] = offset;
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.container->is_array()) {
      auto& elements = frame.container->get_ref<json::array_t&>();
      elements.push_back(std::move(value));
      frame.pending.push_back(offset);
      return &elements.back();
    }
    *slot_ = std::move(value);
    offsets_[slot_] = offset;
    return slot_;
  }

  bool open(json container) {
    json* placed = put(std::move(container));
    stack_.push_back(Frame{placed, {}});
    return true;
  }

  json& root_;
  const std::vector<size_t>& atoms_;
  std::unordered_map<const json*, size_t>& offsets_;
  std::vector<Frame> stack_;
  json* slot_ = nullptr;
  size_t next_atom_ = 0;
  std::string error_;
  size_t error_offset_ = 0;
  std::string syntax_error_;
  size_t syntax_offset_ = 0;
};

// Wording for the "found ..." part of a type error; a discarded value, which the builder never
// makes, reads as "nothing".
std::string_view kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a floating-point number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::binary: return "binary data";
    case json::value_t::discarded: break;
  }
  return "nothing";
}

std::string field_part(std::string_view field) {
  return field.empty() ? std::string() : fmt::format(" for field \"{}\"", field);
}

/// Wraps a successful read in an optional, or passes its error on.
template <typename T>
Result<std::optional<T>> as_optional(Result<T> read) {
  if (!read) return make_error(read.error());
  return std::optional<T>(std::move(read).value());
}

}  // namespace

JsonDocument::JsonDocument() : root_(std::make_unique<json>()) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

Result<JsonDocument> parse_json_document(std::string_view text) {
  JsonDocument doc;
  // The parser skips a leading byte order mark; the atom scan must too.
  const size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  doc.line_starts_ = scan_line_starts(text);
  // The parser takes a NUL byte for the end of the text and would accept whatever follows it;
  // a NUL is never valid JSON, so the document is malformed there.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return make_error(with_position("syntax error while parsing value - unexpected NUL byte",
                                    position_at(doc.line_starts_, nul)));
  }
  const std::vector<size_t> atoms = scan_atoms(text, start);
  StrictBuilder builder(*doc.root_, atoms, doc.offsets_);
  // The two flags ask for strict parsing, so trailing content is an error, and leave comments
  // refused.
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  // A duplicate key also makes sax_parse fail, without any parse_error call, so the builder's own
  // error must be checked before the generic failure.
  if (!builder.error().empty()) {
    return make_error(with_position(builder.error(), position_at(doc.line_starts_, builder.error_offset())));
  }
  if (!ok) {
    // "invalid JSON" covers a failed parse for which the parser never called parse_error.
    const std::string detail = builder.syntax_error().empty() ? std::string("invalid JSON") : builder.syntax_error();
    return make_error(with_position(detail, position_at(doc.line_starts_, builder.syntax_offset())));
  }
  return doc;
}

// The offsets map is dropped with the document, so the returned tree carries no positions.
Result<json> parse_json_strict(std::string_view text) {
  MURKWALL_TRY_ASSIGN(auto doc, parse_json_document(text));
  return std::move(*doc.root_);
}

// Lookup is by address: a copy of a value, or any value of another document, gives {0, 0}.
JsonPos JsonDocument::position_of(const json& value) const {
  const auto it = offsets_.find(&value);
  if (it == offsets_.end()) return JsonPos{};
  return position_at(line_starts_, it->second);
}

Error JsonDocument::error_at(const json& value, std::string_view message) const {
  return make_error(with_position(message, position_of(value)));
}

Error JsonDocument::invalid_type(const json& value, std::string_view expected, std::string_view field) const {
  return error_at(value, fmt::format("invalid type{}: expected {}, found {}", field_part(field), expected, kind_of(value)));
}

Error JsonDocument::missing_field(const json& object, std::string_view field) const {
  return error_at(object, fmt::format("missing field \"{}\"", field));
}

// The `field` argument only names the field in the error; the position comes from `value` itself.
Result<std::string> JsonDocument::get_string(const json& value, std::string_view field) const {
  if (!value.is_string()) return invalid_type(value, "a string", field);
  return value.get<std::string>();
}

Result<bool> JsonDocument::get_bool(const json& value, std::string_view field) const {
  if (!value.is_boolean()) return invalid_type(value, "a boolean", field);
  return value.get<bool>();
}

Result<uint64_t> JsonDocument::get_u64(const json& value, std::string_view field) const {
  constexpr std::string_view expected = "an unsigned 64-bit integer";
  // A float such as 2.0 is refused with invalid_type, while a negative integer is shown as
  // written, for instance "found -1".
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Non-negative integers are stored unsigned, so a signed one is negative.
  if (value.is_number_integer()) {
    return error_at(value, fmt::format("invalid value{}: expected {}, found {}", field_part(field), expected,
                                       value.dump()));
  }
  return invalid_type(value, expected, field);
}

Result<uint32_t> JsonDocument::get_u32(const json& value, std::string_view field) const {
  constexpr std::string_view expected = "an unsigned 32-bit integer";
  // The library counts unsigned values as integers too, so 4294967296 fails this test and then
  // reaches the "invalid value" branch below, not invalid_type.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<uint32_t>(value.get<uint64_t>());
  }
  if (value.is_number_integer()) {
    return error_at(value, fmt::format("invalid value{}: expected {}, found {}", field_part(field), expected,
                                       value.dump()));
  }
  return invalid_type(value, expected, field);
}

Result<int64_t> JsonDocument::get_i64(const json& value, std::string_view field) const {
  constexpr std::string_view expected = "a signed 64-bit integer";
  // Only values above 9223372036854775807 are refused here; every other integer, signed or
  // unsigned, passes the integer test below.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
    return error_at(value, fmt::format("invalid value{}: expected {}, found {}", field_part(field), expected,
                                       value.dump()));
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return invalid_type(value, expected, field);
}

Result<double> JsonDocument::get_number(const json& value, std::string_view field) const {
  // Integers are converted to double, so 64-bit values above 2^53 may be rounded.
  if (!value.is_number()) return invalid_type(value, "a number", field);
  return value.get<double>();
}

Result<std::vector<std::string>> JsonDocument::get_string_array(const json& value, std::string_view field) const {
  if (!value.is_array()) return invalid_type(value, "an array of strings", field);
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& element : value) {
    // A bad element is reported at the element's own position, under the array's field name.
    if (!element.is_string()) return invalid_type(element, "a string", field);
    out.push_back(element.get<std::string>());
  }
  return out;
}

Status JsonDocument::expect_object(const json& value, std::string_view field) const {
  if (!value.is_object()) return invalid_type(value, "an object", field);
  return ok_status();
}

Status JsonDocument::expect_array(const json& value, std::string_view field) const {
  if (!value.is_array()) return invalid_type(value, "an array", field);
  return ok_status();
}

Result<JsonObject> JsonObject::of(const JsonDocument& doc, const json& value, std::string_view field) {
  MURKWALL_TRY(doc.expect_object(value, field));
  return JsonObject(doc, value);
}

const json* JsonObject::find(std::string_view key) const {
  // A std::string is built for every lookup, because the object is searched by string key.
  const auto it = object_->find(std::string(key));
  return it == object_->end() ? nullptr : &*it;
}

const json* JsonObject::find_present(std::string_view key) const {
  const json* member = find(key);
  return member && !member->is_null() ? member : nullptr;
}

// Unlike find_present, a null member counts as present here, so required_string on null gives
// "expected a string, found null".
Result<const json*> JsonObject::require(std::string_view key) const {
  const json* member = find(key);
  if (!member) return doc_->missing_field(*object_, key);
  return member;
}

Result<std::string> JsonObject::required_string(std::string_view key) const {
  MURKWALL_TRY_ASSIGN(auto member, require(key));
  return doc_->get_string(*member, key);
}

Result<std::vector<std::string>> JsonObject::required_string_array(std::string_view key) const {
  MURKWALL_TRY_ASSIGN(auto member, require(key));
  return doc_->get_string_array(*member, key);
}

Result<std::optional<std::string>> JsonObject::optional_string(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<std::string>();
  // A member that is present but of the wrong type is an error, not an absent value.
  return as_optional(doc_->get_string(*member, key));
}

Result<std::optional<std::vector<std::string>>> JsonObject::optional_string_array(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<std::vector<std::string>>();
  return as_optional(doc_->get_string_array(*member, key));
}

Result<std::optional<bool>> JsonObject::optional_bool(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<bool>();
  return as_optional(doc_->get_bool(*member, key));
}

Result<std::optional<uint32_t>> JsonObject::optional_u32(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<uint32_t>();
  return as_optional(doc_->get_u32(*member, key));
}

Result<std::optional<uint64_t>> JsonObject::optional_u64(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<uint64_t>();
  return as_optional(doc_->get_u64(*member, key));
}

Result<std::optional<int64_t>> JsonObject::optional_i64(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<int64_t>();
  return as_optional(doc_->get_i64(*member, key));
}

Result<std::optional<double>> JsonObject::optional_number(std::string_view key) const {
  const json* member = find_present(key);
  if (!member) return std::optional<double>();
  return as_optional(doc_->get_number(*member, key));
}

std::string with_position(std::string_view message, JsonPos pos) {
  return fmt::format("{} at line {}, column {}", message, pos.line, pos.column);
}

std::string syntax_error_detail(std::string_view what) {
  if (const size_t bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != what.npos) {
    what.remove_prefix(bracket + 2);
  }
  if (const size_t colon = what.find(": "); what.starts_with("parse error") && colon != what.npos) {
    what.remove_prefix(colon + 2);
  }
  return utf8_lossy(what);
}

}  // namespace murkwall::util
