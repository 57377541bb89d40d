// File sets of the three gate modes, and the path tests they share.
#include "enumerate/file_set.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using murkwall::config::ProjectConfig;
using murkwall::enumerate::build_file_set;
using murkwall::enumerate::FileSet;
using murkwall::enumerate::GateMode;
using murkwall::enumerate::GateModeKind;
using murkwall::testing::TempDir;
namespace fs = std::filesystem;

// Builds a config by hand: roots stay as written in cfg.roots, which the path tests compare
// textually, while root_paths holds each root joined to the repository root for walking. skip_dirs
// is empty unless given.
ProjectConfig config_for(const fs::path& root, std::vector<std::string> roots, std::set<std::string> exts,
                         std::set<std::string> skip_dirs = {}) {
  ProjectConfig cfg;
  cfg.repo_root = root;
  cfg.roots = roots;
  for (const auto& r : roots) cfg.root_paths.push_back(root / r);
  cfg.exts = std::move(exts);
  cfg.skip_dirs = std::move(skip_dirs);
  return cfg;
}

// File mode carries the one argument exactly as the user gave it; staged and full modes take no
// paths.
GateMode file_mode(std::string path) { return GateMode{GateModeKind::File, {std::move(path)}}; }
GateMode staged_mode() { return GateMode{GateModeKind::Staged, {}}; }
GateMode full_mode() { return GateMode{GateModeKind::Full, {}}; }

// Full mode returns files in directory enumeration order, which the filesystem decides, so tests
// that only check membership sort both sides.
FileSet sorted(FileSet files) {
  std::sort(files.begin(), files.end());
  return files;
}

/// Changes the working directory for one test.
class ScopedCwd {
 public:
  // The old directory is saved before switching and restored by the destructor, so later tests see
  // the original working directory again.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// The cases show a textual prefix test: a path is under a root when it equals the root or starts
// with the root followed by "/". "srcx/a.ts" fails on the "x", and a root "src/" would need
// "src//", so it never matches.
TEST(FileSetPaths, UnderRootComparesRootsAsWritten) {
  struct Case {
    const char* path;
    std::vector<std::string> roots;
    bool under;
  } cases[] = {
      {"src/a.ts", {"src"}, true},
      {"src", {"src"}, true},
      {"src/deep/a.ts", {"src"}, true},
      {"srcx/a.ts", {"src"}, false},
      {"src/a.ts", {"src/"}, false},  // a trailing slash never matches a listed path
      {"./src/a.ts", {"./src"}, true},
      {"src/a.ts", {"./src"}, false},
      {"lib/x/a.ts", {"src", "lib/x"}, true},
      {"lib/a.ts", {"src", "lib/x"}, false},
      {"", {"src"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(murkwall::enumerate::is_under_root(c.path, c.roots), c.under) << c.path;
  }
}

TEST(FileSetPaths, GatedExtensionTakesTheTextAfterTheLastDotOfTheName) {
  // "." is listed to show that a name ending in a dot has the extension ".": "src/a." is gated,
  // while "src/." and "src/.." are not.
  const std::set<std::string> exts{".ts", "."};
  struct Case {
    const char* path;
    bool gated;
  } cases[] = {
      {"src/a.ts", true},     {"src/a.b.ts", true},  {"src/.ts", false},          {"src/README", false},
      {"src/a.TS", false},    {"src/..", false},     {"src/.eslintrc.ts", true},  {"dir.ts/file", false},
      {"a.ts", true},         {"src/a.tsx", false},  {"src/a.", true},            {"src/.", false},
      {"src/a.ts/", false},
  };
  // Only the last component counts ("dir.ts/file" is not gated). A leading dot starts no extension
  // (".ts" alone is not gated, ".eslintrc.ts" is), case matters, and a trailing slash leaves an
  // empty name.
  for (const auto& c : cases) EXPECT_EQ(murkwall::enumerate::has_gated_extension(c.path, exts), c.gated) << c.path;
  // An empty extension set gates nothing.
  EXPECT_FALSE(murkwall::enumerate::has_gated_extension("src/a.ts", {}));
}

TEST(FileSetPaths, TestFilesEndInDotTestDotTsOrTsx) {
  struct Case {
    const char* path;
    bool test;
  } cases[] = {
      {"src/a.test.ts", true},      {"src/a.test.tsx", true},   {"a.test.ts", true},
      {"src/a.test.js", false},     {"src/a.spec.ts", false},   {"src/a.test.ts.bak", false},
      {"src/a.TEST.ts", false},     {"src/atest.ts", false},    {"src/a.test.tsx/b.ts", false},
  };
  // A case-sensitive suffix test on the whole path, so "a.test.tsx/b.ts" and "a.test.ts.bak" are
  // not test files.
  for (const auto& c : cases) EXPECT_EQ(murkwall::enumerate::is_test_file(c.path), c.test) << c.path;
}

TEST(FileSetPaths, ModeNames) {
  EXPECT_EQ(file_mode("x").name(), "file");
  EXPECT_EQ(staged_mode().name(), "staged");
  EXPECT_EQ(full_mode().name(), "full");
}

// File mode gives zero or one path. The argument is normalised: backslashes become slashes, "//"
// and "/./" collapse, and a prefix that is the repository root is stripped. A path that leaves the
// root through "..", the root itself, a directory, a missing file or an ungated name gives
// nothing.
TEST(FileSetFileMode, OnePathWhenUnderARootGatedAndPresent) {
  TempDir tmp;
  for (const char* f : {"src/a.ts", "src/a.b.ts", "src/.ts", "src/README", "srcx/a.ts", "src/a.TS", "docs/a.ts"}) {
    tmp.write(f, "x\n");
  }
  const auto cfg = config_for(tmp.path(), {"src"}, {".ts"});
  const std::string root = tmp.path().string();
  struct Case {
    std::string arg;
    FileSet expected;
  } cases[] = {
      {"src/a.ts", {"src/a.ts"}},
      {"src/missing.ts", {}},
      {"src\\a.ts", {"src/a.ts"}},
      {root + "/src/a.ts", {"src/a.ts"}},
      {root + "//src/./a.ts", {"src/a.ts"}},
      {root + "\\src\\a.ts", {"src/a.ts"}},
      {root + "/../elsewhere/src/a.ts", {}},
      {"/elsewhere/src/a.ts", {}},
      {root, {}},
      {"srcx/a.ts", {}},
      {"src", {}},
      {"src/.ts", {}},
      {"src/README", {}},
      {"src/a.b.ts", {"src/a.b.ts"}},
      {"src/a.TS", {}},
      {"docs/a.ts", {}},
      {"./src/a.ts", {}},  // kept as given, so only a root written "./src" takes it
  };
  for (const auto& c : cases) EXPECT_EQ(build_file_set(file_mode(c.arg), cfg), c.expected) << c.arg;
}

// If the relative argument were resolved against the current directory, "src/b.ts" would be found
// under elsewhere and "src/a.ts" would be missing.
TEST(FileSetFileMode, RelativePathResolvesAgainstTheRepositoryRootNotTheCurrentDirectory) {
  TempDir repo;
  TempDir elsewhere;
  repo.write("src/a.ts", "x\n");
  elsewhere.write("src/b.ts", "x\n");
  const auto cfg = config_for(repo.path(), {"src"}, {".ts"});
  ScopedCwd cwd(elsewhere.path());
  EXPECT_EQ(build_file_set(file_mode("src/a.ts"), cfg), (FileSet{"src/a.ts"}));
  EXPECT_EQ(build_file_set(file_mode("src/b.ts"), cfg), FileSet{});
}

TEST(FileSetFileMode, DriveLetterPathsAreStrippedComponentByComponent) {
  // A Windows agent hands over "C:\repo\src\a.ts" for a repository at "C:/repo". Lay the repository
  // out under a directory literally named "C:" and work relative to its parent.
  TempDir tmp;
  // A directory literally named "C:" is created under tmp, so the relative repository root
  // "C:/repo" resolves through the working directory.
  tmp.write("C:/repo/src/a.ts", "x\n");
  ScopedCwd cwd(tmp.path());
  const auto cfg = config_for("C:/repo", {"src"}, {".ts"});
  EXPECT_EQ(build_file_set(file_mode("C:\\repo\\src\\a.ts"), cfg), (FileSet{"src/a.ts"}));
  EXPECT_EQ(build_file_set(file_mode("C:/repo/src/a.ts"), cfg), (FileSet{"src/a.ts"}));
  // Stripping compares whole components: another drive, or "repository", which only starts with
  // "repo", keeps the prefix and falls outside every root.
  EXPECT_EQ(build_file_set(file_mode("D:\\repo\\src\\a.ts"), cfg), FileSet{});
  EXPECT_EQ(build_file_set(file_mode("C:\\repository\\src\\a.ts"), cfg), FileSet{});
}

TEST(FileSetStagedMode, KeepsGatedStagedPathsUnderARootInGitOrder) {
  TempDir tmp;
  murkwall::testing::git(tmp.path(), {"init", "-q"});
  // Content unlike the new files', or git would report the deletion as a rename of one of them.
  tmp.write("src/gone.ts", "export const removedLater = 'a long line that no other file has';\n");
  murkwall::testing::git(tmp.path(), {"add", "."});
  murkwall::testing::git(tmp.path(), {"commit", "-q", "-m", "init"});
  // The list includes a file outside the root, a wrong-case extension, a file under a skip
  // directory, a non-ASCII name that must come back as raw bytes rather than git's quoted form, a
  // README and a nested file.
  for (const char* f : {"src/b.tsx", "src/a.ts", "docs/a.ts", "src/c.TS", "src/node_modules/x.ts",
                        "src/\xC3\xA9t\xC3\xA9.ts", "src/README", "srcx/d.ts", "src/sub/e.ts"}) {
    tmp.write(f, "x\n");
  }
  murkwall::testing::git(tmp.path(), {"add", "-A"});
  // A staged deletion is still listed, although the file no longer exists.
  murkwall::testing::git(tmp.path(), {"rm", "-q", "src/gone.ts"});
  // Written after "add", so it is not in the index and must not be listed.
  tmp.write("src/unstaged.ts", "x\n");

  const auto cfg = config_for(tmp.path(), {"src"}, {".ts", ".tsx"}, {"node_modules"});
  // git lists paths in byte order; a staged deletion stays and skipDirs does not apply.
  const FileSet expected{"src/a.ts", "src/b.tsx", "src/gone.ts", "src/node_modules/x.ts", "src/sub/e.ts",
                         "src/\xC3\xA9t\xC3\xA9.ts"};
  EXPECT_EQ(build_file_set(staged_mode(), cfg), expected);
}

// Without a repository, git cannot list anything; the result is an empty set, not an error.
TEST(FileSetStagedMode, EmptyOutsideARepository) {
  TempDir tmp;
  tmp.write("src/a.ts", "x\n");
  EXPECT_EQ(build_file_set(staged_mode(), config_for(tmp.path(), {"src"}, {".ts"})), FileSet{});
}

TEST(FileSetFullMode, WalksRootsSkippingNamedDirectoriesAtAnyDepthAndSymlinks) {
  TempDir tmp;
  TempDir outside;
  outside.write("w.ts", "x\n");
  for (const char* f : {"src/a.ts", "src/README", "src/node_modules/x.ts", "src/deep/node_modules/y.ts",
                        "src/deep/z.ts", "src/deep/er/q.tsx", "lib/b.ts", "src/a.TS"}) {
    tmp.write(f, "x\n");
  }
  // A file symlink, a directory symlink leading outside and a FIFO with a gated name are all left
  // out; of the three src/a files, only the regular file appears.
  fs::create_symlink(tmp.path() / "src/a.ts", tmp.path() / "src/link.ts");
  fs::create_directory_symlink(outside.path(), tmp.path() / "src/linked");
  ASSERT_EQ(::mkfifo((tmp.path() / "src/pipe.ts").c_str(), 0600), 0);

  // The root "missing" does not exist and contributes nothing.
  auto cfg = config_for(tmp.path(), {"src", "missing"}, {".ts", ".tsx"}, {"node_modules"});
  EXPECT_EQ(sorted(build_file_set(full_mode(), cfg)), (FileSet{"src/a.ts", "src/deep/er/q.tsx", "src/deep/z.ts"}));

  // Overlapping roots list a file once; a root outside the repository contributes nothing.
  cfg = config_for(tmp.path(), {"src", "src/deep"}, {".ts"}, {"node_modules"});
  // Added only to root_paths, so it has no textual root and lies outside the repository.
  cfg.root_paths.push_back(outside.path());
  EXPECT_EQ(sorted(build_file_set(full_mode(), cfg)), (FileSet{"src/a.ts", "src/deep/z.ts"}));

  // The repository root itself as a root gives root-relative paths without a leading "./".
  cfg = config_for(tmp.path(), {"."}, {".ts"}, {"node_modules", "src"});
  EXPECT_EQ(build_file_set(full_mode(), cfg), (FileSet{"lib/b.ts"}));
}

TEST(FileSetFullMode, FollowsDirectoryEnumerationOrder) {
  TempDir tmp;
  for (const char* f : {"src/c.ts", "src/a.ts", "src/b/x.ts", "src/b.ts"}) tmp.write(f, "x\n");
  // The expected order is the one a plain depth-first walk of the listing meets.
  FileSet expected;
  // Recurses in fs::directory_iterator order, which the test cannot fix in advance. Every file
  // here is gated, so no filtering is needed.
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& rel) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string child = rel + "/" + e.path().filename().string();
      if (e.is_directory()) {
        walk(e.path(), child);
      } else {
        expected.push_back(child);
      }
    }
  };
  walk(tmp.path() / "src", "src");
  EXPECT_EQ(build_file_set(full_mode(), config_for(tmp.path(), {"src"}, {".ts"})), expected);
}

}  // namespace
