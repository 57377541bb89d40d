/*
 * Runs the git executable as a child process and turns its output into repository facts. run_git
 * builds the process spec. git_stdout adds the exit-status check and the UTF-8 repair on top of
 * it. show_toplevel, resolve_commit and merge_base are one git command each, built on those two.
 * unquote_path undoes git's C-style quoting of awkward names in listings.
 */
#include "git/git.hpp"

#include <string>

#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::git {

util::Result<util::ProcessOutput> run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                          const std::optional<std::filesystem::path>& index_file) {
  util::ProcessSpec spec;
  spec.argv.emplace_back("git");
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = cwd;
  // After any settings the caller's environment already passes to git that way.
  spec.git_config = {{"core.quotePath", "false"}};
  // The variable is set only for this one child process; without `index_file`, git uses the
  // repository's own index.
  if (index_file) spec.env_set.emplace_back("GIT_INDEX_FILE", util::path_text(*index_file));
  return util::run_process(spec);
}

std::optional<std::string> git_stdout(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                      const std::optional<std::filesystem::path>& index_file) {
  const auto r = run_git(args, cwd, index_file);
  // A git that could not be started and one that exited with a nonzero status both give nothing,
  // so callers cannot tell the two apart.
  if (!r || !r->success()) return std::nullopt;
  return util::utf8_lossy(r->out);
}

std::string unquote_path(std::string_view text) {
  // The text must be at least two characters long and start and end with a quote, so `a"` or a
  // lone `"` comes back unchanged.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view body = text.substr(1, text.size() - 2);
  std::string name;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // An unescaped quote inside cannot come from git: not its quoting, so leave the text alone.
    if (c == '"') return std::string(text);
    if (c != '\\') {
      name += c;
      continue;
    }
    // A backslash that ends the body escapes nothing, so the quoting is malformed and the original
    // text is returned.
    if (++i == body.size()) return std::string(text);
    switch (const char e = body[i]; e) {
      case 'a': name += '\a'; break;
      case 'b': name += '\b'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'v': name += '\v'; break;
      case 'f': name += '\f'; break;
      case 'r': name += '\r'; break;
      case '"': name += '"'; break;
      case '\\': name += '\\'; break;
      default: {
        // Any other byte is written as three octal digits.
        if (i + 2 >= body.size() || e < '0' || e > '3') return std::string(text);
        const char d1 = body[i + 1];
        const char d2 = body[i + 2];
        if (d1 < '0' || d1 > '7' || d2 < '0' || d2 > '7') return std::string(text);
        // For example, `\303` gives (3<<6)|(0<<3)|3 = 195. Two such escapes in a row rebuild one
        // multi-byte UTF-8 character byte by byte.
        name += static_cast<char>(((e - '0') << 6) | ((d1 - '0') << 3) | (d2 - '0'));
        i += 2;
      }
    }
  }
  // Validation happens only after every escape is decoded, because single bytes of a character are
  // not valid UTF-8 on their own.
  return util::utf8_lossy(name);
}

std::optional<std::string> show_toplevel(const std::filesystem::path& dir) {
  const auto r = run_git({"rev-parse", "--show-toplevel"}, dir);
  // Invalid UTF-8 counts as failure here: the root must be exact.
  if (!r || !r->success() || !util::is_valid_utf8(r->out)) return std::nullopt;
  return std::string(util::trim(r->out));
}

std::optional<std::string> resolve_commit(const std::filesystem::path& repo_root, const std::string& rev) {
  // "--end-of-options": a revision that begins with "-" is still a revision, never an option.
  const auto out = git_stdout({"rev-parse", "--verify", "--quiet", "--end-of-options", rev + "^{commit}"}, repo_root);
  // Failure and empty output are treated the same: both give nothing rather than an empty id.
  const std::string_view id = out ? util::trim(*out) : std::string_view();
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::optional<std::string> merge_base(const std::filesystem::path& repo_root, const std::string& a,
                                      const std::string& b) {
  const auto out = git_stdout({"merge-base", "--end-of-options", a, b}, repo_root);
  const std::string_view id = out ? util::trim(*out) : std::string_view();
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

}  // namespace murkwall::git
