#include "install/hooks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "git/git.hpp"
#include "install/setup_error.hpp"
#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::install {

namespace fs = std::filesystem;

const std::string_view kHookBlock =
    "# murkwall-hook v1 BEGIN\n"
    "MURKWALL_ROOT=$(git rev-parse --show-toplevel 2>/dev/null)\n"
    "if [ -n \"$MURKWALL_ROOT\" ] && [ -f \"$MURKWALL_ROOT/.murkwall/config.toml\" ]; then\n"
    "  MURKWALL_ENGINE=${MURKWALL_BIN:-}\n"
    "  if [ -z \"$MURKWALL_ENGINE\" ] && [ -f \"$MURKWALL_ROOT/node_modules/.bin/murkwall\" ] && [ -x \"$MURKWALL_ROOT/node_modules/.bin/murkwall\" ]; then\n"
    "    MURKWALL_ENGINE=\"$MURKWALL_ROOT/node_modules/.bin/murkwall\"\n"
    "  fi\n"
    "  if [ -z \"$MURKWALL_ENGINE\" ]; then MURKWALL_ENGINE=$(command -v murkwall 2>/dev/null) || MURKWALL_ENGINE=; fi\n"
    "  if [ -z \"$MURKWALL_ENGINE\" ]; then\n"
    "    echo \"murkwall: engine not found on PATH (install murkwall or set MURKWALL_BIN) — commit BLOCKED\" >&2\n"
    "    exit 1\n"
    "  fi\n"
    "  \"$MURKWALL_ENGINE\" --staged --config \"$MURKWALL_ROOT/.murkwall/config.toml\" || exit 1\n"
    "fi\n"
    "# murkwall-hook v1 END";

namespace {

constexpr std::string_view kShebang = "#!/usr/bin/env bash\n";
constexpr std::string_view kCurrentBegin = "# murkwall-hook v1 BEGIN";

// A block of any version, with or without the hyphen in the product word, runs from its BEGIN line
// (leading blanks allowed) to the first END marker after it, through the END line and one newline.
// A BEGIN without an END is a dangling block that runs to the end of the text. The two markers are
// searched separately rather than as one lazy span: a span over a very long hook would exhaust the
// matcher's step limit, and a block missed that way would then be taken for a dangling one and
// everything after it deleted.
constexpr std::string_view kBeginPattern = R"((?m)^[ \t]*# murk-?wall-hook v\d+ BEGIN)";
constexpr std::string_view kEndPattern = R"(# murk-?wall-hook v\d+ END[^\n]*\n?)";

regex_engine::RegexPtr compile_static(std::string_view pattern, const char* what) {
  auto compiled = regex_engine::Regex::compile(pattern);
  if (!compiled) {
    // These patterns are constants of the program: failing to compile them is a build fault.
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  return *compiled;
}

const regex_engine::Regex& begin_regex() {
  static const regex_engine::RegexPtr re = compile_static(kBeginPattern, "static dangling regex");
  return *re;
}

const regex_engine::Regex& end_regex() {
  static const regex_engine::RegexPtr re = compile_static(kEndPattern, "static block regex");
  return *re;
}

std::string fresh_hook() { return fmt::format("{}{}\n", kShebang, kHookBlock); }

/// `text` without any of the old blocks: every complete one, then a dangling one.
std::string strip_blocks(const std::string& text) {
  std::string kept;
  size_t pos = 0;
  for (;;) {
    const auto begin = begin_regex().search(text, pos);
    if (!begin) break;
    const auto end = end_regex().search(text, begin->end);
    if (!end) {
      // No END after this BEGIN: the rest of the text is a dangling block.
      kept.append(text, pos, begin->begin - pos);
      return kept;
    }
    kept.append(text, pos, begin->begin - pos);
    pos = end->end;
  }
  kept.append(text, pos);
  return kept;
}

struct HooksDir {
  fs::path dir;
};

util::Result<HooksDir> locate_hooks_dir(const fs::path& repo_dir) {
  if (const auto configured = git::git_stdout({"config", "core.hooksPath"}, repo_dir)) {
    const std::string_view value = util::trim(*configured);
    if (!value.empty()) return HooksDir{util::join_path(repo_dir, fs::path(std::string(value)))};
  }
  const auto git_dir = git::run_git({"rev-parse", "--git-dir"}, repo_dir);
  if (!git_dir) return tool_error(fmt::format("git rev-parse --git-dir: {}", git_dir.error()));
  if (!git_dir->success()) return tool_error("git rev-parse --git-dir failed (not a git repository?)");
  const fs::path dir = util::join_path(repo_dir, fs::path(std::string(util::trim(util::utf8_lossy(git_dir->out)))));
  return HooksDir{dir / "hooks"};
}

/// The work-tree root of the repository holding `dir`, or an empty path when git cannot say.
fs::path work_tree_of(const fs::path& dir) {
  const auto top = git::git_stdout({"rev-parse", "--show-toplevel"}, dir);
  if (!top) return {};
  const std::string_view text = util::trim(*top);
  return text.empty() ? fs::path{} : fs::path(std::string(text));
}

/// The hook's text, or nothing when there is no regular file of that name (a missing file, a
/// directory or a symbolic link all count as no hook).
util::Result<std::optional<std::string>> read_existing(const fs::path& hook) {
  std::error_code ec;
  if (fs::symlink_status(hook, ec).type() != fs::file_type::regular) return std::optional<std::string>{};
  auto text = util::read_file(hook);
  if (!text) return io_error(fmt::format("read {}: {}", util::path_text(hook), text.error()));
  if (!util::is_valid_utf8(*text))
    return io_error(fmt::format("read {}: stream did not contain valid UTF-8", util::path_text(hook)));
  return std::optional<std::string>{std::move(*text)};
}

/// Makes the hook executable by everyone who may read it: git skips a hook without the execute
/// bit, which would silently switch the gate off.
util::Status ensure_executable(const fs::path& hook) {
  struct stat st {};
  if (::stat(hook.c_str(), &st) != 0)
    return io_error(fmt::format("chmod {}: {}", util::path_text(hook), util::errno_text(errno)));
  const mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode | S_IXUSR;
  if (mode & S_IRGRP) wanted |= S_IXGRP;
  if (mode & S_IROTH) wanted |= S_IXOTH;
  if (wanted != mode && ::chmod(hook.c_str(), wanted) != 0)
    return io_error(fmt::format("chmod {}: {}", util::path_text(hook), util::errno_text(errno)));
  return util::Unit{};
}

}  // namespace

const char* hook_outcome_word(HookOutcome outcome) {
  switch (outcome) {
    case HookOutcome::Created: return "created";
    case HookOutcome::Updated: return "updated";
    case HookOutcome::Appended: return "appended";
    case HookOutcome::Unchanged: return "unchanged";
  }
  return "unchanged";
}

std::string compute_hook_text(const std::optional<std::string>& existing) {
  if (!existing) return fresh_hook();
  const std::string stripped = strip_blocks(*existing);
  if (util::trim(stripped).empty()) return fresh_hook();

  std::vector<std::string> pieces = util::split(stripped, '\n');
  for (std::string& piece : pieces) {
    // The gate must run before a script hands control to another program for good.
    if (util::trim_start(piece).substr(0, 5) == "exec ") {
      piece = fmt::format("{}\n{}", kHookBlock, piece);
      return util::join(pieces, "\n");
    }
  }
  std::string text = stripped;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return fmt::format("{}\n{}\n", text, kHookBlock);
}

util::Result<HookInstall> install_hooks(const fs::path& repo_dir) {
  MURKWALL_TRY_ASSIGN(const HooksDir located, locate_hooks_dir(repo_dir));
  const fs::path& dir = located.dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(fmt::format("create hooks dir {}: {}", util::path_text(dir), ec.message()));
  const fs::path hook = dir / "pre-commit";

  MURKWALL_TRY_ASSIGN(const std::optional<std::string> existing, read_existing(hook));
  const std::string text = compute_hook_text(existing);

  HookOutcome outcome = HookOutcome::Created;
  if (existing) {
    const std::string& old = *existing;
    if (old == text) {
      outcome = HookOutcome::Unchanged;
    } else {
      outcome = old.find(kCurrentBegin) != std::string::npos ? HookOutcome::Updated : HookOutcome::Appended;
    }
  }
  if (outcome != HookOutcome::Unchanged) {
    // Through a temporary file and a rename: a failed write leaves the old hook intact.
    if (auto written = util::write_file_atomic(hook, text, fs::perms(0755)); !written)
      return io_error(fmt::format("open {}: {}", util::path_text(hook), written.error()));
  }
  // Also for an unchanged hook: one that git skips for want of the execute bit gates nothing.
  MURKWALL_TRY(ensure_executable(hook));
  return HookInstall{hook, outcome, work_tree_of(repo_dir)};
}

std::optional<std::string> hook_engine_warning(const fs::path& work_tree) {
  const std::optional<std::string> bin = util::env_var("MURKWALL_BIN");
  if (bin && !bin->empty()) {
    if (util::is_file(*bin) && ::access(bin->c_str(), X_OK) == 0) return std::nullopt;
    return fmt::format(
        "murkwall: WARNING — MURKWALL_BIN ({}) is not an executable file, so the pre-commit hook will BLOCK every "
        "commit — point MURKWALL_BIN at the murkwall executable or unset it and put murkwall on PATH\n",
        *bin);
  }
  if (!work_tree.empty()) {
    // The project's own copy (`npm i -D murkwall`), which the block tries before the search path.
    const fs::path local = work_tree / "node_modules" / ".bin" / "murkwall";
    if (util::is_file(local) && ::access(local.c_str(), X_OK) == 0) return std::nullopt;
  }
  if (util::find_on_path("murkwall")) return std::nullopt;
  return std::string(
      "murkwall: WARNING — murkwall is not on PATH, not in the project's node_modules/.bin and MURKWALL_BIN is not "
      "set, so the pre-commit hook will BLOCK every commit (\"engine not found\") — put murkwall on PATH, install it "
      "with npm i -D murkwall, or set MURKWALL_BIN to its full path\n");
}

std::string hook_install_message(const HookInstall& install) {
  return fmt::format("murkwall: pre-commit hook {} ({})", hook_outcome_word(install.outcome),
                     util::path_text(install.path));
}

}  // namespace murkwall::install
