#include "git/objects.hpp"

#include <charconv>

#include "git/git.hpp"
#include "util/process.hpp"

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
  if (!listing || !listing->success()) return std::nullopt;
  return parse_raw_diff(listing->out);
}

}  // namespace

bool ChangedPath::is_readable_blob() const {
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
    if (!next_field(header) || header.size() < 2 || header.front() != ':') break;
    // ":<src mode> <dst mode> <src oid> <dst oid> <status>"
    std::vector<std::string_view> parts;
    size_t start = 1;
    while (start <= header.size()) {
      const size_t space = header.find(' ', start);
      const size_t stop = space == std::string_view::npos ? header.size() : space;
      parts.push_back(header.substr(start, stop - start));
      start = stop + 1;
    }
    if (parts.size() != 5 || parts[4].empty()) break;
    ChangedPath change;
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

std::optional<std::vector<std::optional<std::string>>> read_blobs(const std::filesystem::path& repo_root,
                                                                  const std::vector<std::string>& oids) {
  std::vector<std::optional<std::string>> blobs(oids.size());
  if (oids.empty()) return blobs;
  util::ProcessSpec spec;
  spec.argv = {"git", "cat-file", "--batch"};
  spec.cwd = repo_root;
  std::string request;
  for (const std::string& oid : oids) request.append(oid).append("\n");
  spec.stdin_data = std::move(request);
  auto run = util::run_process(spec);
  if (!run || !run->success()) return std::nullopt;

  // Per object: "<oid> <type> <size>\n<bytes>\n", or "<name> missing\n".
  const std::string_view out = run->out;
  size_t pos = 0;
  for (auto& blob : blobs) {
    const size_t eol = out.find('\n', pos);
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view header = out.substr(pos, eol - pos);
    pos = eol + 1;
    const size_t s1 = header.find(' ');
    const size_t s2 = s1 == std::string_view::npos ? s1 : header.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) continue;  // "<name> missing" (or ambiguous): no content
    const std::string_view type = header.substr(s1 + 1, s2 - s1 - 1);
    const std::string_view size_text = header.substr(s2 + 1);
    size_t size = 0;
    const auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    if (ec != std::errc() || ptr != size_text.data() + size_text.size()) return std::nullopt;
    if (out.size() - pos < size + 1) return std::nullopt;
    if (type == "blob") blob = std::string(out.substr(pos, size));
    pos += size + 1;
  }
  return blobs;
}

}  // namespace murkwall::git
