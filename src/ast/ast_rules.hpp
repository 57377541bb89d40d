#pragma once
// Structural ("bucket-B") rules: ast-grep YAML rule directories run over the files of a run, its
// JSON report mapped to violations with engine "ast".
//
//   ast::AstTargets targets{files};                        // the gate's files, .ts/.tsx kept
//   finding::StageOutput out = ast::run_ast_stage(config, targets);   // the gate's stage
//   ast::AstRun run = ast::run_ast_rules(config, targets);             // the raw run (self-test)
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "enumerate/file_set.hpp"
#include "finding/stage_output.hpp"

namespace murkwall::ast {

/// The notice of a run that found no usable executable.
inline constexpr std::string_view kNotFoundNotice =
    "ast-grep binary not found (npm i -g @ast-grep/cli) — bucket-B rules SKIPPED";
/// The notice of a run that uses the executable found on the search path: a project-local one
/// (node_modules/.bin) would be used first, and pins the version.
inline constexpr std::string_view kPathBinaryNotice =
    "ast-grep: using PATH binary (version not pinned — results may differ from CI; pin it: npm i -D @ast-grep/cli)";

/// What one call of `run_ast_rules` produced: the matches in the order ast-grep reported them, and
/// its notices as ast-grep's own (one line of text each, without any prefix).
struct AstRun : finding::StageOutput {
  /// False only when no executable was found or the temporary directory, its configuration file or
  /// the process could not be created or started; true otherwise, even when nothing was checked or
  /// the output could not be read.
  bool available = true;
};

/// Which paths ast-grep is asked to check.
struct AstTargets {
  /// Repository-relative paths (the gate's file set), or nothing for an all-files run, which passes
  /// the configuration's `roots` as written and lets ast-grep walk them.
  std::optional<std::vector<std::string>> paths;
  /// When set, `paths` are passed as they are; otherwise only those ending in ".ts" or ".tsx" are,
  /// and only when some rule is written for that language.
  bool unfiltered = false;
  /// Parallel to `paths`: what is committed for each path. When given, ast-grep checks these
  /// contents, laid out under the same relative paths in a temporary tree, not the working tree; a
  /// path without content is not checked.
  const std::vector<enumerate::Blob>* contents = nullptr;
  /// For an all-files run: the files the walk of the roots would meet. Those larger than the
  /// configuration's `astMaxFileBytes` are left out of ast-grep's walk by name (one "--globs=!/…"
  /// argument each); should one of their paths hold a control character, ast-grep is given the
  /// others by name instead of walking the roots.
  const std::vector<std::string>* walk_files = nullptr;
};

/// Runs the configuration's existing AST rule directories through ast-grep over `targets`, with the
/// repository root as working directory. The executable is the repository's
/// "node_modules/.bin/ast-grep" when present, else "ast-grep" on the search path. Files larger than
/// the configuration's `astMaxFileBytes` are not handed to it (one notice names them): the tool's
/// memory grows without bound on huge minified files. A temporary "murkwall-sg-" directory holds
/// the generated "sgconfig.yml" (and the committed contents, when given) and is removed before
/// returning, whatever happened: in memory (/dev/shm) unless $TMPDIR is set or that cannot hold
/// it, else in the system's temporary directory. Never fails: every problem is a notice.
AstRun run_ast_rules(const config::ProjectConfig& config, const AstTargets& targets);

/// The "sgconfig.yml" text naming `rule_dirs`: "ruleDirs:" and one "  - <dir>" line per directory,
/// each line ending in a line feed.
std::string sgconfig_text(const std::vector<std::filesystem::path>& rule_dirs);

/// Steps that read a finished scan: standard output as the JSON array of matches (each object
/// element mapped to a violation, in order) and standard error's error text. Appends to `run`.
void read_scan_output(std::string_view stdout_text, std::string_view stderr_text, AstRun& run);

/// The gate-side post-filter, in order: drops ids listed in `astDisable`; keeps a built-in UX AST
/// id (of any UX sub-module) only when the UX AST severity map has it, with the mapped severity;
/// keeps everything else unchanged. It leaves no notices.
finding::StageOutput filter_ast_violations(std::vector<finding::Violation> violations,
                                           const config::ProjectConfig& config);

/// The run's notices as gate notices: each as "ast-grep: {}" when ast-grep was available, else all
/// joined with "; " into one notice (none when there are none).
std::vector<std::string> gate_notices(const AstRun& run);

/// The AST stage of a gate run: `run_ast_rules` over `targets`, its matches through
/// `filter_ast_violations`, its notices as `gate_notices`.
finding::StageOutput run_ast_stage(const config::ProjectConfig& config, const AstTargets& targets);

}  // namespace murkwall::ast
