/*
 * Finds a legacy JavaScript configuration in a project and converts it to TOML. The module's path
 * is canonicalised and evaluated by node running kLegacyEvalScript. The printed JSON is parsed
 * strictly, rendered as TOML and checked with the same parse and rule-pack resolution the loader
 * applies. Only after that check passes are the configuration's directories created and the file
 * written atomically. Each failure becomes an outcome with migrated false and a reason rather than
 * an exception, and success carries the legacy rule packs the TOML left out.
 */
#include "init/migrate.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "config/toml_reader.hpp"
#include "init/scaffold.hpp"
#include "rules/packs.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"

namespace murkwall::init {

namespace fs = std::filesystem;
using util::path_text;

// process.exit ends the run even when the module left timers or sockets open; writes to pipes are
// synchronous on the platforms we run on, so nothing printed is lost.
const std::string_view kLegacyEvalScript = R"JS(
const { pathToFileURL } = require('url');
const fail = (e) => {
  const text = e !== null && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
  process.stderr.write(text);
  process.exit(3);
};
import(pathToFileURL(process.argv[1]).href).then((mod) => {
  const value = mod !== null && typeof mod === 'object' && 'default' in mod ? mod.default : mod;
  if (value === null || typeof value !== 'object') throw new Error('config default export is not an object');
  process.stdout.write(JSON.stringify(value));
  process.exit(0);
}).catch(fail);
)JS";

namespace {

// Shorthand for a failed outcome: no migration, the given reason and an empty dropped list.
MigrationOutcome failed(std::string reason) { return MigrationOutcome{false, std::move(reason), {}}; }

/// Checks `text` the way loading it as the configuration at `config_path` would: TOML keys and
/// types, then the rule packs it names. The loader's message on failure.
util::Status validate_config_text(const std::string& text, const fs::path& config_path, const fs::path& engine_root) {
  auto raw = config::parse_raw_config(text, path_text(config_path));
  if (!raw) return util::make_error(fmt::format("murkwall: parse config {}: {}", path_text(config_path), raw.error()));
  // Packs are resolved relative to the directory of the configuration being written, not that of
  // the legacy file.
  MURKWALL_TRY(rules::resolve_packs(*raw, config_path.parent_path(), engine_root));
  return util::ok_status();
}

}  // namespace

std::optional<std::string> find_legacy_config(const fs::path& project_dir) {
  for (std::string_view candidate : kLegacyCandidates) {
    if (util::is_file(project_dir / candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

MigrationOutcome migrate_legacy_config(const fs::path& legacy_path, const fs::path& config_path,
                                       const fs::path& engine_root) {
  std::error_code ec;
  // Canonicalising fails when the candidate no longer exists, so that is reported here before node
  // is started; node then gets an absolute path with links resolved.
  const fs::path resolved = fs::canonical(legacy_path, ec);
  if (ec) return failed(fmt::format("resolve {}: {}", path_text(legacy_path), ec.message()));

  // A false result means node could not be run at all; a run that exits non-zero is handled
  // separately below, with node's stderr as the reason.
  auto run = util::run_process({"node", "-e", std::string(kLegacyEvalScript), resolved.string()});
  if (!run) {
    return failed(
        fmt::format("node not available to read legacy config ({}); install Node or migrate manually", run.error()));
  }
  if (!run->success()) {
    return failed(fmt::format("node failed to evaluate {}: {}", path_text(resolved),
                              util::trim(util::utf8_lossy(run->err))));
  }

  auto value = util::parse_json_strict(util::trim(util::utf8_lossy(run->out)));
  if (!value) return failed(fmt::format("legacy config export was not JSON-serialisable: {}", value.error()));
  const auto text = render_migrated_config(*value);
  if (!text) return failed("legacy config export is not an object");

  // Validation runs on the rendered text before anything is written, so a failure leaves
  // config_path as it was.
  if (auto valid = validate_config_text(*text, config_path, engine_root); !valid) {
    return failed(fmt::format("migrated config did not resolve ({})", valid.error()));
  }

  const fs::path parent = config_path.parent_path();
  fs::create_directories(parent, ec);
  if (ec) return failed(fmt::format("mkdir {}: {}", path_text(parent), ec.message()));
  if (auto written = util::write_file_atomic(config_path, *text); !written) {
    return failed(fmt::format("write {}: {}", path_text(config_path), written.error()));
  }
  return MigrationOutcome{true, {}, dropped_rule_packs(*value)};
}

}  // namespace murkwall::init
