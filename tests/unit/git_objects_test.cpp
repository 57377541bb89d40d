// Reading raw diff listings and object batches from git.
#include <gtest/gtest.h>

#include <string>

#include "git/objects.hpp"
#include "support/temp_dir.hpp"

using murkwall::git::ChangedPath;
using murkwall::git::parse_raw_diff;

TEST(RawDiff, RecordsWithRenamesDeletionsAndOddNames) {
  const std::string zeros(40, '0');
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  std::string raw;
  raw += ":000000 100644 " + zeros + " " + a + " A";
  raw += std::string("\0src/new file.ts\0", 17);
  raw += ":100644 000000 " + a + " " + zeros + " D";
  raw += std::string("\0src/gone.ts\0", 13);
  raw += ":100644 100644 " + a + " " + b + " R087";
  raw += std::string("\0src/old.ts\0src/ne\nw.ts\0", 24);
  raw += ":000000 120000 " + zeros + " " + b + " A";
  raw += std::string("\0src/link.ts\0", 13);
  raw += ":000000 160000 " + zeros + " " + b + " A";
  raw += std::string("\0src/sub\0", 9);
  raw += ":100644 100644 " + a;  // cut short: ignored

  const auto changes = parse_raw_diff(raw);
  ASSERT_EQ(changes.size(), 5u);
  struct Expect {
    std::string path;
    char status;
    bool readable;
  };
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
  EXPECT_EQ(changes[2].oid, b);
}

TEST(RawDiff, BlobsComeBackInRequestOrderWithMissingOnesEmpty) {
  murkwall::testing::TempDir repo;
  murkwall::testing::git(repo.path(), {"init", "-q"});
  repo.write("a.txt", std::string("one\0two\n", 8));
  repo.write("b.txt", "");
  murkwall::testing::git(repo.path(), {"add", "-A"});
  const auto staged = murkwall::git::staged_changes(repo.path());
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->size(), 2u);
  const auto blobs =
      murkwall::git::read_blobs(repo.path(), {(*staged)[1].oid, std::string(40, 'f'), (*staged)[0].oid});
  ASSERT_TRUE(blobs);
  ASSERT_EQ(blobs->size(), 3u);
  EXPECT_EQ((*blobs)[0], std::string());
  EXPECT_FALSE((*blobs)[1]);
  EXPECT_EQ((*blobs)[2], std::string("one\0two\n", 8));
}
