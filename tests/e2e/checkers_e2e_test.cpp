// The checker stage against the real tools (typescript, type-coverage, knip, jscpd,
// dependency-cruiser, pinned in tests/e2e/tools and installed by scripts/install-test-tools.sh) and
// the real seeptrap scanner, in a small TypeScript project inside a real git repository. Fake tools
// appear only where a real one cannot produce the case: garbage output, a crash, a tool that cannot
// start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "checkers/shared.hpp"
#include "enumerate/file_set.hpp"
#include "support/run_exe.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "util/strings.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using murkwall::finding::StageOutput;
using murkwall::config::ProjectConfig;
using murkwall::enumerate::GateMode;
using murkwall::enumerate::GateModeKind;
using murkwall::finding::Violation;
using murkwall::testing::git;
using murkwall::testing::TempDir;

namespace {

const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kFixture = kSource / "tests/e2e/fixtures/ts-project";
const fs::path kToolBin = kSource / "tests/e2e/tools/node_modules/.bin";
#ifdef SEEPTRAP_EXE
const fs::path kSeeptrap = SEEPTRAP_EXE;
#else
const fs::path kSeeptrap = fs::path(MURKWALL_EXE).parent_path() / "bin/seeptrap";
#endif

const std::vector<std::string> kRealTools = {"tsc", "type-coverage", "knip", "jscpd", "depcruise"};

// A copy of the fixture project in a fresh git repository, with a node_modules/.bin of links to the
// pinned tools (each tool resolves its own modules through the link's target).
class Project {
 public:
  explicit Project(const std::vector<std::string>& tools = kRealTools) : root_(dir_.path() / "repo") {
    fs::copy(kFixture, root_, fs::copy_options::recursive);
    fs::create_directories(root_ / "node_modules/.bin");
    for (const auto& tool : tools) link_tool(tool);
    std::ofstream(root_ / ".gitignore") << "node_modules/\n.murkwall/cache/\n";
    git(root_, {"init", "-q"});
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "initial"});
  }

  const fs::path& root() const { return root_; }

  void link_tool(const std::string& tool) const {
    const fs::path link = root_ / "node_modules/.bin" / tool;
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(fs::canonical(kToolBin / tool), link);
  }

  // A stand-in for a tool that a real one cannot imitate: a shell script with `body`.
  void fake_tool(const std::string& tool, const std::string& body, fs::perms mode = fs::perms(0755)) const {
    const fs::path path = root_ / "node_modules/.bin" / tool;
    std::error_code ec;
    fs::remove(path, ec);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, mode);
  }

  void write(const std::string& rel, const std::string& text) const { std::ofstream(root_ / rel) << text; }

  ProjectConfig config(json checkers, uint32_t concurrency = 3) const {
    ProjectConfig c;
    c.repo_root = root_;
    c.config_dir = root_ / ".murkwall";
    c.roots = {"src"};
    c.root_paths = {root_ / "src"};
    c.exts = {".ts", ".tsx"};
    c.skip_dirs = {"node_modules"};
    c.checkers = std::make_shared<const json>(std::move(checkers));
    c.checker_concurrency = concurrency;
    return c;
  }

  json health() const {
    auto text = murkwall::util::read_file(root_ / ".murkwall/cache/checker-health.json");
    return text ? json::parse(*text) : json();
  }

 private:
  TempDir dir_;
  fs::path root_;
};

json all_checkers() {
  return {{"tsc", true},          {"knip", true},      {"jscpd", json::object()},
          {"depcruise", true},    {"seeptrap", {{"bin", kSeeptrap.string()}}},
          {"type-coverage", true}, {"diff-shape", {{"maxDirs", 0}}}};
}

// The stage of a gate run in `kind` mode. The 30-second budget note depends on how busy the machine
// is, not on the project, so it is taken out of the notes (and reported on the test's output).
murkwall::finding::StageOutput run_stage(const ProjectConfig& config, GateModeKind kind) {
  const GateMode mode{kind, {}};
  const auto files = murkwall::enumerate::build_file_set(mode, config);
  auto out = murkwall::checkers::run_checker_stage(mode, files, config);
  std::erase_if(out.notices, [](const std::string& note) {
    const bool budget = note.starts_with("commit-tier checkers took ");
    if (budget) std::cout << "[ budget   ] " << note << "\n";
    return budget;
  });
  return out;
}

const Violation* find(const murkwall::finding::StageOutput& out, const std::string& rule, const std::string& file, uint32_t line) {
  for (const auto& v : out.violations) {
    if (v.rule_id == rule && v.file == file && v.line == line) return &v;
  }
  return nullptr;
}

std::string describe(const murkwall::finding::StageOutput& out) {
  std::string text = "findings:\n";
  for (const auto& v : out.violations) text += "  " + v.engine + " " + v.rule_id + " " + v.file + ":" + std::to_string(v.line) + " " + v.snippet + "\n";
  text += "notes:\n";
  for (const auto& n : out.notices) text += "  " + n + "\n";
  return text;
}

// Processes whose parent is this test process: every child must have been waited for.
std::vector<std::string> live_children() {
  std::vector<std::string> children;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    auto status = murkwall::util::read_file(entry.path() / "status");
    if (!status) continue;
    for (const auto& line : murkwall::util::split(*status, '\n')) {
      if (line.starts_with("PPid:") && murkwall::util::trim(line.substr(5)) == me) children.push_back(pid);
    }
  }
  return children;
}

std::set<std::string> jscpd_temp_dirs() {
  std::set<std::string> dirs;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("murkwall-jscpd-")) dirs.insert(name);
  }
  return dirs;
}

class CheckersE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& tool : kRealTools) {
      ASSERT_TRUE(fs::exists(kToolBin / tool)) << "missing " << tool << ": run scripts/install-test-tools.sh";
    }
    ASSERT_TRUE(fs::exists(kSeeptrap)) << "missing " << kSeeptrap << ": build the seeptrap target";
  }
  void TearDown() override { EXPECT_EQ(live_children(), std::vector<std::string>{}) << "a child was left running"; }
};

}  // namespace

TEST_F(CheckersE2E, FullScanReportsWhatEachRealToolFinds) {
  Project project;
  // A temporary directory of its own: other tests running at the same time make jscpd directories
  // in the shared one.
  TempDir own_tmp;
  murkwall::testing::ScopedEnv tmpdir("TMPDIR", own_tmp.path().string());
  const auto temp_before = jscpd_temp_dirs();
  const auto out = run_stage(project.config(all_checkers()), GateModeKind::Full);
  SCOPED_TRACE(describe(out));
  EXPECT_EQ(out.notices, std::vector<std::string>{});

  // tsc: a plain type error and one with an elaboration line.
  const Violation* plain = find(out, "tsc-TS2322", "src/index.ts", 8);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->snippet, "Type 'string' is not assignable to type 'number'.");
  EXPECT_EQ(plain->line_text, "  const total: number = \"free\";");
  EXPECT_EQ(plain->engine, "checker:tsc");
  const Violation* elaborated = find(out, "tsc-TS2322", "src/price.ts", 13);
  ASSERT_TRUE(elaborated);
  EXPECT_EQ(elaborated->snippet, "Type 'Promise<string>' is not assignable to type 'Promise<number>'. Type 'string' is not a")
      << "the elaboration joins the message, cut to 90 characters";

  // type-coverage: the implicit any parameter.
  const Violation* any = find(out, "type-coverage-uncovered", "src/price.ts", 5);
  ASSERT_TRUE(any);
  EXPECT_EQ(any->snippet, "implicitly any: raw");
  EXPECT_EQ(any->line_text, "export function parseLoose(raw) {");

  // knip: the unused file, exports and type.
  const Violation* orphan = find(out, "knip-files", "src/orphan.ts", 1);
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->snippet, "unused file: src/orphan.ts");
  const Violation* unused = find(out, "knip-exports", "src/price.ts", 5);
  ASSERT_TRUE(unused);
  EXPECT_EQ(unused->snippet, "unused exports: parseLoose");
  EXPECT_TRUE(find(out, "knip-exports", "src/price.ts", 9));
  EXPECT_TRUE(find(out, "knip-types", "src/price.ts", 11));

  // jscpd: the duplicated block, reported at its first location in a full scan.
  const Violation* clone = find(out, "jscpd-clone", "src/dup1.ts", 1);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->snippet, "duplicates src/dup2.ts:1-17 (17 lines)");
  EXPECT_EQ(clone->line_text, "export function sumTotals(values: number[]): number {");

  // dependency-cruiser: the cycle (error) and the orphan (warn).
  const Violation* cycle = find(out, "depcruise-no-circular", "src/cycle-a.ts", 1);
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->severity, "critical");
  EXPECT_EQ(cycle->snippet, "src/cycle-a.ts → src/cycle-b.ts violates no-circular");
  const Violation* orphan_rule = find(out, "depcruise-no-orphans", "src/orphan.ts", 1);
  ASSERT_TRUE(orphan_rule);
  EXPECT_EQ(orphan_rule->severity, "high");

  // seeptrap: the component that fetches and touches localStorage itself.
  const Violation* fetch = find(out, "seeptrap-direct-fetch", "src/ui/Profile.tsx", 3);
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->line_text, "  fetch(\"/api/me\").then((res) => res.json()).then((body) => {");
  EXPECT_TRUE(find(out, "seeptrap-web-storage", "src/ui/Profile.tsx", 6));

  // Results merge in table order; diff-shape never speaks in a full scan.
  const std::vector<std::string> order = {"checker:tsc",      "checker:knip",     "checker:jscpd",
                                          "checker:depcruise", "checker:seeptrap", "checker:type-coverage"};
  size_t last = 0;
  for (const auto& v : out.violations) {
    const auto at = std::find(order.begin(), order.end(), v.engine);
    ASSERT_NE(at, order.end()) << v.engine;
    const size_t index = static_cast<size_t>(at - order.begin());
    EXPECT_GE(index, last) << v.rule_id;
    last = index;
  }
  EXPECT_FALSE(fs::exists(project.root() / ".murkwall/cache/checker-health.json")) << "full runs keep no health";
  EXPECT_EQ(jscpd_temp_dirs(), temp_before) << "the jscpd report directory is removed";
}

TEST_F(CheckersE2E, StagedRunsReportTheChangedSideAndKeepHealth) {
  Project project;
  project.write("src/dup2.ts", murkwall::util::read_file(project.root() / "src/dup2.ts").value() + "// touched\n");
  git(project.root(), {"add", "src/dup2.ts"});
  const auto config = project.config(all_checkers());

  const auto cold_start = std::chrono::steady_clock::now();
  const auto first = run_stage(config, GateModeKind::Staged);
  const double cold = std::chrono::duration<double>(std::chrono::steady_clock::now() - cold_start).count();
  SCOPED_TRACE(describe(first));
  EXPECT_EQ(first.notices, std::vector<std::string>{});

  // Only dup2.ts is staged: the clone is reported there, naming the other side.
  const Violation* clone = find(first, "jscpd-clone", "src/dup2.ts", 1);
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->snippet, "duplicates src/dup1.ts:1-17 (17 lines)");
  EXPECT_FALSE(find(first, "jscpd-clone", "src/dup1.ts", 1));
  // Whole-project checkers still report everything; diff-shape sees the staged area.
  EXPECT_TRUE(find(first, "tsc-TS2322", "src/index.ts", 8));
  const Violation* shape = find(first, "diff-shape-mixed-concerns", "src/dup2.ts", 1);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->snippet, "staged files span 1 areas (max 0)");
  EXPECT_EQ(shape->resolution.rfind("Split into focused commits. Areas: src/(root). One deliberate change", 0), 0u)
      << shape->resolution;

  const fs::path cache = project.root() / ".murkwall/cache";
  EXPECT_EQ(murkwall::util::read_file(cache / ".gitignore").value(), "*\n");
  EXPECT_TRUE(fs::exists(cache / "tsc-tsconfig.json.tsbuildinfo")) << "tsc keeps its incremental state in the cache";
  json health = project.health();
  ASSERT_EQ(health["checkers"].size(), 7u) << health.dump(2);
  for (const auto& [name, entry] : health["checkers"].items()) {
    EXPECT_EQ(entry["consecutiveFailures"], 0) << name;
    EXPECT_TRUE(entry["lastOk"].is_string()) << name;
    EXPECT_TRUE(entry["lastDurationSeconds"].is_number()) << name;
    EXPECT_FALSE(entry.contains("lastError")) << name;
  }

  const auto warm_start = std::chrono::steady_clock::now();
  const auto second = run_stage(config, GateModeKind::Staged);
  const double warm = std::chrono::duration<double>(std::chrono::steady_clock::now() - warm_start).count();
  EXPECT_EQ(second.notices, std::vector<std::string>{});
  EXPECT_EQ(second.violations.size(), first.violations.size());
  std::cout << "[ timing   ] checker stage, 7 checkers, concurrency 3: cold " << cold << " s, warm " << warm << " s\n";
  const json timings = project.health()["checkers"];
  for (const auto& [name, entry] : timings.items()) {
    std::cout << "[ timing   ]   " << name << " " << entry["lastDurationSeconds"] << " s\n";
  }
}

TEST_F(CheckersE2E, BrokenCheckersAreNotesThenCheckerOff) {
  // depcruise is not installed at all; knip prints garbage; jscpd dies by a signal before writing its
  // report; type-coverage cannot be started; seeptrap is killed half-way through its JSON; tsc meets a
  // tsconfig it cannot use.
  Project project({"tsc"});
  project.fake_tool("knip", "echo '<html>Service Unavailable</html>'");
  project.fake_tool("jscpd", "kill -SEGV $$");
  project.fake_tool("type-coverage", "echo never", fs::perms(0644));
  project.write("tsconfig.bad.json", R"({"extends": "./missing-base.json"})");
  project.write("crashing-seeptrap", "#!/bin/sh\nprintf '{\"violations\": [{\"rule\": '\nkill -KILL $$\n");
  fs::permissions(project.root() / "crashing-seeptrap", fs::perms(0755));
  project.write("src/index.ts", murkwall::util::read_file(project.root() / "src/index.ts").value() + "// touched\n");
  git(project.root(), {"add", "src/index.ts"});

  json checkers = all_checkers();
  checkers["tsc"] = {{"tsconfig", "tsconfig.bad.json"}};
  checkers["seeptrap"] = {{"bin", "crashing-seeptrap"}};
  checkers.erase("diff-shape");
  const auto config = project.config(checkers);

  const auto first = run_stage(config, GateModeKind::Staged);
  SCOPED_TRACE(describe(first));
  // Infrastructure failures never become findings; what tsc still reports beside its failure counts.
  for (const auto& v : first.violations) EXPECT_EQ(v.engine, "checker:tsc") << v.rule_id;
  EXPECT_TRUE(find(first, "tsc-TS2322", "src/index.ts", 8));
  ASSERT_EQ(first.notices.size(), 6u);
  EXPECT_EQ(first.notices[0], "skipped: depcruise (no local depcruise binary)");
  EXPECT_TRUE(first.notices[1].starts_with("tsc: tsc(tsconfig.bad.json) failed: TS5083: Cannot read file '")) << first.notices[1];
  EXPECT_TRUE(first.notices[2].starts_with("knip: knip JSON parse error: ")) << first.notices[2];
  // What the tool said is the first clue to why: it ends the note.
  EXPECT_TRUE(first.notices[2].ends_with(" — tool said: <html>Service Unavailable</html>")) << first.notices[2];
  EXPECT_EQ(first.notices[3], "jscpd: jscpd killed by signal 11 (SIGSEGV)");
  EXPECT_EQ(first.notices[4], "seeptrap: seeptrap killed by signal 9 (SIGKILL)");
  EXPECT_EQ(first.notices[5], "type-coverage: type-coverage failed: Permission denied");

  const auto second = run_stage(config, GateModeKind::Staged);
  std::vector<std::string> off;
  for (const auto& note : second.notices) {
    if (note.starts_with("CHECKER OFF: ")) off.push_back(note);
  }
  ASSERT_EQ(off.size(), 6u) << describe(second);
  EXPECT_EQ(off[0],
            "CHECKER OFF: depcruise infra-failed 2 consecutive commit runs — its checks are NOT gating (fail-open). "
            "Last error: skipped: no local depcruise binary");
  EXPECT_TRUE(off[1].starts_with("CHECKER OFF: tsc infra-failed 2 consecutive commit runs")) << off[1];
  EXPECT_TRUE(off[2].starts_with("CHECKER OFF: knip infra-failed 2 ")) << off[2];
  EXPECT_EQ(off[3],
            "CHECKER OFF: jscpd infra-failed 2 consecutive commit runs — its checks are NOT gating (fail-open). "
            "Last error: jscpd killed by signal 11 (SIGSEGV)");
  EXPECT_TRUE(off[4].starts_with("CHECKER OFF: seeptrap infra-failed 2 ")) << off[4];
  EXPECT_EQ(off[5],
            "CHECKER OFF: type-coverage infra-failed 2 consecutive commit runs — its checks are NOT gating "
            "(fail-open). Last error: type-coverage failed: Permission denied");
  json health = project.health();

  // knip repaired: back to 0 at once, the old error kept for the record.
  project.link_tool("knip");
  const auto third = run_stage(config, GateModeKind::Staged);
  health = project.health();
  EXPECT_EQ(health["checkers"]["knip"]["consecutiveFailures"], 0);
  EXPECT_TRUE(health["checkers"]["knip"]["lastError"].get<std::string>().starts_with("knip JSON parse error: "));
  EXPECT_TRUE(find(third, "knip-files", "src/orphan.ts", 1));
  EXPECT_EQ(health["checkers"]["depcruise"]["consecutiveFailures"], 3);

  // A health file someone broke is started afresh.
  project.write(".murkwall/cache/checker-health.json", "{\"version\": 1, \"checkers\": [");
  run_stage(config, GateModeKind::Staged);
  EXPECT_EQ(project.health()["checkers"]["depcruise"]["consecutiveFailures"], 1);
}

// The real knip refusing its configuration prints nothing on standard output and says why on
// standard error: the parse-error note carries its words, so the health file shows the cause.
TEST_F(CheckersE2E, KnipThatCannotLoadItsConfigurationIsQuotedInTheNote) {
  Project project({"knip"});
  project.write("knip.json", "{\"entry\": 5}\n");
  const auto out = run_stage(project.config({{"knip", true}}), GateModeKind::Staged);
  SCOPED_TRACE(describe(out));
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_TRUE(out.notices[0].starts_with("knip: knip JSON parse error: ")) << out.notices[0];
  EXPECT_NE(out.notices[0].find(" — tool said: ERROR: Invalid input (location: entry)"), std::string::npos)
      << out.notices[0];
  const std::string last_error = project.health()["checkers"]["knip"]["lastError"].get<std::string>();
  EXPECT_NE(last_error.find("Invalid input (location: entry)"), std::string::npos) << last_error;
}

TEST_F(CheckersE2E, SeeptrapScannerHonoursItsConfiguration) {
  Project project(std::vector<std::string>{});
  project.write("src/services-free.tsx", "export const x = () => fetch('/a');\n");
  fs::create_directories(project.root() / "src/services");
  project.write("src/services/profile.tsx", "export const load = () => fetch('/api/me');\n");
  project.write(".murkwall/seeptrap.json",
                R"({"disable": ["web-storage"], "rules": [{"id": "no-ws", "pattern": "\\bio\\(", "severity": "medium",
                    "message": "socket.io call in a component"}]})");
  project.write("src/ui/Chat.jsx", "// fetch('/commented')\nconst s = io('/chat');\nconst t = \"fetch(\";\n");
  const auto out = run_stage(project.config({{"seeptrap", {{"bin", kSeeptrap.string()}}}}), GateModeKind::Full);
  SCOPED_TRACE(describe(out));
  EXPECT_TRUE(out.notices.empty());
  EXPECT_TRUE(find(out, "seeptrap-direct-fetch", "src/services-free.tsx", 1));
  EXPECT_TRUE(find(out, "seeptrap-direct-fetch", "src/ui/Profile.tsx", 3));
  EXPECT_FALSE(find(out, "seeptrap-web-storage", "src/ui/Profile.tsx", 6)) << "disabled in the configuration";
  EXPECT_FALSE(find(out, "seeptrap-direct-fetch", "src/services/profile.tsx", 1)) << "the service layer may fetch";
  const Violation* io = find(out, "seeptrap-no-ws", "src/ui/Chat.jsx", 2);
  ASSERT_TRUE(io);
  EXPECT_EQ(io->severity, "medium");
  EXPECT_EQ(io->snippet, "socket.io call in a component");
  EXPECT_EQ(out.violations.size(), 3u) << "comments and string contents are not code";

  // A configuration the scanner cannot load is an infrastructure failure, not a clean run.
  project.write(".murkwall/seeptrap.json", R"({"rules": [{"id": "x", "pattern": "("}]})");
  const auto broken = run_stage(project.config({{"seeptrap", {{"bin", kSeeptrap.string()}}}}), GateModeKind::Staged);
  ASSERT_EQ(broken.notices.size(), 1u) << describe(broken);
  EXPECT_TRUE(broken.notices[0].starts_with("seeptrap: config load failed: ")) << broken.notices[0];
  EXPECT_EQ(project.health()["checkers"]["seeptrap"]["consecutiveFailures"], 1);
}

TEST_F(CheckersE2E, SeeptrapCommandLine) {
  TempDir dir;
  dir.write("web/app/Page.svelte", "<script>\n  const r = await fetch('/x');\n</script>\n<!-- new WebSocket('/no') -->\n");
  dir.write("web/app/page.ts", "fetch('/not-a-component')\n");
  dir.write("web/node_modules/lib/Widget.tsx", "fetch('/vendored')\n");

  auto report = murkwall::testing::run_exe(kSeeptrap.string(), {"web"}, dir.path());
  EXPECT_EQ(report.status, 0) << report.err;
  const json out = json::parse(report.out);
  ASSERT_EQ(out["violations"].size(), 1u) << report.out;
  EXPECT_EQ(out["violations"][0],
            json::parse(R"({"rule": "direct-fetch", "severity": "high", "file": "web/app/Page.svelte", "line": 2,
                "snippet": "  const r = await fetch('/x');", "message": "Component calls fetch() directly"})"));
  EXPECT_EQ(out["errors"], json::array());
  EXPECT_EQ(out["filesScanned"], 1);

  // The printed default configuration is a valid configuration with the same effect.
  auto defaults = murkwall::testing::run_exe(kSeeptrap.string(), {"--print-default-config"}, dir.path());
  ASSERT_EQ(defaults.status, 0);
  dir.write("defaults.json", defaults.out);
  auto again = murkwall::testing::run_exe(kSeeptrap.string(), {"--config", "defaults.json", "web"}, dir.path());
  EXPECT_EQ(again.out, report.out);

  auto missing_root = murkwall::testing::run_exe(kSeeptrap.string(), {"nowhere"}, dir.path());
  EXPECT_EQ(json::parse(missing_root.out)["errors"], json::array({"root not found: nowhere"}));
  auto bad_option = murkwall::testing::run_exe(kSeeptrap.string(), {"--frobnicate"}, dir.path());
  EXPECT_EQ(bad_option.status, 2);
  EXPECT_EQ(json::parse(bad_option.out)["violations"], json::array());
  auto missing_config = murkwall::testing::run_exe(kSeeptrap.string(), {"--config", "nope.json", "web"}, dir.path());
  EXPECT_EQ(missing_config.status, 2);
  EXPECT_EQ(json::parse(missing_config.out)["errors"],
            json::array({"config load failed: nope.json: No such file or directory"}));

  // Text that is not JSON is reported in the JSON library's words; a key given twice, or text after
  // a NUL byte, is refused rather than read past.
  struct BadConfig {
    std::string text;
    std::string error;
  };
  using namespace std::string_literals;
  const std::vector<BadConfig> bad = {
      {"{\"disable\": [}",
       "config load failed: bad.json: invalid JSON: [json.exception.parse_error.101] parse error at line 1, column 14: "
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal"},
      {"{\"disable\": [],\n \"disable\": [\"direct-fetch\"]}",
       "config load failed: bad.json: invalid JSON: duplicate key \"disable\" at line 2, column 2"},
      {"{\"disable\": []}\0{"s,
       "config load failed: bad.json: invalid JSON: syntax error while parsing value - unexpected NUL byte at line 1, "
       "column 16"},
  };
  for (const BadConfig& b : bad) {
    dir.write("bad.json", b.text);
    auto refused = murkwall::testing::run_exe(kSeeptrap.string(), {"--config", "bad.json", "web"}, dir.path());
    EXPECT_EQ(refused.status, 2) << b.text;
    EXPECT_EQ(json::parse(refused.out)["errors"], json::array({b.error})) << b.text;
  }
}
