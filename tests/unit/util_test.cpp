/*
 * Unit tests for the util helpers: hex digests and hex round trips, the Result type with its map,
 * and_then and early-return macros, and scratch-file writing. The helpers parse_digit, parse_pair
 * and check_pair form a small chain, so the tests can check which error comes out first along each
 * Result path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"
#include "util/result.hpp"
#include "util/strings.hpp"

using namespace murkwall::util;

TEST(Hash, KnownDigests) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Hash, HexTextReadsBackAndRefusesWhatItNeverWrites) {
  // The explicit length of 9 keeps the embedded NUL byte, where a plain C string would end.
  const std::string bytes("../\0\xff lib", 9);
  EXPECT_EQ(hex_text(bytes), "2e2e2f00ff206c6962");
  EXPECT_EQ(bytes_of_hex(hex_text(bytes)), bytes);
  EXPECT_EQ(bytes_of_hex(""), "");
  // Each input is refused: an odd length, a non-hex digit, and uppercase digits, which hex_text
  // never produces.
  for (const char* text : {"abc", "0g", "AB"}) EXPECT_FALSE(bytes_of_hex(text).has_value()) << text;
}

namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return make_error(std::string("not a digit: ") + c);
  return c - '0';
}

// Two digits as a number; the first failure is the result.
Result<int> parse_pair(const std::string& text) {
  // On failure the macro returns that error at once, so "x2" never reaches the second digit;
  // text.at throws for input shorter than two characters.
  MURKWALL_TRY_ASSIGN(const int tens, parse_digit(text.at(0)));
  MURKWALL_TRY_ASSIGN(const int ones, parse_digit(text.at(1)));
  return tens * 10 + ones;
}

Status check_pair(const std::string& text) {
  // Only the error is kept; a successful value is dropped and the Status tests true, as "07"
  // shows.
  MURKWALL_TRY(parse_pair(text));
  return ok_status();
}

}  // namespace

TEST(Result, MapAndThenAndEarlyReturnCarryTheFirstError) {
  EXPECT_EQ(*parse_pair("42"), 42);
  EXPECT_EQ(parse_pair("x2").error(), "not a digit: x");
  EXPECT_EQ(parse_pair("4y").error(), "not a digit: y");
  EXPECT_TRUE(check_pair("07"));
  EXPECT_EQ(check_pair("0?").error(), "not a digit: ?");

  const Result<std::string> text = parse_digit('7').map([](int d) { return std::string(static_cast<size_t>(d), '*'); });
  EXPECT_EQ(*text, "*******");
  EXPECT_EQ(parse_digit('z').map([](int d) { return d * 2; }).error(), "not a digit: z");
  // The digit 3 becomes '4', which parses to 4; a failing second step is returned as it is, as the
  // next line checks.
  EXPECT_EQ(*parse_digit('3').and_then([](int d) { return parse_digit(static_cast<char>('0' + d + 1)); }), 4);
  EXPECT_EQ(parse_digit('9').and_then([](int) { return parse_digit('!'); }).error(), "not a digit: !");
}

TEST(ScratchFile, WritesANewPrivateFileAndRefusesWhatIsThere) {
  namespace fs = std::filesystem;
  murkwall::testing::TempDir dir;
  const fs::path file = dir.path() / "a.ts";
  ASSERT_TRUE(write_scratch_file(file, "const a = 1;\n"));
  EXPECT_EQ(*read_file(file), "const a = 1;\n");
  // Masked with perms::all, the mode must be exactly owner read and write, with nothing for group
  // or others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_scratch_file(dir.path() / "empty", ""));
  EXPECT_EQ(*read_file(dir.path() / "empty"), "");

  // Neither an existing file nor the target of a symbolic link is written over.
  fs::create_symlink(file, dir.path() / "link");
  // The link points at the existing file, so both refusals must leave its contents unchanged.
  for (const fs::path& taken : {file, dir.path() / "link"}) {
    const auto refused = write_scratch_file(taken, "changed");
    ASSERT_FALSE(refused) << taken;
    EXPECT_EQ(refused.error(), "File exists");
  }
  EXPECT_EQ(*read_file(file), "const a = 1;\n");
  // A missing parent directory is not created, so the write fails.
  EXPECT_FALSE(write_scratch_file(dir.path() / "missing" / "b.ts", "x"));
}
