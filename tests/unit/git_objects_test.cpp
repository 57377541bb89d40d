// Reading raw diff listings and object batches from git.
#include <gtest/gtest.h>

#include <string>

#include "git/objects.hpp"
#include "support/temp_dir.hpp"

using murkwall::git::ChangedPath;
using murkwall::git::parse_raw_diff;

TEST(RawDiff, RecordsWithRenamesDeletionsAndOddNames) {
  // Each record is `:srcmode dstmode srcoid dstoid status`, then a NUL, then one path, or two for
  // a rename, each followed by a NUL.
  const std::string zeros(40, '0');
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  std::string raw;
  raw += ":000000 100644 " + zeros + " " + a + " A";
  // The length passed here counts the embedded NULs: 1 + 15 characters of "src/new file.ts" + 1 =
  // 17. Without it, the string would stop at the first NUL.
  raw += std::string("\0src/new file.ts\0", 17);
  raw += ":100644 000000 " + a + " " + zeros + " D";
  raw += std::string("\0src/gone.ts\0", 13);
  raw += ":100644 100644 " + a + " " + b + " R087";
  // A rename lists the old path and then the new one. The new path contains a raw newline, which
  // NUL-separated output allows. The status letter is taken from "R087".
  raw += std::string("\0src/old.ts\0src/ne\nw.ts\0", 24);
  raw += ":000000 120000 " + zeros + " " + b + " A";
  raw += std::string("\0src/link.ts\0", 13);
  raw += ":000000 160000 " + zeros + " " + b + " A";
  raw += std::string("\0src/sub\0", 9);
  // A trailing record with too few fields is skipped rather than failing the whole parse.
  raw += ":100644 100644 " + a;  // cut short: ignored

  const auto changes = parse_raw_diff(raw);
  ASSERT_EQ(changes.size(), 5u);
  struct Expect {
    std::string path;
    char status;
    bool readable;
  };
  // A deletion, a symlink (mode 120000) and a gitlink (mode 160000) are not readable blobs. Only
  // the regular-file addition and the rename have content worth reading.
  const Expect expected[] = {{"src/new file.ts", 'A', true},
                             {"src/gone.ts", 'D', false},
                             {"src/ne\nw.ts", 'R', true},
                             {"src/link.ts", 'A', false},
                             {"src/sub", 'A', false}};
  for (size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].path, expected[i].path);
    EXPECT_EQ(changes[i].status, expected[i].status) << expected[i].path;
    EXPECT_EQ(changes[i].is_readable_blob(), expected[i].readable) << expected[i].path;
  }
  // For the rename, `oid` is the destination object, `b`, not the source.
  EXPECT_EQ(changes[2].oid, b);
}

using murkwall::git::BatchOutputReader;
using murkwall::git::BlobRead;
using Kind = murkwall::git::BlobRead::Kind;

// Binary blobs (a NUL among the first 8000 bytes) and text blobs over the limit are not kept;
// missing objects and other object types come back absent.
TEST(RawDiff, BlobsComeBackInRequestOrderWithOnlyTextKept) {
  murkwall::testing::TempDir repo;
  murkwall::testing::git(repo.path(), {"init", "-q"});
  repo.write("a.txt", std::string("one\0two\n", 8));
  repo.write("b.txt", "");
  repo.write("c.txt", "0123456789\n");
  murkwall::testing::git(repo.path(), {"add", "-A"});
  const auto staged = murkwall::git::staged_changes(repo.path());
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->size(), 3u);
  // The objects are requested out of order as b, an unknown id, a and c, with a 10-byte limit.
  // This relies on the staged list coming back in path order a, b, c. Results follow the request
  // order, not the staged order.
  const auto blobs = murkwall::git::read_blobs(
      repo.path(), {(*staged)[1].oid, std::string(40, 'f'), (*staged)[0].oid, (*staged)[2].oid}, 10);
  ASSERT_TRUE(blobs);
  ASSERT_EQ(blobs->size(), 4u);
  EXPECT_EQ((*blobs)[0].kind, Kind::Text);
  EXPECT_EQ((*blobs)[0].text, "");
  EXPECT_EQ((*blobs)[1].kind, Kind::Absent);
  EXPECT_EQ((*blobs)[2].kind, Kind::Binary);
  EXPECT_EQ((*blobs)[2].text, "");
  // c.txt holds 11 bytes, one over the limit. Its size is still reported though its text is not
  // kept.
  EXPECT_EQ((*blobs)[3].kind, Kind::TooLarge);
  EXPECT_EQ((*blobs)[3].size, 11u);

  // Asked to keep binary blobs (to lay files out), the binary one comes back whole; the limit holds.
  const auto all = murkwall::git::read_blobs(repo.path(), {(*staged)[0].oid, (*staged)[2].oid}, 10, true);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].kind, Kind::Binary);
  EXPECT_EQ((*all)[0].text, std::string("one\0two\n", 8));
  EXPECT_EQ((*all)[1].kind, Kind::TooLarge);
}

// The batch reader, fed its output whole, byte by byte and in uneven pieces.
TEST(RawDiff, BatchOutputReaderTable) {
  const std::string oid(40, 'a');
  // 9000 bytes of text without a NUL stay Text. Going past the 8000-byte probe does not matter
  // when no NUL is found.
  const std::string text_9000 = std::string(8999, 'x') + "\n";
  const std::string late_nul = std::string(8000, 'y') + std::string("\0z", 2);  // NUL past the probe
  const std::string early_nul = std::string(7999, 'y') + std::string("\0z", 2);
  // Builds the batch framing `<oid> blob <size>\n<body>\n` that the reader parses.
  const auto blob = [&](const std::string& body) { return oid + " blob " + std::to_string(body.size()) + "\n" + body + "\n"; };
  struct Case {
    const char* name;
    size_t objects;
    std::string output;
    bool ok;
    std::vector<std::pair<Kind, std::string>> expected;  // kind and kept text
  };
  const std::vector<Case> cases = {
      {"text, empty, missing", 3, blob("a\nb\n") + blob("") + oid + " missing\n", true,
       {{Kind::Text, "a\nb\n"}, {Kind::Text, ""}, {Kind::Absent, ""}}},
      {"text over the probe", 1, blob(text_9000), true, {{Kind::Text, text_9000}}},
      {"NUL within the probe", 1, blob(early_nul), true, {{Kind::Binary, ""}}},
      {"NUL past the probe", 1, blob(late_nul), true, {{Kind::Text, late_nul}}},
      {"over the limit", 1, blob(std::string(20001, 'q')), true, {{Kind::TooLarge, ""}}},
      {"a tree", 2, oid + " tree 3\nabc\n" + blob("t"), true, {{Kind::Absent, ""}, {Kind::Text, "t"}}},
      {"cut short", 2, blob("t") + oid + " blob 5\nab", false, {}},
      {"no separator", 1, oid + " blob 1\ntX", false, {}},
      {"bad size", 1, oid + " blob 1x\nt\n", false, {}},
      {"more answers than asked", 1, blob("t") + blob("u"), true, {{Kind::Text, "t"}}},
  };
  for (const Case& c : cases) {
    // Each output is fed three ways: in one piece (size + 1, so the loop runs once), byte by byte,
    // and in 4097-byte pieces that split headers and bodies across calls. The result must match in
    // every case.
    for (const size_t piece : {c.output.size() + 1, size_t{1}, size_t{4097}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      // The reader is told how many objects were asked for and given a 20000-byte limit. That is
      // why the 20001-byte blob comes back TooLarge.
      BatchOutputReader reader(c.objects, 20000);
      for (size_t at = 0; at < c.output.size(); at += piece) reader.feed(std::string_view(c.output).substr(at, piece));
      const auto read = reader.finish();
      ASSERT_EQ(read.has_value(), c.ok);
      // A failing case has no expected entries: `finish` returning empty is the whole check.
      if (!read) continue;
      ASSERT_EQ(read->size(), c.expected.size());
      for (size_t i = 0; i < read->size(); ++i) {
        EXPECT_EQ((*read)[i].kind, c.expected[i].first) << i;
        EXPECT_EQ((*read)[i].text, c.expected[i].second) << i;
      }
    }
  }
}
