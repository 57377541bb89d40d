#pragma once
// Streaming reads of the program's large JSON state files (suppressions.json, baseline.json): a
// file whose top level is an object with a list of small entries under "entries". The file is read
// in pieces and each entry is handed over as soon as it has been read, so nothing but what the
// caller keeps is held. The file is checked exactly as `parse_json_document` checks a text (the same
// syntax, duplicate-key and NUL errors, with the same positions), and the entries' typed reads give
// the same errors as `JsonObject`'s.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murkwall::util {

enum class JsonKind { Null, Boolean, Integer, Float, String, Array, Object };

/// One value as the stream saw it: its kind and where it starts; a string's text and an integer's
/// value are kept, a container's content is not.
struct JsonItem {
  JsonKind kind = JsonKind::Null;
  JsonPos pos;
  std::string text;        ///< String: the decoded value
  bool negative = false;   ///< Integer: below zero (then `value` holds its magnitude's two's complement)
  uint64_t value = 0;      ///< Integer: the value as unsigned, or the signed value's bits when negative
};

/// One entry of the list under "entries": the entry itself and, when it is an object, its direct
/// members in text order.
struct JsonEntry {
  std::string key;  ///< the entry's member name when "entries" is an object
  JsonItem item;
  std::vector<std::pair<std::string, JsonItem>> members;

  /// "invalid type: expected an object, found ... at line L, column C" unless the entry is an object.
  Status expect_object() const;
  /// The member named `name`, or nullptr.
  const JsonItem* find(std::string_view name) const;
  /// A string member; "missing field" (at the entry's opening brace) or "invalid type" errors.
  Result<std::string> required_string(std::string_view name) const;
  /// An unsigned 32-bit member, absent when missing or null; "invalid value"/"invalid type" errors.
  Result<std::optional<uint32_t>> optional_u32(std::string_view name) const;
  /// "{message} at line L, column C" at `item`'s start.
  static Error error_at(const JsonItem& item, std::string_view message);
};

/// What the stream found at the top: whether the document is an object, the kind of its "entries"
/// member if it has one, and the first error the visitor returned (no entry is visited after it).
struct JsonEntriesTop {
  bool root_is_object = false;
  std::optional<JsonKind> entries;
  std::optional<Error> entry_error;
};

/// Reads the JSON file at `path` in pieces, at most `limit` bytes of it, handing each element of
/// the top-level "entries" member to `visit` when that member is of kind `container` (an array or
/// an object). Errors, in this order: the file's (the system's text, "not a regular file", the
/// `limit` text), a NUL byte anywhere, then the first syntax or duplicate-key error, each as
/// `parse_json_document` words it. Entries handed over before such an error must be disregarded.
Result<JsonEntriesTop> read_json_entries(const std::filesystem::path& path, uint64_t limit, JsonKind container,
                                         const std::function<Status(JsonEntry&)>& visit);

}  // namespace murkwall::util
