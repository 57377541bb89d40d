// Notices for configuration keys the loader does not know, and the published JSON Schema's lists
// of names, kept equal to the engine's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "checkers/shared.hpp"
#include "config/config.hpp"
#include "config/key_notices.hpp"
#include "config/toml_reader.hpp"
#include "rules/builtin.hpp"
#include "support/temp_dir.hpp"

using murkwall::config::edit_distance;
using murkwall::config::load_config;
using murkwall::config::nearest_known;
using murkwall::testing::TempDir;

namespace {

// The separator every expected notice puts between the quoted name and its advice, written as raw
// bytes so the strings compare byte for byte with the loader's output.
const std::string kEm = "\xE2\x80\x94";

// Writes the TOML to .murkwall/config.toml in a new temporary tree and loads it against a fixed
// engine root. A failed load records a test failure and returns a one-entry sentinel, so the
// caller's comparison fails too instead of reading a missing value.
std::vector<std::string> notices_of(const std::string& toml) {
  TempDir dir;
  const auto path = dir.write(".murkwall/config.toml", toml);
  auto cfg = load_config(path.string(), "/opt/engine");
  EXPECT_TRUE(cfg.ok()) << cfg.error();
  return cfg ? cfg->notices : std::vector<std::string>{"<load failed>"};
}

// `what` is "configuration key" or "checker"; gate keys are passed already prefixed with "gate.".
std::string did_you_mean(const std::string& what, const std::string& name, const std::string& nearest) {
  return "unknown " + what + " `" + name + "` " + kEm + " did you mean `" + nearest + "`?";
}

std::string ignored(const std::string& what, const std::string& name) {
  return "unknown " + what + " `" + name + "` " + kEm + " ignored";
}

}  // namespace

TEST(ConfigNotices, OneNoticePerUnknownKeyNamingTheNearestKnownOne) {
  struct Case {
    const char* toml;
    std::vector<std::string> notices;
  };
  // Each case gives a file's complete notice list in order, so a missing, extra or reordered
  // notice fails. For example, "skip_dirs" is two edits from "skipDirs" (drop the underscore,
  // raise the d), inside the limit of 9/3 = 3. "foo" has no known name within 2 edits, so it is
  // ignored.
  const std::vector<Case> cases = {
      // The misspelling that turned the built-in packs off without a word.
      {"baselin = [\"no-stubs\"]\n", {did_you_mean("configuration key", "baselin", "baseline")}},
      {"checkerconcurrency = 2\n", {did_you_mean("configuration key", "checkerconcurrency", "checkerConcurrency")}},
      {"skip_dirs = [\"x\"]\n", {did_you_mean("configuration key", "skip_dirs", "skipDirs")}},
      {"foo = 1\n", {ignored("configuration key", "foo")}},
      {"completelyDifferent = true\n", {ignored("configuration key", "completelyDifferent")}},
      {"[checkers.tsx]\n", {did_you_mean("checker", "tsx", "tsc")}},
      {"[checkers]\ntypecoverage = true\ndiffshape = { maxDirs = 3 }\n",
       {did_you_mean("checker", "typecoverage", "type-coverage"), did_you_mean("checker", "diffshape", "diff-shape")}},
      {"[checkers]\neslint = true\n", {ignored("checker", "eslint")}},
      {"[gate]\nstagged = [\"critical\"]\n", {did_you_mean("configuration key", "gate.stagged", "gate.staged")}},
      {"[gate]\nfiles = []\nwhatever = []\n",
       {did_you_mean("configuration key", "gate.files", "gate.file"), ignored("configuration key", "gate.whatever")}},
      // File order, not the key order the tables iterate in.
      {"zzz = 1\n[gate]\nstagd = []\n[checkers.knipp]\n[ux]\n",
       {ignored("configuration key", "zzz"), did_you_mean("configuration key", "gate.stagd", "gate.staged"),
        did_you_mean("checker", "knipp", "knip")}},
      // Every known key, every gate key and every checker id: silence.
      {"roots = [\"src\"]\nexts = [\".ts\"]\nskipDirs = []\nbaseline = []\nstack = []\nrules = []\n"
       "astRules = \"r\"\nastDisable = []\nsuppressions = \"s.json\"\nfixtures = \"f\"\ncheckerConcurrency = 1\n"
       "toolTimeoutSeconds = 5\nastMaxFileBytes = 10\ntestFiles = [\"**/*.spec.*\"]\nblockOnCheckerFailure = true\n"
       "maxFileBytes = 104857600\nmaxToolOutputBytes = 1048576\n[ux]\n[gate]\nfile = []\nstaged = []\n"
       "[checkers]\ntsc = true\nknip = true\njscpd = true\ndepcruise = true\nseeptrap = true\n"
       "type-coverage = true\ndiff-shape = true\n",
       {}},
  };
  // Streaming the TOML text names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(notices_of(c.toml), c.notices) << c.toml;
}

TEST(ConfigNotices, NearestKnownNameAndTheDistanceLimit) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  // Substitute k with s, substitute e with i and append g: three edits.
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("stakc", "stack"), 2u);  // a transposition is two edits
  EXPECT_EQ(edit_distance("abc", ""), 3u);

  // "rotes" is two substitutions from both "roots" and "rules", so only the order of the list
  // picks "roots".
  const std::vector<std::string_view> known = {"roots", "rules", "checkers"};
  // Equal distance: the earlier known name wins.
  EXPECT_EQ(nearest_known("rotes", known), std::optional<std::string_view>("roots"));
  // The limit is max(2, length / 3): two edits are always near enough ...
  EXPECT_EQ(nearest_known("ru", {std::vector<std::string_view>{"ruts"}}), std::optional<std::string_view>("ruts"));
  // Here the limit is still 2, but "r" needs three insertions to become "ruts".
  EXPECT_EQ(nearest_known("r", {std::vector<std::string_view>{"ruts"}}), std::nullopt);
  // ... and a long name may be farther off: 12 characters allow 4 edits, not 5.
  EXPECT_EQ(nearest_known("chXXXXrs", known), std::nullopt);
  EXPECT_EQ(nearest_known("checkersXXXX", known), std::optional<std::string_view>("checkers"));
  // Thirteen characters still give 13/3 = 4 by integer division, but five trailing characters must
  // be deleted.
  EXPECT_EQ(nearest_known("checkersXXXXX", known), std::nullopt);
}

TEST(ConfigNotices, KnownCheckerIdsAreTheCheckerStageTable) {
  std::vector<std::string> stage;
  for (const auto& spec : murkwall::checkers::checker_table()) stage.push_back(spec.name);
  const auto known = murkwall::config::known_checker_ids();
  // Vectors compare element by element, so the known checker ids must follow the stage table's
  // order, not just hold the same names.
  EXPECT_EQ(stage, std::vector<std::string>(known.begin(), known.end()));
}

TEST(ConfigNotices, TomlToJsonCarriesEveryValueKind) {
  auto doc = murkwall::config::toml_to_json(
      "a = 1\nb = 1.5\nc = \"x\"\nd = true\ne = [1, \"y\"]\nf = 1979-05-27\n[g.h]\ni = false\n", "t.toml");
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The default nlohmann object keeps its keys sorted. The date has no JSON type and comes through
  // as its text.
  EXPECT_EQ(doc->dump(), R"({"a":1,"b":1.5,"c":"x","d":true,"e":[1,"y"],"f":"1979-05-27","g":{"h":{"i":false}}})");
  auto bad = murkwall::config::toml_to_json("a = [\n", "t.toml");
  ASSERT_FALSE(bad.ok());
  // An unclosed array must fail with a message that names a line.
  EXPECT_NE(bad.error().find("line"), std::string::npos) << bad.error();
}

// The schema's lists of names come from the engine's own catalogues and tables: a pack, UX
// sub-module, checker or top-level key added to one must be added to the other.
TEST(ConfigSchema, NamesMatchTheEngine) {
  // The schema is read from the source tree named by MURKWALL_SOURCE_DIR, not from the build
  // directory.
  std::ifstream in(std::string(MURKWALL_SOURCE_DIR) + "/schema/murkwall-config.schema.json");
  ASSERT_TRUE(in) << "schema file missing";
  std::stringstream text;
  text << in.rdbuf();
  // parse throws on malformed JSON, which ends this test with an uncaught exception rather than a
  // failed expectation.
  const auto schema = nlohmann::json::parse(text.str());
  const auto& props = schema.at("properties");

  const auto names = [](const nlohmann::json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Copies any range of string-like elements, such as the engine's lists of views, into sorted
  // strings. Only the sets of names must match here, unlike the ordered check of checker ids.
  const auto sorted = [](auto list) {
    std::vector<std::string> out(list.begin(), list.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(props), sorted(murkwall::config::known_top_level_keys()));
  EXPECT_EQ(names(props.at("gate").at("properties")), sorted(murkwall::config::known_gate_keys()));
  EXPECT_EQ(names(props.at("checkers").at("properties")), sorted(murkwall::config::known_checker_ids()));
  // baseline and stack are arrays whose items are limited by an enum; ux is an object whose
  // allowed property names come from an enum.
  EXPECT_EQ(sorted(props.at("baseline").at("items").at("enum").get<std::vector<std::string>>()),
            sorted(murkwall::rules::builtin_baseline_pack_names()));
  EXPECT_EQ(sorted(props.at("stack").at("items").at("enum").get<std::vector<std::string>>()),
            sorted(murkwall::rules::builtin_stack_pack_names()));
  EXPECT_EQ(sorted(props.at("ux").at("propertyNames").at("enum").get<std::vector<std::string>>()),
            sorted(murkwall::rules::builtin_ux_module_names()));
}
