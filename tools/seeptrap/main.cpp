// seeptrap: the boundary scanner. Flags UI component files (.tsx, .jsx, .vue, .svelte, .astro) that
// perform I/O directly (network calls, sockets, browser storage) instead of going through a service
// layer, and prints one JSON report on standard output:
//
//   {"violations": [{"rule", "severity", "file", "line", "snippet", "message"}, ...],
//    "errors": ["...", ...], "filesScanned": N}
//
// Usage: seeptrap [--config <file>] [root ...]      (roots default to ".")
//        seeptrap --print-default-config
//
// The configuration file (JSON, every key optional) adjusts the built-in rule set:
//   "extensions":   file extensions to scan, replacing the built-in list
//   "allow":        path globs ("*", "**", "?") exempt from scanning (the service layer, tests),
//                   replacing the built-in list; "allowExtra" adds to it instead
//   "ignoreDirs":   directory names never entered, replacing the built-in list
//   "defaultRules": false drops every built-in rule
//   "disable":      ids of built-in rules to drop
//   "rules":        [{"id", "pattern", "severity", "message", "caseless", "strings"}]: a rule with the
//                   id of a built-in rule replaces it, others are added. Patterns are PCRE2 expressions
//                   matched line by line against the source with its comments and the contents of its
//                   string literals blanked out ("strings": true keeps string contents, for rules about
//                   import specifiers); severity is one of "critical", "high", "medium", "low".
//
// Exit status: 0 when the report was printed (with or without violations), 2 for a usage or
// configuration error (the report then carries the error and no violations).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "regex_engine/glob.hpp"
#include "regex_engine/pattern.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using murkwall::regex_engine::Regex;
using murkwall::regex_engine::RegexOptions;
using murkwall::regex_engine::RegexPtr;

struct RuleDef {
  std::string id;
  std::string pattern;
  std::string severity;
  std::string message;
  bool caseless = false;
  bool strings = false;  ///< match against string contents too (import specifiers)
};

struct Rule {
  RuleDef def;
  RegexPtr regex;
};

struct Settings {
  std::vector<std::string> extensions;
  std::vector<std::string> allow;
  std::set<std::string> ignore_dirs;
  std::vector<Rule> rules;
};

const std::vector<RuleDef>& default_rules() {
  // Clients that are plain transports; state libraries that wrap them (react-query, SWR, Apollo)
  // are the abstraction a component is meant to depend on.
  static const std::vector<RuleDef> rules = {
      {"direct-fetch", R"((?<![\w$.])fetch\s*\(|\b(?:window|globalThis|self)\s*\.\s*fetch\s*\()", "high",
       "Component calls fetch() directly", false},
      {"http-client",
       R"(\b(?:from\s*|require\s*\(\s*|import\s*\(\s*|import\s+)["'](?:axios|ky|got|superagent|node-fetch|cross-fetch|isomorphic-fetch|undici|ofetch|redaxios)["'])",
       "high", "Component imports an HTTP client directly", false, true},
      {"xhr", R"(\bnew\s+XMLHttpRequest\b|(?<![\w$])\$\s*\.\s*(?:ajax|getJSON)\s*\()", "high",
       "Component uses XMLHttpRequest directly", false},
      {"socket",
       R"(\bnew\s+(?:WebSocket|EventSource|WebTransport)\s*\(|\b(?:from\s*|require\s*\(\s*)["']socket\.io-client["'])",
       "high", "Component opens a socket / event stream directly", false, true},
      {"beacon", R"(\bnavigator\s*\.\s*sendBeacon\s*\()", "high", "Component sends a beacon directly", false},
      {"web-storage", R"((?<![\w$])(?:localStorage|sessionStorage)\s*(?:\.|\[))", "high",
       "Component reads or writes Web Storage directly", false},
      {"indexeddb", R"((?<![\w$])indexedDB\s*\.\s*(?:open|deleteDatabase)\s*\()", "high",
       "Component opens IndexedDB directly", false},
      {"cookie", R"(\bdocument\s*\.\s*cookie\b)", "medium", "Component touches document.cookie directly", false},
  };
  return rules;
}

const std::vector<std::string> kDefaultExtensions = {".tsx", ".jsx", ".vue", ".svelte", ".astro"};
const std::vector<std::string> kDefaultAllow = {
    "**/services/**", "**/service/**", "**/api/**",        "**/clients/**",     "**/*.service.*",
    "**/*.api.*",     "**/*.test.*",   "**/*.spec.*",      "**/__tests__/**",   "**/*.stories.*"};
const std::vector<std::string> kDefaultIgnoreDirs = {"node_modules", ".git", "dist", "build", "coverage", ".next",
                                                     ".nuxt", ".svelte-kit", ".astro", "out"};

bool valid_severity(std::string_view s) { return s == "critical" || s == "high" || s == "medium" || s == "low"; }

std::optional<std::string> compile_rules(const std::vector<RuleDef>& defs, std::vector<Rule>& out) {
  for (const RuleDef& def : defs) {
    auto regex = Regex::compile(def.pattern, RegexOptions{def.caseless, false, false});
    if (!regex) return "rule \"" + def.id + "\": invalid pattern: " + regex.error();
    out.push_back({def, *regex});
  }
  return std::nullopt;
}

// Reads an array of strings; the error names the key.
std::optional<std::string> string_list(const json& config, const char* key, std::vector<std::string>& out) {
  const auto it = config.find(key);
  if (it == config.end()) return std::nullopt;
  if (!it->is_array()) return std::string("\"") + key + "\" must be an array of strings";
  std::vector<std::string> list;
  for (const json& e : *it) {
    if (!e.is_string()) return std::string("\"") + key + "\" must be an array of strings";
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

std::optional<std::string> load_settings(const std::optional<fs::path>& config_path, Settings& settings) {
  settings.extensions = kDefaultExtensions;
  settings.allow = kDefaultAllow;
  settings.ignore_dirs = {kDefaultIgnoreDirs.begin(), kDefaultIgnoreDirs.end()};
  std::vector<RuleDef> defs = default_rules();
  if (!config_path) return compile_rules(defs, settings.rules);

  auto text = murkwall::util::read_file(*config_path);
  if (!text) return text.error();
  // Strict: a key given twice, or text after a NUL byte, is an error rather than read past.
  auto parsed = murkwall::util::parse_json_strict(*text);
  if (!parsed) {
    // Text that is not JSON at all keeps the JSON library's own message; the strict reader's
    // message is for what only it refuses.
    try {
      [[maybe_unused]] const json loose = json::parse(*text);
    } catch (const json::exception& e) {
      return std::string("invalid JSON: ") + e.what();
    }
    return "invalid JSON: " + parsed.error();
  }
  const json config = std::move(*parsed);
  if (!config.is_object()) return "the configuration must be a JSON object";
  static const std::set<std::string> known = {"extensions", "allow", "allowExtra", "ignoreDirs",
                                              "defaultRules", "disable", "rules", "$schema"};
  for (const auto& [key, value] : config.items()) {
    if (!known.count(key)) return "unknown key \"" + key + "\"";
  }
  if (auto e = string_list(config, "extensions", settings.extensions)) return e;
  if (auto e = string_list(config, "allow", settings.allow)) return e;
  std::vector<std::string> extra;
  if (auto e = string_list(config, "allowExtra", extra)) return e;
  settings.allow.insert(settings.allow.end(), extra.begin(), extra.end());
  std::vector<std::string> ignore;
  if (auto e = string_list(config, "ignoreDirs", ignore)) return e;
  if (config.contains("ignoreDirs")) settings.ignore_dirs = {ignore.begin(), ignore.end()};

  if (const auto it = config.find("defaultRules"); it != config.end()) {
    if (!it->is_boolean()) return "\"defaultRules\" must be true or false";
    if (!it->get<bool>()) defs.clear();
  }
  std::vector<std::string> disable;
  if (auto e = string_list(config, "disable", disable)) return e;
  std::erase_if(defs, [&](const RuleDef& d) { return std::find(disable.begin(), disable.end(), d.id) != disable.end(); });

  if (const auto it = config.find("rules"); it != config.end()) {
    if (!it->is_array()) return "\"rules\" must be an array of rule objects";
    for (size_t i = 0; i < it->size(); ++i) {
      const json& r = (*it)[i];
      const std::string where = "rules[" + std::to_string(i) + "]";
      if (!r.is_object()) return where + " must be an object";
      auto text_of = [&](const char* key, bool required, std::string& out) -> std::optional<std::string> {
        const auto m = r.find(key);
        if (m == r.end()) {
          if (required) return where + ": missing \"" + key + "\"";
          return std::nullopt;
        }
        if (!m->is_string() || m->get<std::string>().empty()) return where + ": \"" + key + "\" must be a non-empty string";
        out = m->get<std::string>();
        return std::nullopt;
      };
      RuleDef def;
      def.severity = "high";
      if (auto e = text_of("id", true, def.id)) return e;
      if (auto e = text_of("pattern", true, def.pattern)) return e;
      if (auto e = text_of("severity", false, def.severity)) return e;
      if (!valid_severity(def.severity)) return where + ": severity must be critical, high, medium or low";
      def.message = "Component performs I/O directly (" + def.id + ")";
      if (auto e = text_of("message", false, def.message)) return e;
      for (auto [key, flag] : {std::pair{"caseless", &def.caseless}, std::pair{"strings", &def.strings}}) {
        if (const auto c = r.find(key); c != r.end()) {
          if (!c->is_boolean()) return where + ": \"" + key + "\" must be true or false";
          *flag = c->get<bool>();
        }
      }
      const auto same = std::find_if(defs.begin(), defs.end(), [&](const RuleDef& d) { return d.id == def.id; });
      if (same != defs.end()) {
        *same = std::move(def);
      } else {
        defs.push_back(std::move(def));
      }
    }
  }
  return compile_rules(defs, settings.rules);
}

// Blanks out comments (HTML comments too, for single-file components) and, unless `keep_strings`, the
// contents of string and template literals, so that commented-out calls and text that merely mentions
// an API are not reported. Line breaks stay, so line numbers do too.
std::string mask_source(std::string_view text, bool keep_strings) {
  enum class State { Code, Line, Block, Html, Single, Double, Template };
  std::string out(text);
  State state = State::Code;
  auto blank = [&](size_t i) {
    if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
  };
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case State::Code:
        if (c == '/' && next == '/') {
          state = State::Line;
          blank(i);
        } else if (c == '/' && next == '*') {
          state = State::Block;
          blank(i);
          blank(++i);
        } else if (text.substr(i, 4) == "<!--") {
          state = State::Html;
          for (int k = 0; k < 4; ++k) blank(i + k);
          i += 3;
        } else if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else if (c == '`') {
          state = State::Template;
        }
        break;
      case State::Line:
        if (c == '\n') {
          state = State::Code;
        } else {
          blank(i);
        }
        break;
      case State::Block:
        if (c == '*' && next == '/') {
          blank(i);
          blank(++i);
          state = State::Code;
        } else {
          blank(i);
        }
        break;
      case State::Html:
        if (text.substr(i, 3) == "-->") {
          for (int k = 0; k < 3; ++k) blank(i + k);
          i += 2;
          state = State::Code;
        } else {
          blank(i);
        }
        break;
      case State::Single:
      case State::Double: {
        const char quote = state == State::Single ? '\'' : '"';
        if (c == quote || c == '\n') {
          // A quote in markup text ("don't") must not swallow the rest of the file: strings end at
          // the line's end.
          state = State::Code;
        } else if (!keep_strings) {
          blank(i);
          if (c == '\\' && i + 1 < out.size()) blank(++i);
        } else if (c == '\\') {
          ++i;
        }
        break;
      }
      case State::Template:
        if (c == '`') {
          state = State::Code;
        } else if (!keep_strings) {
          blank(i);
          if (c == '\\' && i + 1 < out.size()) blank(++i);
        } else if (c == '\\') {
          ++i;
        }
        break;
    }
  }
  return out;
}

struct Finding {
  std::string rule;
  std::string severity;
  std::string file;
  uint32_t line;
  std::string snippet;
  std::string message;
};

void scan_file(const std::string& shown, const fs::path& path, const Settings& settings, std::vector<Finding>& findings,
               std::vector<std::string>& errors) {
  auto raw = murkwall::util::read_file(path);
  if (!raw) {
    errors.push_back("cannot read " + shown + ": " + raw.error());
    return;
  }
  const std::string text = murkwall::util::utf8_lossy(*raw);
  const auto lines = murkwall::util::split(text, '\n');
  const auto code_lines = murkwall::util::split(mask_source(text, false), '\n');
  const auto string_lines = murkwall::util::split(mask_source(text, true), '\n');
  for (size_t n = 0; n < lines.size(); ++n) {
    for (const Rule& rule : settings.rules) {
      // Masking keeps every byte position, so the three views have the same lines.
      const std::string& view = rule.def.strings ? string_lines[n] : code_lines[n];
      if (!rule.regex->is_match(view)) continue;
      std::string snippet = lines[n];
      if (!snippet.empty() && snippet.back() == '\r') snippet.pop_back();
      findings.push_back({rule.def.id, rule.def.severity, shown, static_cast<uint32_t>(n + 1), std::move(snippet),
                          rule.def.message});
    }
  }
}

bool wanted_extension(const fs::path& path, const Settings& settings) {
  const std::string ext = path.extension().string();
  return std::find(settings.extensions.begin(), settings.extensions.end(), ext) != settings.extensions.end();
}

// The path as reported: "/"-separated, without a leading "./".
std::string shown_path(const fs::path& path) {
  std::string text = path.lexically_normal().generic_string();
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

void scan_root(const std::string& root, const Settings& settings, std::vector<Finding>& findings,
               std::vector<std::string>& errors, size_t& scanned) {
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (!fs::exists(status)) {
    errors.push_back("root not found: " + root);
    return;
  }
  std::vector<fs::path> files;
  if (fs::is_regular_file(status)) {
    files.emplace_back(root);
  } else {
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      errors.push_back("cannot list " + root + ": " + ec.message());
      return;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) {
        errors.push_back("cannot list " + root + ": " + ec.message());
        break;
      }
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // Symbolic links are not followed: a link to a directory would scan a tree twice or loop.
      if (entry.is_symlink(type_ec)) continue;
      if (entry.is_directory(type_ec)) {
        if (settings.ignore_dirs.count(entry.path().filename().string())) it.disable_recursion_pending();
        continue;
      }
      if (entry.is_regular_file(type_ec)) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (!wanted_extension(file, settings)) continue;
    const std::string shown = shown_path(file);
    if (murkwall::regex_engine::glob_matches_any(shown, settings.allow)) continue;
    ++scanned;
    scan_file(shown, file, settings, findings, errors);
  }
}

void print_report(const std::vector<Finding>& findings, const std::vector<std::string>& errors, size_t scanned) {
  ordered_json report = ordered_json::object();
  ordered_json list = ordered_json::array();
  for (const Finding& f : findings) {
    list.push_back(ordered_json{{"rule", f.rule},         {"severity", f.severity}, {"file", f.file},
                                {"line", f.line},         {"snippet", f.snippet},   {"message", f.message}});
  }
  report["violations"] = std::move(list);
  report["errors"] = errors;
  report["filesScanned"] = scanned;
  std::cout << report.dump(2, ' ', false, ordered_json::error_handler_t::replace) << '\n';
}

void print_default_config() {
  ordered_json config = ordered_json::object();
  config["extensions"] = kDefaultExtensions;
  config["allow"] = kDefaultAllow;
  config["ignoreDirs"] = kDefaultIgnoreDirs;
  ordered_json rules = ordered_json::array();
  for (const RuleDef& r : default_rules()) {
    ordered_json rule{{"id", r.id}, {"pattern", r.pattern}, {"severity", r.severity}, {"message", r.message}};
    if (r.strings) rule["strings"] = true;
    rules.push_back(std::move(rule));
  }
  config["rules"] = std::move(rules);
  std::cout << config.dump(2) << '\n';
}

constexpr const char* kUsage = "usage: seeptrap [--config <file>] [root ...]\n       seeptrap --print-default-config\n";

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> config_path;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--config") {
      if (i + 1 >= argc) {
        std::cerr << "seeptrap: --config needs a file\n" << kUsage;
        print_report({}, {"usage: --config needs a file"}, 0);
        return 2;
      }
      config_path = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--print-default-config") {
      print_default_config();
      return 0;
    } else if (arg.starts_with("--")) {
      std::cerr << "seeptrap: unknown option " << arg << "\n" << kUsage;
      print_report({}, {"usage: unknown option " + std::string(arg)}, 0);
      return 2;
    } else {
      roots.emplace_back(arg);
    }
  }
  if (roots.empty()) roots.emplace_back(".");

  Settings settings;
  if (auto error = load_settings(config_path, settings)) {
    // "failed:" makes the gate count a scanner that cannot load its rules as broken, not as clean.
    print_report({}, {"config load failed: " + (config_path ? config_path->string() : std::string("(built-in)")) + ": " + *error}, 0);
    return 2;
  }

  std::vector<Finding> findings;
  std::vector<std::string> errors;
  size_t scanned = 0;
  for (const std::string& root : roots) scan_root(root, settings, findings, errors, scanned);
  print_report(findings, errors, scanned);
  return 0;
}
