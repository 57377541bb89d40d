#pragma once
// Strict JSON reading. A key given twice in one object is an error (the underlying library would
// silently keep the last one), and every value remembers where it starts in the text, so readers of
// the program's JSON files can report "... at line L, column C" for type and missing-field errors.
//
//   auto doc = util::parse_json_document(text);            // syntax / duplicate-key errors
//   auto entry = util::JsonObject::of(*doc, doc->root());   // "expected an object" error
//   auto id = entry->required_string("id");                 // missing-field / invalid-type errors
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace murkwall::util {

/// A place in a JSON text: 1-based line and 1-based column, both counted in bytes as the parser's
/// own syntax errors count them. {0, 0} means "unknown".
struct JsonPos {
  size_t line = 0;
  size_t column = 0;
};

/// A parsed JSON text together with the start position of each of its values. Values are read with
/// nlohmann's API; the document answers where a value came from and builds positioned errors.
/// Positions are looked up by address, so values must be the document's own (not copies).
class JsonDocument {
 public:
  ~JsonDocument();
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  const nlohmann::json& root() const { return *root_; }

  /// Where `value` starts in the text; {0, 0} for a value that is not part of this document.
  JsonPos position_of(const nlohmann::json& value) const;

  /// "{message} at line L, column C", the position being where `value` starts.
  Error error_at(const nlohmann::json& value, std::string_view message) const;
  /// "invalid type for field \"{field}\": expected {expected}, found {kind} at line L, column C"
  /// (without the "for field" part when `field` is empty).
  Error invalid_type(const nlohmann::json& value, std::string_view expected, std::string_view field = {}) const;
  /// "missing field \"{field}\" at line L, column C", the position being the object's opening brace.
  Error missing_field(const nlohmann::json& object, std::string_view field) const;

  /// Typed reads of one value; a wrong type gives `invalid_type` naming `field` (when not empty).
  Result<std::string> get_string(const nlohmann::json& value, std::string_view field = {}) const;
  Result<bool> get_bool(const nlohmann::json& value, std::string_view field = {}) const;
  /// Integers only (a float such as 2.0 is refused); negatives and values over the range are
  /// "invalid value" errors.
  Result<uint32_t> get_u32(const nlohmann::json& value, std::string_view field = {}) const;
  Result<uint64_t> get_u64(const nlohmann::json& value, std::string_view field = {}) const;
  Result<int64_t> get_i64(const nlohmann::json& value, std::string_view field = {}) const;
  /// Any number, integer or not.
  Result<double> get_number(const nlohmann::json& value, std::string_view field = {}) const;
  /// An array whose every element is a string.
  Result<std::vector<std::string>> get_string_array(const nlohmann::json& value, std::string_view field = {}) const;
  /// Succeeds when `value` is an object / an array.
  Status expect_object(const nlohmann::json& value, std::string_view field = {}) const;
  Status expect_array(const nlohmann::json& value, std::string_view field = {}) const;

 private:
  friend Result<JsonDocument> parse_json_document(std::string_view text);
  friend Result<nlohmann::json> parse_json_strict(std::string_view text);
  JsonDocument();

  std::unique_ptr<nlohmann::json> root_;  // on the heap so its address (a position key) never moves
  std::unordered_map<const nlohmann::json*, size_t> offsets_;  // value -> byte offset of its start
  std::vector<size_t> line_starts_;                            // byte offset where each line begins
};

/// Parses `text` strictly: standard JSON (an optional UTF-8 byte order mark, no comments, no
/// trailing content), strings in valid UTF-8, no key twice in one object. Errors end with
/// " at line L, column C".
Result<JsonDocument> parse_json_document(std::string_view text);

/// The same parse when no positions are needed afterwards.
Result<nlohmann::json> parse_json_strict(std::string_view text);

/// One object of a document, for reading its members by name with positioned errors. A member whose
/// value is null counts as absent for the optional readers. A view: the document must outlive it.
class JsonObject {
 public:
  /// Fails with an invalid-type error ("expected an object") when `value` is not an object.
  static Result<JsonObject> of(const JsonDocument& doc, const nlohmann::json& value, std::string_view field = {});

  const JsonDocument& doc() const { return *doc_; }
  const nlohmann::json& value() const { return *object_; }

  /// The member named `key`, or nullptr when absent.
  const nlohmann::json* find(std::string_view key) const;
  /// The member named `key`; a missing-field error when absent.
  Result<const nlohmann::json*> require(std::string_view key) const;

  Result<std::string> required_string(std::string_view key) const;
  Result<std::vector<std::string>> required_string_array(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_string_array(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::optional<uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<uint64_t>> optional_u64(std::string_view key) const;
  Result<std::optional<int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<double>> optional_number(std::string_view key) const;

 private:
  JsonObject(const JsonDocument& doc, const nlohmann::json& object) : doc_(&doc), object_(&object) {}
  /// The member when present and not null.
  const nlohmann::json* find_present(std::string_view key) const;

  const JsonDocument* doc_;
  const nlohmann::json* object_;
};

}  // namespace murkwall::util
