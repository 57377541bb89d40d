// The streaming reader of large state files against the whole-text reader: the same entries and,
// for every malformed text, the very same error (text and position).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/json_stream.hpp"

namespace {

using murkwall::testing::TempDir;
namespace util = murkwall::util;

// What a reader makes of a text: its error, or one line per entry ("key|id|file|count").
using Outcome = std::variant<std::string, std::vector<std::string>>;

// One printable string per outcome, so EXPECT_EQ shows a diff; "error: " keeps an error from
// matching an entry list.
std::string describe(const Outcome& o) {
  if (std::holds_alternative<std::string>(o)) return "error: " + std::get<std::string>(o);
  std::string out;
  for (const auto& line : std::get<std::vector<std::string>>(o)) out += line + "\n";
  return out;
}

// The entry fields both readers ask for, in the order the state-file readers ask.
template <typename Get>
util::Result<std::string> entry_line(const std::string& key, Get&& get) {
  // Fields are read in a fixed order and the first failure returns at once, so an entry missing
  // both id and file reports id. An absent count prints "-".
  MURKWALL_TRY_ASSIGN(auto id, get.required_string("id"));
  MURKWALL_TRY_ASSIGN(auto file, get.required_string("file"));
  MURKWALL_TRY_ASSIGN(auto count, get.optional_u32("count"));
  return key + "|" + id + "|" + file + "|" + (count ? std::to_string(*count) : "-");
}

// The whole-text reading: parse, check the top, then each entry in the order of the text.
Outcome whole_text(const std::string& text, bool object_entries) {
  // A syntax error, duplicate key or bad byte fails here, before the entries are looked at.
  auto doc = util::parse_json_document(text);
  if (!doc) return doc.error();
  const nlohmann::json& root = doc->root();
  // find is only valid on an object, so other roots get end() and fall into the "top" case.
  const auto entries = root.is_object() ? root.find("entries") : root.end();
  if (!root.is_object() || entries == root.end() || (object_entries ? !entries->is_object() : !entries->is_array())) {
    // The same marker streamed() returns for a wrong top shape, so the two readers match on it.
    return std::string("top");
  }
  // Each entry is keyed by its line and column in the text. nlohmann objects iterate in key order,
  // so without the sort "k0" would be checked before "k1" even though "k1" comes first in the
  // text.
  std::vector<std::tuple<size_t, size_t, std::string, const nlohmann::json*>> items;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    const util::JsonPos pos = doc->position_of(*it);
    items.emplace_back(pos.line, pos.column, object_entries ? it.key() : std::string(), &*it);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<std::string> lines;
  for (const auto& [line, column, key, value] : items) {
    // A non-object entry fails here with the reader's own error, before any field is read.
    auto object = util::JsonObject::of(*doc, *value);
    if (!object) return object.error();
    auto got = entry_line(key, *object);
    if (!got) return got.error();
    lines.push_back(*got);
  }
  return lines;
}

Outcome streamed(const std::filesystem::path& path, bool object_entries) {
  std::vector<std::string> lines;
  // UINT64_MAX removes the size limit. The callback requires an object, then reads the same fields
  // in the same order as the whole-text reading.
  auto top = util::read_json_entries(path, UINT64_MAX, object_entries ? util::JsonKind::Object : util::JsonKind::Array,
                                     [&](util::JsonEntry& entry) -> util::Status {
                                       MURKWALL_TRY(entry.expect_object());
                                       MURKWALL_TRY_ASSIGN(auto line, entry_line(entry.key, entry));
                                       lines.push_back(line);
                                       return util::ok_status();
                                     });
  // Errors that make the whole read fail, such as I/O or syntax, come back here.
  if (!top) return top.error();
  // The shape check comes before entry_error, so a wrong top reports "top" even when an entry
  // error was recorded.
  if (!top->root_is_object || top->entries != (object_entries ? util::JsonKind::Object : util::JsonKind::Array)) {
    return std::string("top");
  }
  // The first bad entry's message replaces whatever lines were already gathered.
  if (top->entry_error) return top->entry_error->message;
  return lines;
}

TEST(JsonStream, ReadsEntriesAndFailsExactlyAsTheWholeTextReader) {
  const std::string e = R"({"id": "r", "file": "f"})";
  const std::vector<std::string> texts = {
      R"({"entries": []})",
      R"({"v": 1, "entries": [{"id": "a", "file": "x"}, {"id": "b", "file": "y", "count": 3, "n": [1, {"z": 2}]}]})",
      "\xEF\xBB\xBF{\"entries\": [" + e + "]}",
      "\xEF\xBB\xBF{\"entries\": [" + e + ", 5]}",
      R"({"entries": [{"id": "a\"b\\", "file": "\u00e9\n", "count": null}]})",
      R"({"entries": {"k1": {"id": "a", "file": "x"}, "k0": {"id": "b", "file": "y"}}})",
      // Malformed entries, first in the text wins.
      "{\"entries\": [\n  {\"id\": \"r\"},\n  {\"file\": \"f\"}\n]}",
      R"({"entries": [5]})",
      R"({"entries": ["s", {"id": 1}]})",
      R"({"entries": [[1, 2]]})",
      R"({"entries": [{"id": 1, "file": "f"}]})",
      R"({"entries": [{"id": "r", "file": null}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": -2}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": 4294967296}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": 1.5}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": 1e400}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": "2"}]})",
      R"({"entries": [{"id": "r", "file": "f", "count": {}}]})",
      R"({"entries": {"k": {"id": "r"}, "k2": 7}})",
      // The top.
      "[]", "5", R"({"entries": {}})", R"({"entries": null})", R"({"other": []})",
      // Syntax, duplicate keys and NUL bytes win over entries, wherever they are.
      R"({"entries": [)",
      "{\"entries\": [\n{\"id\": \"r\"}\n]",
      "{\"entries\": [" + e + "]} x",
      "{\"entries\": [{\"id\": \"r\"}],\n\n  \"x\": tru}",
      R"({"entries": [{"id": "r"}], "entries": []})",
      R"({"entries": [{"id": "r", "file": "f", "z": {"a": 1, "a": 2}}]})",
      R"({"entries": {"k": {"id": "a", "file": "x"}, "k": {"id": "b", "file": "y"}}})",
      std::string("{\"entries\": [{\"id\": \"r\"}]}\0{", 27),
      std::string("{\"entries\": [\n{\"id\": \"\0\"}]}", 26),
      "{\"entries\": [{\"id\": \"\xff\"}]}",
      "{\"entries\": [{\"id\": \"a\x01\"}]}",
      "",
      "   \n  ",
      "\xEF\xBB",
      "{\"entries\": [{\"id\": \"r\", \"file\": \"f\"}]}\n\n\n   ]",
  };
  // Every text is read both ways, so a text written for one kind of entries is a top-shape case
  // for the other.
  for (const bool object_entries : {false, true}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::PrintToString(text));
      // A fresh directory per text, so no file from an earlier case remains.
      TempDir dir;
      const auto path = dir.write("state.json", text);
      const Outcome expected = whole_text(text, object_entries);
      const Outcome got = streamed(path, object_entries);
      EXPECT_EQ(describe(got), describe(expected));
    }
  }
}

// Each failure comes from opening or sizing the file, so the callback is never called.
TEST(JsonStream, RefusesWhatTheWholeFileReaderRefuses) {
  TempDir dir;
  const auto none = [](util::JsonEntry&) { return util::ok_status(); };
  const auto file = dir.write("big.json", R"({"entries": []})");
  struct Case {
    std::filesystem::path path;
    uint64_t limit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir.path() / "missing.json", UINT64_MAX, "No such file or directory"},
      {dir.path(), UINT64_MAX, "Is a directory"},
      {"/dev/zero", UINT64_MAX, "not a regular file"},
      {file, 10, "larger than the 10-byte limit (maxFileBytes)"},
  };
  for (const Case& c : cases) {
    auto read = util::read_json_entries(c.path, c.limit, util::JsonKind::Array, none);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
