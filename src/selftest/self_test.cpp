#include "selftest/self_test.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ast/ast_rules.hpp"
#include "checkers/parser_fixtures.hpp"
#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::selftest {

namespace fs = std::filesystem;

namespace {

// Collects the report lines and counts the failures among them.
class Report {
 public:
  explicit Report(std::ostream& out) : out_(out) {}

  void line(const std::string& text) {
    out_ << text << '\n';
    out_.flush();
  }
  void fail(const std::string& text) {
    line("FAIL " + text);
    failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::ostream& out_;
  bool failed_ = false;
};

// A file's text; invalid UTF-8 is a read error, as for any text read.
util::Result<std::string> read_text(const fs::path& path) {
  auto data = util::read_file(path);
  if (data && !util::is_valid_utf8(*data)) return util::make_error("stream did not contain valid UTF-8");
  return data;
}

// One regex rule: it must fire on its canary and stay quiet on each negative canary.
void check_regex_rule(const rules::Pattern& rule, Report& report) {
  if (!rule.canary) {
    report.line(fmt::format("WARN {}: no canary — cannot prove rule still fires", rule.id));
    return;
  }
  auto regex = regex_engine::compile_rule_pattern(rule.pattern, rule.flags);
  if (!regex) {
    report.fail(fmt::format("{}: regex invalid: {}", rule.id, regex.error()));
    return;
  }
  if ((*regex)->search_checked(*rule.canary)) {
    report.line(fmt::format("OK {}", rule.id));
  } else {
    report.fail(fmt::format("{}: canary not matched: {}", rule.id, *rule.canary));
  }
  for (const std::string& negative : rule.negative_canary) {
    // Each negative canary is proved with the pattern as the scanner would compile it.
    auto again = regex_engine::compile_rule_pattern(rule.pattern, rule.flags);
    if (!again) {
      report.fail(fmt::format("{}: regex invalid: {}", rule.id, again.error()));
      continue;
    }
    if ((*again)->search_checked(negative)) {
      report.fail(fmt::format("{}: negative canary matched: {}", rule.id, negative));
    } else {
      report.line(fmt::format("OK {} (negative)", rule.id));
    }
  }
}

// The fixture directories that exist. A missing engine directory is a failure (the installation is
// broken); a missing project one is only a warning: git drops empty directories, so a fresh clone of
// a project without fixtures of its own lacks it, and nothing is lost by that.
std::vector<fs::path> existing_fixture_dirs(const config::ProjectConfig& config, const fs::path& engine_root,
                                            Report& report) {
  const std::string engine_fixtures = util::path_text(engine_root / "rules" / "baseline" / "fixtures");
  std::vector<fs::path> existing;
  for (const fs::path& dir : config.fixture_dirs) {
    if (util::path_exists(dir)) {
      existing.push_back(dir);
    } else if (util::path_text(dir) == engine_fixtures) {
      report.fail(fmt::format("config: fixtures dir missing: {}", util::path_text(dir)));
    } else {
      report.line(fmt::format("WARN config: fixtures dir missing: {}", util::path_text(dir)));
    }
  }
  return existing;
}

// The AST rules over the fixtures, unfiltered: "murkwall-canary" must be among the findings.
ast::AstRun check_ast_canary(const config::ProjectConfig& config, const std::vector<fs::path>& fixture_dirs,
                             Report& report) {
  ast::AstTargets targets;
  targets.unfiltered = true;
  targets.paths.emplace();
  for (const fs::path& dir : fixture_dirs) {
    // ast-grep runs in the repository root; the directories were found from this process's one.
    std::error_code ec;
    const fs::path absolute = fs::absolute(dir, ec);
    targets.paths->push_back((ec ? dir : absolute).string());
  }
  ast::AstRun run = ast::run_ast_rules(config, targets);

  if (!run.available) {
    report.line(fmt::format("WARN ast-grep unavailable — bucket-B self-test skipped: {}", util::join(run.notices, "; ")));
  } else if (std::any_of(run.violations.begin(), run.violations.end(),
                         [](const finding::Violation& v) { return v.rule_id == "murkwall-canary"; })) {
    report.line(fmt::format("OK ast-grep canary ({} fixture violations)", run.violations.size()));
  } else {
    for (const std::string& notice : run.notices) report.line("FAIL ast: " + notice);
    report.fail("ast-grep canary: murkwall-canary did not fire on fixtures");
  }
  return run;
}

// The rule files of one project AST directory, by name.
util::Result<std::vector<fs::path>> rule_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".yml") || name.ends_with(".yaml")) files.push_back(it->path());
  }
  if (ec) return util::make_error(ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// One project rule file: its first top-level "id:" must have fired on the fixtures.
void check_project_rule_file(const fs::path& file, const config::ProjectConfig& config, const ast::AstRun& run,
                             const regex_engine::Regex& id_line, Report& report) {
  const std::string shown = util::path_text(file);
  auto text = read_text(file);
  if (!text) {
    report.fail(fmt::format("ast {}: read: {}", shown, text.error()));
    return;
  }
  const auto captures = id_line.captures(*text);
  if (!captures || captures->size() < 2 || !(*captures)[1]) {
    report.fail(fmt::format("ast {}: no \"id:\" line", shown));
    return;
  }
  const std::string id = text->substr((*captures)[1]->begin, (*captures)[1]->end - (*captures)[1]->begin);
  if (config.ast_disable.contains(id)) {
    report.line(fmt::format("SKIP ast {} (astDisable)", id));
  } else if (std::any_of(run.violations.begin(), run.violations.end(),
                         [&](const finding::Violation& v) { return v.rule_id == id; })) {
    report.line(fmt::format("OK ast {}", id));
  } else {
    report.fail(fmt::format("ast {}: did not fire on fixtures — add a trigger to the project fixtures dir", id));
  }
}

// Every configured AST directory besides the engine's baseline one must have each rule fire.
void check_project_ast_rules(const config::ProjectConfig& config, const fs::path& engine_root,
                             const ast::AstRun& run, Report& report) {
  const std::string engine_ast = (engine_root / "rules" / "baseline" / "ast").string();
  std::vector<fs::path> dirs;
  for (const fs::path& dir : config.ast_rule_dirs) {
    if (dir.string() != engine_ast && util::path_exists(dir)) dirs.push_back(dir);
  }
  if (dirs.empty()) return;
  if (!run.available) {
    report.line("WARN ast-grep unavailable — project ast rules not verified");
    return;
  }
  auto id_line = regex_engine::Regex::compile(R"(^id:\s*(\S+))", regex_engine::RegexOptions{.multiline = true});
  if (!id_line) {
    report.fail("ast: id pattern: " + id_line.error());
    return;
  }
  for (const fs::path& dir : dirs) {
    auto files = rule_files(dir);
    if (!files) {
      report.fail(fmt::format("ast {}: read dir: {}", util::path_text(dir), files.error()));
      continue;
    }
    for (const fs::path& file : *files) check_project_rule_file(file, config, run, **id_line, report);
  }
}

// Each checker's parser, applied to its recorded output, must give exactly the expected findings.
void check_parsers(const fs::path& engine_root, Report& report) {
  const fs::path dir = engine_root / "rules" / "baseline" / "fixtures" / "checker-outputs";
  for (const checkers::ParserFixture& fixture : checkers::parser_fixtures()) {
    const fs::path input_path = dir / fixture.input_file;
    const fs::path expected_path = dir / fixture.expected_file;
    if (!util::path_exists(input_path) || !util::path_exists(expected_path)) {
      report.fail(fmt::format("parser {}: fixture missing", fixture.checker));
      continue;
    }
    auto input = read_text(input_path);
    auto expected = input ? read_text(expected_path) : input;
    if (!expected) {
      report.fail(fmt::format("parser {}: {}", fixture.checker, expected.error()));
      continue;
    }
    auto rendered = checkers::render_parsed_fixture(fixture.checker, *input);
    if (!rendered) {
      report.fail(fmt::format("parser {}: {}", fixture.checker, rendered.error()));
    } else if (*rendered == checkers::canonical_expected_text(*expected)) {
      report.line(fmt::format("OK parser {}", fixture.checker));
    } else {
      report.fail(fmt::format("parser {}: parsed output != expected", fixture.checker));
    }
  }
}

}  // namespace

int run_self_test(const config::ProjectConfig& config, const fs::path& engine_root, std::ostream& err) {
  Report report(err);
  for (const rules::Pattern& rule : config.patterns) check_regex_rule(rule, report);
  for (const fs::path& root : config.root_paths) {
    if (!util::path_exists(root)) report.fail(fmt::format("config: root missing: {}", util::path_text(root)));
  }
  const std::vector<fs::path> fixture_dirs = existing_fixture_dirs(config, engine_root, report);
  const ast::AstRun run = check_ast_canary(config, fixture_dirs, report);
  check_project_ast_rules(config, engine_root, run, report);
  check_parsers(engine_root, report);
  return report.failed() ? 1 : 0;
}

}  // namespace murkwall::selftest
