// The published JSON Schema of the configuration file, checked with a real validator (ajv, pinned
// in tests/e2e/tools) against the configurations the project ships and writes, and against wrong
// ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/toml_reader.hpp"
#include "support/e2e_project.hpp"
#include "support/run_exe.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

using murkwall::testing::git;
using murkwall::testing::run_exe;
using murkwall::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using murkwall::testing::kExe;
const fs::path kSource = MURKWALL_SOURCE_DIR;
const fs::path kSchema = kSource / "schema/murkwall-config.schema.json";
const fs::path kToolBin = kSource / "tests/e2e/tools/node_modules/.bin";

json toml_file_as_json(const fs::path& path) {
  const auto text = murkwall::util::read_file(path);
  EXPECT_TRUE(text.ok()) << path;
  auto doc = murkwall::config::toml_to_json(text ? *text : "", path.string());
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc ? *doc : json();
}

// ajv's verdict on `doc`: exit status and report.
murkwall::testing::ExeRun validate(const json& doc) {
  TempDir dir;
  const fs::path data = dir.write("config.json", doc.dump(2));
  return run_exe((kToolBin / "ajv").string(),
                 {"validate", "--spec=draft7", "--strict=true", "--all-errors", "-s", kSchema.string(), "-d",
                  data.string()},
                 dir.path());
}

class ConfigSchemaE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kToolBin / "ajv")) GTEST_SKIP() << "run scripts/install-test-tools.sh";
  }
};

}  // namespace

TEST_F(ConfigSchemaE2E, SchemaIsValidDraft07InStrictMode) {
  auto compiled = run_exe((kToolBin / "ajv").string(),
                          {"compile", "--spec=draft7", "--strict=true", "-s", kSchema.string()}, kSource);
  EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
}

TEST_F(ConfigSchemaE2E, ShippedAndGeneratedConfigurationsAreValid) {
  const json sample = toml_file_as_json(kSource / "examples/sample-project/.murkwall/config.toml");
  auto r = validate(sample);
  EXPECT_EQ(r.status, 0) << sample.dump() << r.out << r.err;

  // `init` in a TypeScript project whose node_modules/.bin holds the checkers' tools: every
  // detected checker is in the generated configuration, with its settings.
  TempDir tmp;
  const fs::path project = tmp.path() / "app";
  tmp.write("app/src/index.ts", "export const one = 1;\n");
  tmp.write("app/tsconfig.json", "{}\n");
  tmp.write("home/.keep", "");
  fs::create_directories(project / "node_modules/.bin");
  for (const char* tool : {"tsc", "knip", "jscpd", "depcruise", "type-coverage"}) {
    fs::create_symlink(kToolBin / tool, project / "node_modules/.bin" / tool);
  }
  git(project, {"init", "-q"});
  auto init = run_exe(kExe, {"init"}, project, {{"HOME", (tmp.path() / "home").string()}}, {"MURKWALL_ENGINE_ROOT"});
  ASSERT_EQ(init.status, 0) << init.err;
  const json generated = toml_file_as_json(project / ".murkwall/config.toml");
  ASSERT_TRUE(generated.contains("checkers")) << generated.dump();
  for (const char* id : {"tsc", "knip", "jscpd", "depcruise", "type-coverage", "diff-shape"}) {
    EXPECT_TRUE(generated["checkers"].contains(id)) << id << generated.dump();
  }
  r = validate(generated);
  EXPECT_EQ(r.status, 0) << generated.dump() << r.out << r.err;
}

TEST_F(ConfigSchemaE2E, WrongConfigurationsAreRejected) {
  const json cases[] = {
      {{"roots", "src"}},                                       // a string where an array belongs
      {{"checkerConcurrency", -1}},                             // below the unsigned range
      {{"checkerConcurrency", 2.5}},                            // not an integer
      {{"baselin", json::array({"no-stubs"})}},                 // a misspelled key
      {{"baseline", json::array({"no-such-pack"})}},            // not a built-in pack
      {{"exts", json::array({"ts"})}},                          // no leading dot
      {{"gate", {{"stagged", json::array()}}}},                 // a misspelled gate key
      {{"checkers", {{"tsx", true}}}},                          // not a checker id
      {{"checkers", {{"jscpd", {{"minTokens", "50"}}}}}},       // a setting of the wrong type
      {{"checkers", {{"diff-shape", {{"maxDirs", -1}}}}}},      // a negative count
      {{"ux", {{"nosuch", true}}}},                             // not a UX sub-module
      {{"ux", {{"a11y", 1}}}},                                  // neither boolean nor string
  };
  for (const json& doc : cases) {
    auto r = validate(doc);
    EXPECT_EQ(r.status, 1) << doc.dump() << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(" invalid"), std::string::npos) << doc.dump() << r.out << r.err;
  }
  // Every key with a value of its type passes.
  const json full = {{"roots", json::array({"src"})},
                     {"exts", json::array({".ts"})},
                     {"skipDirs", json::array({"dist"})},
                     {"baseline", json::array({"no-stubs"})},
                     {"stack", json::array({"debug"})},
                     {"rules", json::array({"packs/a.json"})},
                     {"astRules", "./rules/ast"},
                     {"astDisable", json::array({"x"})},
                     {"checkers",
                      {{"tsc", {{"tsconfig", json::array({"a.json", "b.json"})}, {"incremental", false}}},
                       {"knip", true},
                       {"jscpd", {{"minTokens", 80}}},
                       {"depcruise", {{"rules", "depcruise.cjs"}}},
                       {"seeptrap", {{"rules", "s.json"}, {"bin", "bin/s"}}},
                       {"type-coverage", true},
                       {"diff-shape", {{"maxDirs", 0}}}}},
                     {"gate", {{"file", json::array()}, {"staged", json::array({"critical", "blocker"})}}},
                     {"suppressions", "./suppressions.json"},
                     {"fixtures", "./fixtures"},
                     {"checkerConcurrency", 0},
                     {"toolTimeoutSeconds", 4294967295LL},
                     {"astMaxFileBytes", 1024},
                     {"testFiles", json::array({"**/__tests__/**", "**/*.spec.*"})},
                     {"blockOnCheckerFailure", true},
                     {"maxFileBytes", 1048576},
                     {"maxToolOutputBytes", 1048576},
                     {"ux", {{"a11y", "report"}, {"cls", true}, {"taste", false}}}};
  auto r = validate(full);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}
