/*
 * Tests the strict JSON layer over nlohmann::json. parse_json_document returns either a
 * JsonDocument or an error string that ends in a line and column. It rejects duplicate keys,
 * trailing content, NUL bytes and invalid UTF-8, and records a start position for each value
 * reachable from root(). JsonObject wraps one object of such a document, and its typed readers
 * report errors at the offending value's position. A seeded random generator cross-checks every
 * recorded position against the source text byte by byte.
 */
#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

#include "util/json.hpp"
#include "util/strings.hpp"

using murkwall::util::JsonDocument;
using murkwall::util::JsonObject;
using murkwall::util::JsonPos;
using murkwall::util::parse_json_document;
using murkwall::util::parse_json_strict;
using nlohmann::json;

namespace {

// Parses text that is expected to be valid; a parse error becomes a non-fatal test failure
// carrying the error message, so the calling test keeps running.
JsonDocument parse_ok(std::string_view text) {
  auto doc = parse_json_document(text);
  if (!doc) ADD_FAILURE() << doc.error();
  return std::move(doc).value();
}

// Returns the message of a parse that is expected to fail. An unexpected success records a failure
// and yields an empty string, so any exact-message comparison that follows fails as well.
std::string parse_error(std::string_view text) {
  auto doc = parse_json_document(text);
  EXPECT_FALSE(doc.ok()) << text;
  return doc ? std::string() : doc.error();
}

::testing::AssertionResult at(JsonPos pos, size_t line, size_t column) {
  // Positions are 1-based line and column; the failure text shows both the actual and the wanted
  // position, so a failing loop iteration can be identified.
  if (pos.line == line && pos.column == column) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << pos.line << ":" << pos.column << ", wanted " << line << ":" << column;
}

}  // namespace

// The error points at the repeated key, not the first one, and only keys within one object count
// as repeats.
TEST(JsonStrict, RejectsRepeatedKeysAtTheSecondKey) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{\"a\": 1,\n  \"a\": 2}", "duplicate key \"a\" at line 2, column 3"},
      {"{\"x\": [{\"id\": 1}, {\"id\": 2, \"id\": 3}]}", "duplicate key \"id\" at line 1, column 29"},
      {"{\r\n  \"p\": {\r\n    \"k\": 1,\r\n    \"k\": {}\r\n  }\r\n}", "duplicate key \"k\" at line 4, column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  // The same key in different objects is fine.
  EXPECT_TRUE(parse_json_document("[{\"a\": 1}, {\"a\": 2}, {\"b\": {\"a\": 3}}]").ok());
}

TEST(JsonStrict, SyntaxErrorsEndWithLineAndColumn) {
  const char* cases[] = {
      "",                          // empty input
      "{\n  \"a\": tru\n}",        // bad literal
      "{\"a\": 1,}",               // trailing comma
      "{\"a\": 1} {}",             // trailing content
      "// note\n{}",               // comments are not JSON
      "{\"a\": \"\xC3\x28\"}",     // invalid UTF-8 in a string
      "[1, 2",                     // unterminated
  };
  // Each cause must end with the position suffix, and none may leak the library's own
  // "[json.exception" prefix.
  for (const char* text : cases) {
    const std::string error = parse_error(text);
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    EXPECT_NE(error.find(", column "), std::string::npos) << error;
    EXPECT_EQ(error.find("[json.exception"), std::string::npos) << error;
  }
  // The position is the last character read, never "column 0" after a line feed.
  EXPECT_NE(parse_error("{\n  \"a\": tru\n}").find("at line 2, column 11"), std::string::npos);
  EXPECT_EQ(parse_error("{\"a\": 1,}"),
            "syntax error while parsing object key - unexpected '}'; expected string literal at line 1, column 9");
  // The library quotes what it read; the message stays valid UTF-8 all the same.
  EXPECT_TRUE(murkwall::util::is_valid_utf8(parse_error("{\"a\": \"\xC3\x28\"}")));
  // The library would stop at a NUL byte and accept the document before it; what follows a NUL
  // belongs to the text, which is malformed there.
  for (const std::string& text : {std::string("{\"a\": 1}\0garbage", 16), std::string("{\"a\":\n \"x\0y\"}", 13)}) {
    // The first text is a complete object followed by a NUL, and the second has a NUL inside a
    // string. Both must fail with the NUL named as the cause.
    const std::string error = parse_error(text);
    EXPECT_NE(error.find("unexpected NUL byte"), std::string::npos) << error;
  }
  EXPECT_EQ(parse_error(std::string("{\"a\":\n \"x\0y\"}", 13)),
            "syntax error while parsing value - unexpected NUL byte at line 2, column 4");
}

TEST(JsonStrict, RecordsWhereEveryValueStarts) {
  // Arrays of containers grow while parsed; positions must survive that, and CRLF, escapes and a
  // byte order mark must not shift them.
  const std::string text =
      "\xEF\xBB\xBF{\r\n"
      "  \"list\": [\r\n"
      "    {\"name\": \"a \\\" b\", \"n\": -1.5e3},\r\n"
      "    {\"name\": \"c\"},\r\n"
      "    [true, null]\r\n"
      "  ],\r\n"
      "  \"s\": \"\\u00e9\"\r\n"
      "}";
  const JsonDocument doc = parse_ok(text);
  const json& root = doc.root();
  EXPECT_TRUE(at(doc.position_of(root), 1, 4));
  const json& list = root["list"];
  EXPECT_TRUE(at(doc.position_of(list), 2, 11));
  EXPECT_TRUE(at(doc.position_of(list[0]), 3, 5));
  EXPECT_TRUE(at(doc.position_of(list[0]["name"]), 3, 14));
  // The escaped quote in "a \" b" takes two source bytes, so the value of "n" begins with '-' at
  // column 29.
  EXPECT_TRUE(at(doc.position_of(list[0]["n"]), 3, 29));
  EXPECT_TRUE(at(doc.position_of(list[1]), 4, 5));
  EXPECT_TRUE(at(doc.position_of(list[1]["name"]), 4, 14));
  EXPECT_TRUE(at(doc.position_of(list[2]), 5, 5));
  // Positions inside a nested array index its elements directly: null follows "true, " at column
  // 12.
  EXPECT_TRUE(at(doc.position_of(list[2][1]), 5, 12));
  EXPECT_TRUE(at(doc.position_of(root["s"]), 7, 8));
  EXPECT_EQ(root["s"].get<std::string>(), "\xC3\xA9");
  const json copy = list[0];
  // position_of finds only values held inside the document; a copy equal in content is not found
  // and yields 0:0.
  EXPECT_TRUE(at(doc.position_of(copy), 0, 0));  // not a value of the document
}

TEST(JsonStrict, ManyElementsKeepTheirPositions) {
  std::string text = "[";
  for (int i = 0; i < 500; ++i) text += (i ? ",\n{\"v\": " : "\n{\"v\": ") + std::to_string(i) + "}";
  text += "]";
  const JsonDocument doc = parse_ok(text);
  for (int i = 0; i < 500; ++i) {
    EXPECT_TRUE(at(doc.position_of(doc.root()[i]), i + 2, 1)) << i;
    EXPECT_TRUE(at(doc.position_of(doc.root()[i]["v"]), i + 2, 7)) << i;
  }
}

// With 100000 levels, the balanced input must parse and the unclosed run of '{' must fail, both
// without running out of stack.
TEST(JsonStrict, DeepNestingNeitherCrashesNorRecurses) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(parse_json_document(deep).ok());
  const std::string broken = std::string(100000, '{');
  EXPECT_FALSE(parse_json_document(broken).ok());
}

// The plain parse returns only the value and applies the same duplicate-key rule, even when the
// repeated values are equal.
TEST(JsonStrict, PlainParseGivesTheValue) {
  auto value = parse_json_strict("{\"b\": [1, 2], \"a\": \"x\"}");
  ASSERT_TRUE(value.ok()) << value.error();
  // Objects compare equal whatever the member order in the text, so this checks content rather
  // than layout.
  EXPECT_EQ(*value, json::parse("{\"a\": \"x\", \"b\": [1, 2]}"));
  EXPECT_FALSE(parse_json_strict("{\"a\": 1, \"a\": 1}").ok());
}

// An absent member has no position of its own, so the error points at the enclosing object.
TEST(JsonObjectReader, MissingFieldPointsAtTheObject) {
  const JsonDocument doc = parse_ok("[\n  {\n    \"id\": \"x\"\n  }\n]");
  auto object = JsonObject::of(doc, doc.root()[0]);
  ASSERT_TRUE(object.ok()) << object.error();
  auto severity = object->required_string("severity");
  ASSERT_FALSE(severity.ok());
  EXPECT_EQ(severity.error(), "missing field \"severity\" at line 2, column 3");
  EXPECT_EQ(*object->required_string("id"), "x");
}

// Each typed reader returns an error on a wrong JSON type, or on a number outside the target
// range, and reports the position of the offending value.
TEST(JsonObjectReader, TypedReadsAndTheirErrors) {
  const JsonDocument doc = parse_ok(
      "{\"s\": 5, \"arr\": [\"a\", 2], \"neg\": -1, \"big\": 4294967296, \"max\": 4294967295,"
      " \"float\": 2.0, \"flag\": \"yes\", \"none\": null, \"ok\": [\"x\", \"y\"], \"t\": true}");
  auto object = JsonObject::of(doc, doc.root());
  ASSERT_TRUE(object.ok());
  const JsonObject& o = *object;

  // Column 7 is the 5 that follows {"s": .
  EXPECT_EQ(o.optional_string("s").error(),
            "invalid type for field \"s\": expected a string, found an integer at line 1, column 7");
  // A bad element inside an array is reported at that element, the 2 at column 23, not at the
  // array.
  EXPECT_EQ(o.optional_string_array("arr").error(),
            "invalid type for field \"arr\": expected a string, found an integer at line 1, column 23");
  // A negative integer is a value error rather than a type error, and the message quotes the
  // number.
  EXPECT_EQ(o.optional_u32("neg").error(),
            "invalid value for field \"neg\": expected an unsigned 32-bit integer, found -1 at line 1, column 34");
  // 4294967296 is one above the largest uint32_t, so it is rejected, while 4294967295 just below
  // is accepted.
  EXPECT_NE(o.optional_u32("big").error().find("invalid value for field \"big\""), std::string::npos);
  EXPECT_EQ(*o.optional_u32("max"), std::optional<uint32_t>(4294967295u));
  // The floating-point value 2.0 is refused even though it is integral, because the check is on
  // the JSON number kind.
  EXPECT_NE(o.optional_u32("float").error().find("expected an unsigned 32-bit integer, found a floating-point number"),
            std::string::npos);
  EXPECT_NE(o.optional_bool("flag").error().find("expected a boolean, found a string"), std::string::npos);
  EXPECT_EQ(*o.optional_bool("t"), std::optional<bool>(true));
  EXPECT_EQ(*o.optional_string_array("ok"), std::optional(std::vector<std::string>{"x", "y"}));

  // Absent and null members are both "not given" for the optional readers.
  EXPECT_EQ(*o.optional_string("absent"), std::nullopt);
  // The member exists and holds null, yet the optional reader returns nullopt just as it does for
  // "absent".
  EXPECT_EQ(*o.optional_string("none"), std::nullopt);
  EXPECT_EQ(o.find("none")->is_null(), true);
  // A required reader treats null as a type mismatch and produces exactly the message that
  // invalid_type builds for that value and field.
  EXPECT_EQ(o.required_string("none").error(),
            o.doc().invalid_type(*o.find("none"), "a string", "none").message);

  // Wrapping a non-object with a field name yields an object-type error that names the field and
  // points at the array's position.
  auto not_object = JsonObject::of(doc, doc.root()["ok"], "ok");
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error(), "invalid type for field \"ok\": expected an object, found an array at line 1, column 125");
}

namespace {

/// A pseudo-random JSON text with varied spacing, strings with escapes and nested containers.
std::string random_json(std::mt19937& rng, int depth) {
  // pick(n) yields a value in [0, n) by taking the generator output modulo n.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* spaces[] = {"", " ", "\r\n", "\n\t  "};
  const auto space = [&] { return std::string(spaces[pick(4)]); };
  // Up to depth 3 all seven cases, including the array (5) and object (default) cases, can be
  // chosen; deeper, only scalars 0–4 can. Containers therefore nest at most four levels.
  switch (depth > 3 ? pick(5) : pick(7)) {
    case 0: return "null";
    case 1: return pick(2) ? "true" : "false";
    case 2: return pick(2) ? "-12.5e3" : "42";
    // The escaped quote and backslash, together with the two-byte é, make source bytes differ from
    // decoded characters, which shifts the columns of every later value.
    case 3: return "\"s\\\"\\\\ \xC3\xA9" + std::to_string(pick(100)) + "\"";
    case 4: return "\"\"";
    case 5: {
      std::string out = "[" + space();
      const int n = pick(5);
      // Elements are separated by random spacing that may contain CRLF or LF plus a tab, so
      // positions cross lines at varied columns.
      for (int i = 0; i < n; ++i) out += (i ? "," + space() : "") + random_json(rng, depth + 1) + space();
      return out + "]";
    }
    default: {
      std::string out = "{" + space();
      const int n = pick(5);
      for (int i = 0; i < n; ++i) {
        out += (i ? "," + space() : "") + "\"k" + std::to_string(i) + "\"" + space() + ":" + space() +
               random_json(rng, depth + 1) + space();
      }
      return out + "}";
    }
  }
}

char first_char_of(const json& value) {
  switch (value.type()) {
    case json::value_t::object: return '{';
    case json::value_t::array: return '[';
    case json::value_t::string: return '"';
    case json::value_t::boolean: return value.get<bool>() ? 't' : 'f';
    case json::value_t::null: return 'n';
    default: return value.get<double>() < 0 ? '-' : '4';
  }
}

}  // namespace

// The fixed seed makes all 200 generated texts identical from run to run.
TEST(JsonStrict, EveryPositionPointsAtItsValue) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    const std::string text = random_json(rng, 0);
    const JsonDocument doc = parse_ok(text);
    // Holds the byte offset at which each line starts. Only '\n' begins a line, so a CR stays at
    // the end of the preceding line, matching the CRLF counting.
    std::vector<size_t> line_starts{0};
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') line_starts.push_back(i + 1);
    }
    // Walks every value depth-first with an explicit stack; iterating an object visits its member
    // values.
    std::vector<const json*> todo{&doc.root()};
    while (!todo.empty()) {
      const json* value = todo.back();
      todo.pop_back();
      const JsonPos pos = doc.position_of(*value);
      ASSERT_GT(pos.line, 0u) << text;
      const size_t offset = line_starts[pos.line - 1] + pos.column - 1;
      ASSERT_LT(offset, text.size()) << text;
      EXPECT_EQ(text[offset], first_char_of(*value)) << text << "\nat " << pos.line << ":" << pos.column;
      if (value->is_structured()) {
        for (const json& child : *value) todo.push_back(&child);
      }
    }
  }
}
