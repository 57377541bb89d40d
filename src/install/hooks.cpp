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

// Safe under `set -e` (husky runs hook files with `sh -e`) and `set -u`: every command that may
// fail is tested or followed by `||`. The first line keeps the status of what ran before the
// block, and the last gives it back, so a failure of the user's earlier commands is never masked.
const std::string_view kHookBlock =
    "# murkwall-hook v1 BEGIN\n"
    "MURKWALL_STATUS=$?\n"
    "MURKWALL_GIT_DIR=$(git rev-parse --absolute-git-dir 2>/dev/null) || MURKWALL_GIT_DIR=\n"
    "MURKWALL_ROOT=$(git rev-parse --show-toplevel 2>/dev/null) || MURKWALL_ROOT=\n"
    "if [ -n \"${GIT_DIR:-}\" ] && [ -z \"${GIT_WORK_TREE:-}\" ] && [ -z \"$(git config core.worktree 2>/dev/null)\" ]; then\n"
    "  case $MURKWALL_GIT_DIR in\n"
    "    */.git) MURKWALL_ROOT=${MURKWALL_GIT_DIR%/.git} ;;\n"
    "    */.git/worktrees/*) read -r MURKWALL_ROOT 2>/dev/null <\"$MURKWALL_GIT_DIR/gitdir\" && MURKWALL_ROOT=${MURKWALL_ROOT%/.git} || MURKWALL_ROOT= ;;\n"
    "  esac\n"
    "fi\n"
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
    "  if [ -n \"${GIT_DIR:-}\" ]; then\n"
    "    case ${GIT_INDEX_FILE:-} in '' | /*) ;; *) GIT_INDEX_FILE=$PWD/$GIT_INDEX_FILE ;; esac\n"
    "    GIT_DIR=$MURKWALL_GIT_DIR GIT_WORK_TREE=$MURKWALL_ROOT \"$MURKWALL_ENGINE\" --staged --config \"$MURKWALL_ROOT/.murkwall/config.toml\" || exit 1\n"
    "  else\n"
    "    \"$MURKWALL_ENGINE\" --staged --config \"$MURKWALL_ROOT/.murkwall/config.toml\" || exit 1\n"
    "  fi\n"
    "elif git cat-file -e :.murkwall/config.toml 2>/dev/null; then\n"
    "  echo \"murkwall: .murkwall/config.toml is in the index but not in the work tree (${MURKWALL_ROOT:-none found}) — commit BLOCKED (commit from the project, or set GIT_WORK_TREE)\" >&2\n"
    "  exit 1\n"
    "fi\n"
    "(exit \"$MURKWALL_STATUS\")\n"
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

std::string fresh_hook(std::string_view header) { return fmt::format("{}{}\n", header, kHookBlock); }

/// Whether the hook line `piece` ends the script there (the block must run before it): `exec`
/// anywhere, or an unindented `exit` (a top-level one: nothing after it ever runs).
bool ends_the_script(std::string_view piece) {
  if (util::trim_start(piece).substr(0, 5) == "exec ") return true;
  if (piece.substr(0, 4) != "exit") return false;
  return piece.size() == 4 || piece[4] == ' ' || piece[4] == '\t' || piece[4] == ';';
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

/// The file's text, or nothing when there is no regular file of that name (a missing file, a
/// directory or a symbolic link all count as none).
util::Result<std::optional<std::string>> read_existing(const fs::path& file) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return std::optional<std::string>{};
  auto text = util::read_file(file);
  if (!text) return io_error(fmt::format("read {}: {}", util::path_text(file), text.error()));
  if (!util::is_valid_utf8(*text))
    return io_error(fmt::format("read {}: stream did not contain valid UTF-8", util::path_text(file)));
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

/// The outcome of replacing `existing` (nothing: no file) with `text`.
HookOutcome outcome_of(const std::optional<std::string>& existing, const std::string& text) {
  if (!existing) return HookOutcome::Created;
  if (*existing == text) return HookOutcome::Unchanged;
  return existing->find(kCurrentBegin) != std::string::npos ? HookOutcome::Updated : HookOutcome::Appended;
}

/// Writes `text` through a temporary file and a rename (a failed write leaves the old file intact);
/// a created file gets `mode` less the umask, an existing one keeps its mode.
util::Status write_whole(const fs::path& file, const std::string& text, fs::perms mode) {
  if (auto written = util::write_file_atomic(file, text, mode); !written)
    return io_error(fmt::format("open {}: {}", util::path_text(file), written.error()));
  return util::Unit{};
}

/// Installs the block into one hook file. A git hook (`executable`) gets the bash header when
/// created and the execute bit always (also when unchanged: one that git skips gates nothing); a
/// husky hook file is tracked, run by husky's `sh -e`, and keeps the mode it has.
util::Result<HookOutcome> install_hook_file(const fs::path& hook, std::string_view header, bool executable) {
  MURKWALL_TRY_ASSIGN(const std::optional<std::string> existing, read_existing(hook));
  const std::string text = compute_hook_text(existing, header);
  const HookOutcome outcome = outcome_of(existing, text);
  if (outcome != HookOutcome::Unchanged) MURKWALL_TRY(write_whole(hook, text, fs::perms(executable ? 0755 : 0644)));
  if (executable) MURKWALL_TRY(ensure_executable(hook));
  return outcome;
}

util::Status make_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return io_error(fmt::format("create hooks dir {}: {}", util::path_text(dir), ec.message()));
  return util::Unit{};
}

/// The plain git hooks: the block in every gated hook of the hooks directory.
util::Status install_git_files(const fs::path& dir, std::string_view note, HookInstall& result) {
  MURKWALL_TRY(make_dir(dir));
  for (const std::string& hook : kGatedHooks) {
    MURKWALL_TRY_ASSIGN(const HookOutcome outcome, install_hook_file(dir / hook, kShebang, true));
    result.files.push_back(HookFile{hook, dir / hook, outcome, std::string(note)});
  }
  return util::Unit{};
}

/// Removes the murkwall blocks from a hook file a manager generates (it rewrites the file, and a
/// block there may sit after a line that ends the hook).
util::Status remove_blocks(const fs::path& hook, HookInstall& result) {
  MURKWALL_TRY_ASSIGN(const std::optional<std::string> existing, read_existing(hook));
  if (!existing) return util::Unit{};
  const std::string stripped = strip_hook_blocks(*existing);
  if (stripped == *existing) return util::Unit{};
  MURKWALL_TRY(write_whole(hook, stripped, fs::perms(0755)));
  result.cleaned.push_back(hook);
  return util::Unit{};
}

/// husky 9: the tracked `.husky/<hook>` files, which husky's generated `_/<hook>` runs.
util::Status install_husky(const fs::path& hooks_dir, const fs::path& husky_dir, HookInstall& result) {
  for (const std::string& hook : kGatedHooks) {
    MURKWALL_TRY_ASSIGN(const HookOutcome outcome, install_hook_file(husky_dir / hook, "", false));
    result.files.push_back(HookFile{hook, husky_dir / hook, outcome, ", run by husky"});
  }
  for (const std::string& hook : kGatedHooks) MURKWALL_TRY(remove_blocks(hooks_dir / hook, result));
  return util::Unit{};
}

/// The manager's configuration with the gate added, or what to add by hand.
util::Result<std::string> managed_config_text(const ManagerSetup& setup, const std::optional<std::string>& existing) {
  const bool lefthook = setup.manager == HookManager::Lefthook;
  const bool simple = setup.manager == HookManager::SimpleGitHooks;
  const std::string snippet = lefthook ? lefthook_snippet(kGatedHooks)
                              : simple ? simple_git_hooks_snippet(kGatedHooks)
                                       : precommit_snippet();
  const std::string path = util::path_text(setup.target);
  const char* manager = hook_manager_word(setup.manager);
  if (!setup.editable) {
    // A format the installer does not edit: a gate the user added by hand is taken as it is.
    if (existing && existing->find("murkwall") != std::string::npos) return *existing;
    const std::string why = !existing ? fmt::format("no {} configuration found", manager)
                            : simple  ? std::string("murkwall edits only the JSON forms")
                                      : std::string("murkwall edits only the YAML form");
    return tool_error(fmt::format("{} runs this repository's hooks, but {} ({}) — add this to your {} "
                                  "configuration{}, then run murkwall install-hooks again:\n{}",
                                  manager, path, why, manager,
                                  simple ? " (at the end of each command you have)" : "", snippet));
  }
  auto edited = lefthook ? lefthook_config_with_gate(existing.value_or(""), kGatedHooks)
                : simple ? simple_git_hooks_config_with_gate(existing.value_or(""),
                                                             setup.target.filename() == "package.json", kGatedHooks)
                         : precommit_config_with_gate(existing.value_or(""));
  if (!edited)
    return tool_error(fmt::format("cannot add the gate to {} safely ({}) — add this to it, then run murkwall "
                                  "install-hooks again:\n{}",
                                  path, edited.error(), snippet));
  return std::move(*edited);
}

/// lefthook, pre-commit and simple-git-hooks: the gate as a command of their configuration, which
/// their own reinstalls keep. A gated hook the manager has not generated yet gets the plain block
/// meanwhile, so the gate is never off; one lefthook or pre-commit has generated (it reads the
/// configuration when it runs) loses any block an older install appended. simple-git-hooks copies
/// the commands into the hooks only when it runs, so its hooks get the plain block now.
util::Status install_managed(const fs::path& hooks_dir, const ManagerSetup& setup, HookInstall& result) {
  MURKWALL_TRY_ASSIGN(const std::optional<std::string> existing, read_existing(setup.target));
  MURKWALL_TRY_ASSIGN(const std::string text, managed_config_text(setup, existing));
  const HookOutcome outcome = outcome_of(existing, text);
  if (outcome != HookOutcome::Unchanged) MURKWALL_TRY(write_whole(setup.target, text, fs::perms(0644)));
  const bool lefthook = setup.manager == HookManager::Lefthook;
  const bool simple = setup.manager == HookManager::SimpleGitHooks;
  result.files.push_back(HookFile{"pre-commit", setup.target, outcome,
                                  lefthook ? ", lefthook command murkwall for pre-commit and pre-merge-commit"
                                  : simple ? ", simple-git-hooks commands pre-commit and pre-merge-commit"
                                           : ", pre-commit framework hook murkwall"});
  MURKWALL_TRY(make_dir(hooks_dir));
  const std::string note = lefthook ? ", until lefthook install takes it over"
                           : simple ? ", until simple-git-hooks writes it again from its configuration"
                                    : ", until pre-commit install takes it over";
  for (const std::string& hook : kGatedHooks) {
    MURKWALL_TRY_ASSIGN(const std::optional<std::string> current, read_existing(hooks_dir / hook));
    if (!simple && current && generated_by(setup.manager, *current)) {
      MURKWALL_TRY(remove_blocks(hooks_dir / hook, result));
      // Installing over an existing hook, pre-commit keeps it as `<hook>.legacy` and lefthook as
      // `<hook>.old`, and both still run it: a block from before would gate every commit twice.
      for (const char* kept : {".legacy", ".old"}) MURKWALL_TRY(remove_blocks(hooks_dir / (hook + kept), result));
      continue;
    }
    MURKWALL_TRY_ASSIGN(const HookOutcome plain, install_hook_file(hooks_dir / hook, kShebang, true));
    result.files.push_back(HookFile{hook, hooks_dir / hook, plain, note});
  }
  return util::Unit{};
}

}  // namespace

std::string strip_hook_blocks(const std::string& text) {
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

const char* hook_outcome_word(HookOutcome outcome) {
  switch (outcome) {
    case HookOutcome::Created: return "created";
    case HookOutcome::Updated: return "updated";
    case HookOutcome::Appended: return "appended";
    case HookOutcome::Unchanged: return "unchanged";
  }
  return "unchanged";
}

std::string compute_hook_text(const std::optional<std::string>& existing, std::string_view header) {
  if (!existing) return fresh_hook(header);
  const std::string stripped = strip_hook_blocks(*existing);
  if (util::trim(stripped).empty()) return fresh_hook(header);

  std::vector<std::string> pieces = util::split(stripped, '\n');
  for (std::string& piece : pieces) {
    // The gate must run before a script hands control to another program or ends for good.
    if (ends_the_script(piece)) {
      piece = fmt::format("{}\n{}", kHookBlock, piece);
      return util::join(pieces, "\n");
    }
  }
  std::string text = stripped;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return fmt::format("{}\n{}\n", text, kHookBlock);
}

std::string compute_hook_text(const std::optional<std::string>& existing) {
  return compute_hook_text(existing, kShebang);
}

util::Result<HookInstall> install_hooks(const fs::path& repo_dir) {
  MURKWALL_TRY_ASSIGN(const HooksDir located, locate_hooks_dir(repo_dir));
  HookInstall result;
  result.work_tree = work_tree_of(repo_dir);
  const ManagerSetup setup = detect_hook_manager(located.dir, result.work_tree);
  result.manager = setup.manager;
  switch (setup.manager) {
    case HookManager::Husky: MURKWALL_TRY(install_husky(located.dir, setup.target, result)); break;
    case HookManager::Lefthook:
    case HookManager::PreCommit:
    case HookManager::SimpleGitHooks: MURKWALL_TRY(install_managed(located.dir, setup, result)); break;
    case HookManager::Git: MURKWALL_TRY(install_git_files(located.dir, "", result)); break;
  }
  result.path = result.files.front().path;
  result.outcome = result.files.front().outcome;
  return result;
}

std::optional<std::string> hook_engine_warning(const fs::path& work_tree, const util::Environment& env) {
  const std::optional<std::string>& bin = env.murkwall_bin;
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
  if (util::find_on_path("murkwall", env.search_path)) return std::nullopt;
  return std::string(
      "murkwall: WARNING — murkwall is not on PATH, not in the project's node_modules/.bin and MURKWALL_BIN is not "
      "set, so the pre-commit hook will BLOCK every commit (\"engine not found\") — put murkwall on PATH, install it "
      "with npm i -D murkwall, or set MURKWALL_BIN to its full path\n");
}

std::string hook_install_message(const HookInstall& install) {
  std::vector<std::string> lines;
  for (const HookFile& file : install.files)
    lines.push_back(fmt::format("murkwall: {} hook {} ({}{})", file.hook, hook_outcome_word(file.outcome),
                                util::path_text(file.path), file.note));
  for (const fs::path& cleaned : install.cleaned)
    lines.push_back(fmt::format("murkwall: removed an old murkwall block from {} ({} rewrites that file)",
                                util::path_text(cleaned), hook_manager_word(install.manager)));
  return util::join(lines, "\n");
}

std::string hook_summary(const HookInstall& install) {
  const char* word = hook_outcome_word(install.outcome);
  if (install.manager == HookManager::Git) return word;
  fs::path shown = install.path;
  if (!install.work_tree.empty()) {
    const fs::path rel = install.path.lexically_relative(install.work_tree);
    if (!rel.empty() && rel.begin()->string() != "..") shown = rel;
  }
  return fmt::format("{} ({}, {})", word, util::path_text(shown), hook_manager_word(install.manager));
}

bool is_not_a_repository(const std::string& error) {
  return error.rfind("tool: git rev-parse --git-dir", 0) == 0;
}

}  // namespace murkwall::install
