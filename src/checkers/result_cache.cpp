#include "checkers/result_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "checkers/seeptrap.hpp"
#include "checkers/toolkit.hpp"
#include "git/git.hpp"
#include "util/fs.hpp"
#include "util/hash.hpp"

namespace murkwall::checkers {

using nlohmann::json;

namespace {

// Bumped whenever what is kept, or how a key is made, changes.
constexpr std::string_view kFormat = "murkwall-checker-result-v1";

// A key's ingredients, each written as "label\0value\0", so that no two lists of ingredients
// give the same text.
class KeyText {
 public:
  void add(std::string_view label, std::string_view value) {
    text_.append(label);
    text_.push_back('\0');
    text_.append(value);
    text_.push_back('\0');
  }
  std::string digest() const { return util::sha256_hex(text_); }

 private:
  std::string text_;
};

// NUL-separated entries of a `-z` listing.
std::vector<std::string> split_z(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\0', pos), text.size());
    if (end > pos) items.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

std::optional<std::string> git_z(const config::ProjectConfig& config, const std::vector<std::string>& args) {
  // The index the gated commit records: an agent's commit is gated on a scratch copy.
  auto run = git::run_git(args, config.repo_root, config.index_file);
  if (!run || !run->success()) return std::nullopt;
  return std::move(run->out);
}

// Size and modification time (nanoseconds) of what is at `path`, links not followed; "absent" when
// nothing is there.
std::string stat_text(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  return fmt::format("{}:{}:{}.{}:{}", st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ino);
}

// What a file holds: the digest of its content, the target of a link, "absent" for nothing, the
// stat data of anything else or of a file larger than `hashed_bytes`.
std::string content_text(const fs::path& path, uintmax_t hashed_bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? "link?" : "link:" + target.string();
  }
  if (!S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > hashed_bytes) return "stat:" + stat_text(path);
  auto text = util::read_file(path, hashed_bytes);
  if (!text) return "stat:" + stat_text(path);
  return util::sha256_hex(*text);
}

// The configuration directory relative to the repository root ("" when it lies elsewhere).
std::string config_dir_prefix(const config::ProjectConfig& config) {
  const fs::path rel = config.config_dir.lexically_relative(config.repo_root);
  if (rel.empty() || *rel.begin() == "..") return {};
  if (rel == ".") return {};
  return rel.generic_string() + "/";
}

// The gate's own records, which change with every run and judge nothing.
bool is_gate_record(std::string_view path, const std::string& config_prefix) {
  if (!path.starts_with(config_prefix)) return false;
  const std::string_view rest = path.substr(config_prefix.size());
  return rest == "stats.jsonl" || rest.starts_with("cache/");
}

}  // namespace

std::optional<std::string> tree_fingerprint(const config::ProjectConfig& config, const CheckerContext& context) {
  KeyText key;
  const auto index = git_z(config, {"ls-files", "-s", "-z"});
  if (!index) return std::nullopt;
  key.add("index", *index);

  const auto untracked = git_z(config, {"ls-files", "-o", "--exclude-standard", "-z"});
  if (!untracked) return std::nullopt;
  const std::string prefix = config_dir_prefix(config);
  for (const std::string& path : split_z(*untracked)) {
    if (is_gate_record(path, prefix)) continue;
    key.add("untracked:" + path, content_text(util::join_path(config.repo_root, path), kHashedUntrackedBytes));
  }

  if (!context.sees_index) {
    // Tracked files as they are on disk where they differ from the index (git compares stat data
    // first and content where the stat data cannot tell).
    const auto modified = git_z(config, {"diff-files", "--name-only", "-z"});
    if (!modified) return std::nullopt;
    for (const std::string& path : split_z(*modified)) {
      key.add("worktree:" + path, content_text(util::join_path(config.repo_root, path), UINTMAX_MAX));
    }
  }
  return key.digest();
}

namespace {

struct ToolInputs {
  std::vector<std::string> bins;      // node_modules/.bin names
  std::vector<std::string> packages;  // node_modules/<package>/package.json that must exist
};

std::optional<ToolInputs> tool_inputs(std::string_view checker) {
  if (checker == "tsc") return ToolInputs{{"tsc"}, {"typescript"}};
  if (checker == "knip") return ToolInputs{{"knip"}, {"knip"}};
  if (checker == "jscpd") return ToolInputs{{"jscpd"}, {"jscpd"}};
  if (checker == "depcruise") return ToolInputs{{"depcruise"}, {"dependency-cruiser"}};
  if (checker == "type-coverage") return ToolInputs{{"type-coverage"}, {"type-coverage", "typescript"}};
  if (checker == "seeptrap") return ToolInputs{};
  return std::nullopt;  // diff-shape starts no tool; anything else is unknown
}

// The installed tools: each package.json by content, each executable by what it resolves to.
bool add_tools(KeyText& key, std::string_view checker, const CheckerOptions& options, const config::ProjectConfig& config) {
  const auto inputs = tool_inputs(checker);
  if (!inputs) return false;
  const fs::path modules = config.repo_root / "node_modules";
  for (const std::string& package : inputs->packages) {
    const std::string text = content_text(modules / package / "package.json", UINTMAX_MAX);
    // A tool found elsewhere (tsc on the search path) has no version to key on: run it.
    if (text == "absent" || text.starts_with("stat:")) return false;
    key.add("package:" + package, text);
  }
  // A tool that reads TypeScript follows the project's compiler too.
  key.add("typescript", content_text(modules / "typescript" / "package.json", UINTMAX_MAX));
  for (const std::string& bin : inputs->bins) {
    std::error_code ec;
    const fs::path real = fs::canonical(modules / ".bin" / bin, ec);
    if (ec) return false;
    key.add("bin:" + bin, real.string() + "@" + stat_text(real));
  }
  if (checker == "seeptrap") {
    const auto program = locate_seeptrap(config.repo_root, config.engine_root, options);
    if (!program) return false;
    std::error_code ec;
    const fs::path real = fs::canonical(*program, ec);
    if (ec) return false;
    key.add("seeptrap", real.string() + "@" + stat_text(real));
  }
  return true;
}

// Lockfiles and the package managers' records of what they installed.
void add_installs(KeyText& key, const config::ProjectConfig& config) {
  for (const char* name : {"package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml", "yarn.lock", "bun.lock", "bun.lockb"}) {
    key.add(name, content_text(config.repo_root / name, UINTMAX_MAX));
  }
  for (const char* name : {".package-lock.json", ".modules.yaml", ".yarn-state.yml", ".yarn-integrity"}) {
    key.add(name, stat_text(config.repo_root / "node_modules" / name));
  }
}

// The configuration: what the loaded file says, and every file of its directory (the rules files
// of depcruise and seeptrap live there) except the gate's own records.
void add_configuration(KeyText& key, const config::ProjectConfig& config) {
  key.add("checkers", config.checkers ? config.checkers->dump(-1, ' ', false, json::error_handler_t::replace) : "");
  key.add("repo", config.repo_root.string());
  key.add("config-dir", config.config_dir.string());
  key.add("engine", config.engine_root.string());
  std::string roots;
  for (const std::string& root : config.roots) roots.append(root).push_back('\0');
  key.add("roots", roots);
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(config.config_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "stats.jsonl" || name == "cache" || it->is_directory(ec)) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) key.add("config:" + file.filename().string(), content_text(file, UINTMAX_MAX));
}

// This program: a new build may map a tool's report differently.
void add_program(KeyText& key) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  key.add("program", ec ? std::string("unknown") : self.string() + "@" + stat_text(self));
}

}  // namespace

bool is_cacheable_checker(std::string_view checker, const CheckerOptions& options) {
  return tool_inputs(checker).has_value() && option_bool(options, kResultCacheOption).value_or(true);
}

std::optional<std::string> result_key(std::string_view checker, const CheckerOptions& options,
                                      const config::ProjectConfig& config, const CheckerContext& context,
                                      const std::string& tree) {
  if (!is_cacheable_checker(checker, options)) return std::nullopt;
  KeyText key;
  key.add("format", kFormat);
  key.add("checker", checker);
  if (!add_tools(key, checker, options, config)) return std::nullopt;
  key.add("options", options.dump(-1, ' ', false, json::error_handler_t::replace));
  key.add("mode", std::to_string(static_cast<int>(context.mode)));
  key.add("sees-index", context.sees_index ? "1" : "0");
  std::string files = context.changed_files ? "some" : "none";
  if (context.changed_files) {
    for (const std::string& file : *context.changed_files) files.append(1, '\0').append(file);
  }
  key.add("files", files);
  key.add("tree", tree);
  add_installs(key, config);
  add_configuration(key, config);
  add_program(key);
  return key.digest();
}

namespace {

json violation_json(const finding::Violation& v) {
  return json{{"ruleId", v.rule_id},     {"severity", v.severity}, {"category", v.category},
              {"file", v.file},          {"lineText", v.line_text}, {"snippet", v.snippet},
              {"resolution", v.resolution}, {"engine", v.engine}, {"line", v.line},
              {"excerpt", v.excerpt}};
}

std::optional<finding::Violation> violation_from(const json& j) {
  if (!j.is_object()) return std::nullopt;
  finding::Violation v;
  for (auto [field, key] : {std::pair{&v.rule_id, "ruleId"}, {&v.severity, "severity"}, {&v.category, "category"},
                            {&v.file, "file"}, {&v.line_text, "lineText"}, {&v.snippet, "snippet"},
                            {&v.resolution, "resolution"}, {&v.engine, "engine"}, {&v.excerpt, "excerpt"}}) {
    auto text = member_string(j, key);
    if (!text) return std::nullopt;
    *field = std::move(*text);
  }
  const auto line = j.find("line");
  if (line == j.end() || !line->is_number_unsigned() || line->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  v.line = static_cast<uint32_t>(line->get<uint64_t>());
  return v;
}

std::optional<fs::path> result_path(const config::ProjectConfig& config, std::string_view checker, bool create) {
  const auto cache = cache_dir(config);
  if (!cache) return std::nullopt;
  const fs::path dir = *cache / "results";
  if (create) {
    std::error_code ec;
    fs::create_directory(dir, ec);
  }
  fs::path path = dir / (std::string(checker) + ".json");
  // Never through a link: a planted one would have the gate read or write elsewhere.
  if (!util::check_state_path(config.config_dir, path)) return std::nullopt;
  return path;
}

}  // namespace

std::optional<CheckerOutput> load_cached_result(const config::ProjectConfig& config, std::string_view checker,
                                                const std::string& key) {
  const auto path = result_path(config, checker, false);
  if (!path) return std::nullopt;
  const auto text = util::read_file(*path);
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  const json doc = json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || member_string(doc, "key") != key) return std::nullopt;
  const auto findings = doc.find("findings");
  const auto notes = doc.find("notes");
  if (findings == doc.end() || !findings->is_array() || notes == doc.end() || !notes->is_array()) return std::nullopt;
  CheckerOutput out;
  for (const json& f : *findings) {
    auto v = violation_from(f);
    if (!v) return std::nullopt;
    out.violations.push_back(std::move(*v));
  }
  for (const json& n : *notes) {
    if (!n.is_string()) return std::nullopt;
    out.notices.push_back(n.get<std::string>());
  }
  return out;
}

void store_result(const config::ProjectConfig& config, std::string_view checker, const std::string& key,
                  const CheckerOutput& output) {
  if (output.infra_failed()) return;
  const auto path = result_path(config, checker, true);
  if (!path) return;
  json findings = json::array();
  for (const finding::Violation& v : output.violations) findings.push_back(violation_json(v));
  const json doc = {{"key", key}, {"findings", std::move(findings)}, {"notes", output.notices}};
  (void)util::write_file_atomic(*path, doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

}  // namespace murkwall::checkers
