/*
 * Lists changed paths with `git diff --raw -z` and reads object contents through one `git cat-file
 * --batch` process. staged_changes and range_changes both go through diff_listing, which hands
 * git's output to parse_raw_diff. read_blobs writes one object id per line to git's input and
 * streams git's answer into a BatchOutputReader. That reader is a state machine that cycles
 * Header, Body, Separator per object and stops in Done or Failed. Its result slots are parallel to
 * the requested ids and indexed by `next_`. finish yields them only when every requested object
 * was answered.
 */
#include "git/objects.hpp"

#include <algorithm>
#include <charconv>

#include "git/git.hpp"
#include "util/process_stream.hpp"
#include "util/strings.hpp"

namespace murkwall::git {
namespace {

std::optional<std::vector<ChangedPath>> diff_listing(const std::vector<std::string>& revs,
                                                     const std::filesystem::path& repo_root,
                                                     const std::optional<std::filesystem::path>& index_file) {
  // -z: names are never quoted; --no-abbrev: whole object ids for cat-file. Rename detection
  // follows git's settings, as a name-only listing does: a renamed file is listed once, new name.
  std::vector<std::string> args = {"diff", "--raw", "-z", "--no-abbrev"};
  args.insert(args.end(), revs.begin(), revs.end());
  const auto listing = run_git(args, repo_root, index_file);
  // A failed listing gives nothing rather than an empty list, so "nothing changed" stays distinct
  // from "could not list".
  if (!listing || !listing->success()) return std::nullopt;
  return parse_raw_diff(listing->out);
}

}  // namespace

bool ChangedPath::is_readable_blob() const {
  // An unmerged (U) entry is refused whatever its mode; a deletion's mode of "000000" would fail
  // the mode test anyway.
  if (status == 'D' || status == 'U') return false;
  return mode == "100644" || mode == "100755";
}

std::vector<ChangedPath> parse_raw_diff(std::string_view output) {
  std::vector<ChangedPath> out;
  size_t pos = 0;
  const auto next_field = [&](std::string_view& field) {
    const size_t end = output.find('\0', pos);
    if (end == std::string_view::npos) return false;
    field = output.substr(pos, end - pos);
    pos = end + 1;
    return true;
  };
  while (pos < output.size()) {
    std::string_view header;
    // An unterminated field or a record not starting with ':' ends the parse, and the records
    // already pushed are kept.
    if (!next_field(header) || header.size() < 2 || header.front() != ':') break;
    // ":<src mode> <dst mode> <src oid> <dst oid> <status>"
    std::vector<std::string_view> parts;
    size_t start = 1;
    // The `<=` lets the text after the last space become a part. A trailing space then adds an
    // empty sixth part, which fails the count check below.
    while (start <= header.size()) {
      const size_t space = header.find(' ', start);
      const size_t stop = space == std::string_view::npos ? header.size() : space;
      parts.push_back(header.substr(start, stop - start));
      start = stop + 1;
    }
    if (parts.size() != 5 || parts[4].empty()) break;
    ChangedPath change;
    // parts[1] and parts[3] are the destination mode and id. A status such as "R086" carries a
    // score, and only its letter is kept.
    change.mode = std::string(parts[1]);
    change.oid = std::string(parts[3]);
    change.status = parts[4].front();
    std::string_view path;
    if (!next_field(path)) break;
    if (change.status == 'R' || change.status == 'C') {
      // Old name first, then the new one, which is the path of the new side.
      if (!next_field(path)) break;
    }
    change.path = std::string(path);
    out.push_back(std::move(change));
  }
  return out;
}

std::optional<std::vector<ChangedPath>> staged_changes(const std::filesystem::path& repo_root,
                                                       const std::optional<std::filesystem::path>& index_file) {
  return diff_listing({"--cached"}, repo_root, index_file);
}

std::optional<std::vector<ChangedPath>> range_changes(const std::filesystem::path& repo_root,
                                                      const std::string& base, const std::string& head) {
  // "--end-of-options" keeps a revision that begins with "-" from being read as an option.
  return diff_listing({"--end-of-options", base, head}, repo_root, std::nullopt);
}

BatchOutputReader::BatchOutputReader(size_t objects, uint64_t max_bytes, bool keep_binary)
    : objects_(objects), max_bytes_(max_bytes), keep_binary_(keep_binary) {
  // With no objects, finish succeeds without any output being fed.
  if (objects == 0) state_ = State::Done;
}

bool BatchOutputReader::feed(std::string_view piece) {
  // A header is one short line; anything longer is not git's answer.
  constexpr size_t kMaxHeader = 4096;
  while (!piece.empty()) {
    switch (state_) {
      case State::Header: {
        const size_t eol = piece.find('\n');
        header_.append(piece.substr(0, eol));
        if (header_.size() > kMaxHeader) state_ = State::Failed;
        // A header without its newline stays in `header_`, and the next piece continues it.
        if (eol == std::string_view::npos) return state_ != State::Failed;  // the rest comes later
        // The oversized header breaks out of the switch, and the check after the switch returns
        // false.
        if (state_ == State::Failed) break;
        piece.remove_prefix(eol + 1);
        if (!take_header(header_)) state_ = State::Failed;
        header_.clear();
        break;
      }
      case State::Body: {
        // A body longer than this piece is taken in part; `left_` carries the remainder into the
        // next feed.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, piece.size()));
        take_body(piece.substr(0, n));
        piece.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) state_ = State::Separator;
        break;
      }
      case State::Separator:
        // Git ends every object's bytes with a newline; anything else means the reader is out of
        // step with the stream.
        if (piece.front() != '\n') {
          state_ = State::Failed;
          break;
        }
        piece.remove_prefix(1);
        end_object();
        break;
      case State::Done:
        // Output beyond the last requested object is ignored and does not count as failure.
        return true;  // more than was asked for: not ours to read
      case State::Failed:
        return false;
    }
    if (state_ == State::Failed) return false;
  }
  return true;
}

bool BatchOutputReader::take_header(std::string_view header) {
  // More answers than requested objects is malformed.
  if (next_ >= objects_.size()) return false;
  const size_t s1 = header.find(' ');
  const size_t s2 = s1 == std::string_view::npos ? s1 : header.find(' ', s1 + 1);
  // A two-word answer leaves the slot Absent and moves to the next object.
  if (s2 == std::string_view::npos) {
    // "<name> missing" (or ambiguous): no content.
    ++next_;
    state_ = next_ == objects_.size() ? State::Done : State::Header;
    return true;
  }
  const std::string_view size_text = header.substr(s2 + 1);
  uint64_t size = 0;
  const auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  // The size must be the whole last token, so "12x" fails.
  if (ec != std::errc() || ptr != size_text.data() + size_text.size()) return false;
  is_blob_ = header.substr(s1 + 1, s2 - s1 - 1) == "blob";
  // A non-blob's bytes are still consumed through `left_`, but its slot stays Absent with size 0.
  if (is_blob_) objects_[next_].size = size;
  left_ = size;
  head_.clear();
  // A zero-size object skips Body entirely, which is why end_object has to mark an empty blob as
  // Text.
  state_ = size > 0 ? State::Body : State::Separator;
  return true;
}

void BatchOutputReader::take_body(std::string_view bytes) {
  if (!is_blob_) return;
  BlobRead& blob = objects_[next_];
  if (blob.kind == BlobRead::Kind::Absent) {
    // Until the first bytes have said what the blob is, they are kept aside.
    const size_t probe = static_cast<size_t>(std::min<uint64_t>(blob.size, util::kBinaryProbeBytes));
    const size_t take = std::min(bytes.size(), probe - head_.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (head_.size() < probe) return;
    const bool binary = util::looks_binary(head_);
    // Binary is tested before size. Without `keep_binary`, an oversized binary blob is Binary;
    // with it, the same blob is TooLarge.
    if (binary && !keep_binary_) {
      blob.kind = BlobRead::Kind::Binary;
    } else if (blob.size > max_bytes_) {
      blob.kind = BlobRead::Kind::TooLarge;
    } else {
      blob.kind = binary ? BlobRead::Kind::Binary : BlobRead::Kind::Text;
      // The probe bytes held aside go in first, and the rest of this piece follows.
      blob.text.reserve(static_cast<size_t>(blob.size));
      blob.text.append(head_);
      kept_ = true;
    }
    head_.clear();
  }
  // Bytes after the probe are appended only when the blob is kept; otherwise they pass by.
  if (kept_) blob.text.append(bytes);
}

void BatchOutputReader::end_object() {
  // An empty blob never reached take_body.
  if (is_blob_ && objects_[next_].kind == BlobRead::Kind::Absent) objects_[next_].kind = BlobRead::Kind::Text;
  kept_ = false;
  ++next_;
  state_ = next_ == objects_.size() ? State::Done : State::Header;
}

std::optional<std::vector<BlobRead>> BatchOutputReader::finish() {
  if (state_ != State::Done) return std::nullopt;
  return std::move(objects_);
}

std::optional<std::vector<BlobRead>> read_blobs(const std::filesystem::path& repo_root,
                                                const std::vector<std::string>& oids, uint64_t max_bytes,
                                                bool keep_binary) {
  // An empty request starts no process.
  if (oids.empty()) return std::vector<BlobRead>{};
  BatchOutputReader reader(oids.size(), max_bytes, keep_binary);
  util::ProcessSpec spec;
  spec.argv = {"git", "cat-file", "--batch"};
  spec.cwd = repo_root;
  std::string request;
  // Git answers in request order, which is what lets `next_` index the results.
  for (const std::string& oid : oids) request.append(oid).append("\n");
  spec.stdin_data = std::move(request);
  // The output streams through the reader: what it does not keep is never held.
  auto run = util::run_process_streaming(spec, [&reader](std::string_view piece) { reader.feed(piece); });
  // A git that fails gives nothing even when the reader has finished.
  if (!run || !run->success()) return std::nullopt;
  return reader.finish();
}

}  // namespace murkwall::git
