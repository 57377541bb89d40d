#pragma once
// File contents read from git's object store: the index of a commit being made, or a commit of a
// range, so that a gate run checks exactly what is committed rather than the working tree.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murkwall::git {

/// One path of a raw diff listing, with the new side's mode and object id.
struct ChangedPath {
  std::string path;    ///< repository-relative, "/"-separated, exactly as stored (never quoted)
  std::string mode;    ///< the new side's mode, e.g. "100644"; "000000" for a deletion
  std::string oid;     ///< the new side's object id (all zeros for a deletion)
  char status = 'M';   ///< the first letter of git's status: A, C, D, M, R, T, U or X

  /// True when the new side is a file whose bytes can be read: a regular or executable blob. A
  /// deletion, a symbolic link (120000) and a submodule (160000) are not.
  bool is_readable_blob() const;
};

/// Parses the output of `git diff --raw -z` (records ":<mode> <mode> <oid> <oid> <status>\0path\0",
/// with a second path for renames and copies, which is the new one). Malformed input ends the
/// listing at the last whole record.
std::vector<ChangedPath> parse_raw_diff(std::string_view output);

/// The paths staged for commit (`git diff --cached`: the index against HEAD, or against the empty
/// tree before the first commit), one raw record each, in git's order; a renamed file is listed
/// once, under its new name. Nothing when git fails. `index_file`, when given, is the index read.
std::optional<std::vector<ChangedPath>> staged_changes(const std::filesystem::path& repo_root,
                                                       const std::optional<std::filesystem::path>& index_file = std::nullopt);

/// The paths changed from `base` to `head` (`git diff <base> <head>`), as for staged changes.
/// Nothing when git fails (for example on a revision that does not exist).
std::optional<std::vector<ChangedPath>> range_changes(const std::filesystem::path& repo_root,
                                                      const std::string& base, const std::string& head);

/// What was read of one requested object.
struct BlobRead {
  enum class Kind {
    Absent,    ///< missing, or not a blob
    Text,      ///< a blob held whole in `text`
    Binary,    ///< a blob with a NUL byte among its first 8000 bytes: not kept unless asked for
    TooLarge,  ///< a text blob over the size limit: not kept
  };
  Kind kind = Kind::Absent;
  std::string text;   ///< the blob's bytes (Text only)
  uint64_t size = 0;  ///< the blob's size as git gives it (0 when absent)
};

/// Reads the objects `oids` with one `git cat-file --batch` process, streaming: a blob is kept only
/// when it is text (no NUL byte among its first 8000 bytes) of at most `max_bytes` bytes; of any
/// other blob only its head is looked at and the rest passes by unkept, so a huge binary file costs
/// no memory. With `keep_binary`, a binary blob of at most `max_bytes` is kept whole too (in `text`,
/// as kind Binary), for a reader that lays files out rather than scans them. The result is parallel
/// to `oids`. Nothing at all when git fails or its output cannot be read.
std::optional<std::vector<BlobRead>> read_blobs(const std::filesystem::path& repo_root,
                                                const std::vector<std::string>& oids, uint64_t max_bytes,
                                                bool keep_binary = false);

/// The reader of `git cat-file --batch` output behind `read_blobs`, fed the output in pieces of any
/// size. Per object: "<oid> <type> <size>\n<bytes>\n", or "<name> missing\n" (or another
/// two-word answer) for one it cannot give.
class BatchOutputReader {
 public:
  BatchOutputReader(size_t objects, uint64_t max_bytes, bool keep_binary = false);
  /// Takes the next piece of output; false once the output is malformed (the rest is ignored).
  bool feed(std::string_view piece);
  /// The objects read, once the whole output has been fed; nothing when it was malformed or
  /// ended before the last object.
  std::optional<std::vector<BlobRead>> finish();

 private:
  enum class State { Header, Body, Separator, Done, Failed };
  bool take_header(std::string_view header);
  void take_body(std::string_view bytes);
  void end_object();

  std::vector<BlobRead> objects_;
  uint64_t max_bytes_;
  bool keep_binary_;
  size_t next_ = 0;          ///< the object being read
  State state_ = State::Header;
  std::string header_;       ///< the header line read so far
  bool is_blob_ = false;
  uint64_t left_ = 0;        ///< bytes of the body still to come
  std::string head_;         ///< the body's first bytes, until its kind is known
  bool kept_ = false;        ///< whether the current object's bytes are being kept
};

}  // namespace murkwall::git
