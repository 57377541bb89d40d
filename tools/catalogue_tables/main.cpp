// catalogue_tables <rules-out.cpp> <literals-out.cpp>
//
// Run by the build: reads the built-in rule pack texts with the program's own reader, checks every
// rule as configuration loading would (required fields, the pattern compiles), and writes them as
// ready tables, with the literal analysis of every pattern. A catalogue that does not read or
// check fails the build with the reason.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "regex_engine/pattern.hpp"
#include "rules/builtin.hpp"
#include "rules/pack_document.hpp"
#include "scan/literal_search.hpp"
#include "scan/required_literals.hpp"

namespace {

using murkwall::rules::Pattern;

/// `text` as a C++ string literal; every byte outside printable ASCII as a three-digit octal escape.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += "\"";
  return out;
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "catalogue_tables: %s\n", message.c_str());
  std::exit(1);
}

/// Writes tables of string views and rule records, naming each array once.
class RulesWriter {
 public:
  /// The span expression of a list of texts, its array written first.
  std::string texts(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    const std::string name = "kTexts" + std::to_string(count_++);
    arrays_ << "constexpr std::string_view " << name << "[] = {";
    for (const std::string& item : items) arrays_ << literal(item) << ", ";
    arrays_ << "};\n";
    return name;
  }

  std::string optional_texts(const std::optional<std::vector<std::string>>& items) {
    if (!items) return "{}";
    return "{true, " + texts(*items) + "}";
  }

  /// The span expression of a list of rules, each one checked.
  std::string rules(const std::vector<Pattern>& rules, const std::string& origin) {
    if (rules.empty()) return "{}";
    std::vector<std::string> rows;
    for (const Pattern& p : rules) rows.push_back(rule(p, origin));
    const std::string name = "kRules" + std::to_string(count_++);
    arrays_ << "constexpr RuleRecord " << name << "[] = {\n";
    for (const std::string& row : rows) arrays_ << "    " << row << ",\n";
    arrays_ << "};\n";
    return name;
  }

  std::string arrays() const { return arrays_.str(); }

 private:
  std::string rule(const Pattern& p, const std::string& origin) {
    const char* missing = p.id.empty() ? "id" : p.severity.empty() ? "severity" : p.pattern.empty() ? "pattern"
                                                : p.resolution.empty() ? "resolution" : nullptr;
    if (missing) fail("rule " + p.id + " of " + origin + " lacks \"" + missing + "\"");
    if (auto compiled = murkwall::regex_engine::compile_rule_pattern(p.pattern, p.flags); !compiled) {
      fail("rule " + p.id + " of " + origin + ": bad regex: " + compiled.error());
    }
    std::ostringstream row;
    row << "{" << literal(p.id) << ", " << literal(p.title) << ", " << literal(p.severity) << ", "
        << literal(p.pattern) << ", " << literal(p.resolution) << ", " << literal(p.description) << ", "
        << literal(p.category) << ", " << literal(p.flags) << ", " << (p.canary ? "true" : "false") << ", "
        << literal(p.canary.value_or("")) << ", " << texts(p.negative_canary) << ", "
        << optional_texts(p.include_globs) << ", " << optional_texts(p.exclude_globs) << ", " << p.min_files
        << ", " << (p.scan_test_files ? "true" : "false") << "}";
    return row.str();
  }

  std::ostringstream arrays_;
  size_t count_ = 0;
};

std::string pack_table(RulesWriter& writer, const murkwall::rules::PackDocument& doc, const std::string& kind) {
  std::ostringstream rows;
  for (const auto& [name, rules] : doc) {
    rows << "    {" << literal(name) << ", " << writer.rules(rules, kind + ":" + name) << "},\n";
  }
  return rows.str();
}

/// The three documents as the program's reader reads them.
struct Catalogue {
  murkwall::rules::PackDocument baseline;
  murkwall::rules::PackDocument stack;
  murkwall::rules::UxDocument ux;
};

Catalogue read_catalogue() {
  namespace rules = murkwall::rules;
  auto baseline = rules::parse_pack_document(rules::detail::builtin_baseline_source());
  if (!baseline) fail("baseline.json: " + baseline.error());
  auto stack = rules::parse_pack_document(rules::detail::builtin_stack_source());
  if (!stack) fail("stack.json: " + stack.error());
  auto ux = rules::parse_ux_document(rules::detail::builtin_ux_source());
  if (!ux) fail("ux.json: " + ux.error());
  return {std::move(*baseline), std::move(*stack), std::move(*ux)};
}

std::string rules_source(const Catalogue& catalogue) {
  RulesWriter writer;
  const std::string baseline_rows = pack_table(writer, catalogue.baseline, "baseline");
  const std::string stack_rows = pack_table(writer, catalogue.stack, "stack");
  std::ostringstream ux_rows;
  for (const auto& [name, module] : catalogue.ux) {
    ux_rows << "    {" << literal(name) << ", " << literal(module.default_severity) << ", "
            << writer.texts(module.ast_ids) << ", " << writer.rules(module.regex, "ux:" + name) << "},\n";
  }
  std::ostringstream out;
  out << "// Generated by tools/catalogue_tables from the built-in rule pack texts. Do not edit.\n"
      << "#include \"rules/builtin_tables.hpp\"\n\nnamespace murkwall::rules::detail {\nnamespace {\n\n"
      << writer.arrays() << "\nconstexpr PackRecord kBaseline[] = {\n" << baseline_rows << "};\n"
      << "constexpr PackRecord kStack[] = {\n" << stack_rows << "};\n"
      << "constexpr UxRecord kUx[] = {\n" << ux_rows.str() << "};\n\n}  // namespace\n\n"
      << "const CatalogueTables& catalogue_tables() {\n"
      << "  static constexpr CatalogueTables tables{kBaseline, kStack, kUx};\n  return tables;\n}\n\n"
      << "}  // namespace murkwall::rules::detail\n";
  return out.str();
}

/// Every (pattern, flags) of the catalogue, in the order of their translated text.
std::set<std::pair<std::string, std::string>> catalogue_patterns(const Catalogue& catalogue) {
  std::set<std::pair<std::string, std::string>> out;
  const auto add = [&](const std::vector<Pattern>& rules) {
    for (const Pattern& p : rules) out.insert({p.pattern, p.flags});
  };
  for (const auto& [name, rules] : catalogue.baseline) add(rules);
  for (const auto& [name, rules] : catalogue.stack) add(rules);
  for (const auto& [name, module] : catalogue.ux) add(module.regex);
  return out;
}

/// `values` as the body of a C++ array initialiser.
template <typename T>
std::string numbers(std::span<const T> values) {
  std::string out;
  for (const T value : values) {
    out += std::to_string(static_cast<uint32_t>(value));
    out += ", ";
  }
  return out;
}

/// The compact automaton over `needles`, as the arrays of a `CompactTables` named kCatalogue.
std::string automaton_source(const std::vector<murkwall::scan::Needle>& needles) {
  const murkwall::scan::LiteralSearcher searcher(needles, murkwall::scan::LiteralSearcher::Layout::Compact);
  const murkwall::scan::CompactTables t = searcher.compact_tables();
  std::ostringstream out;
  out << "constexpr NeedleView kNeedles[] = {";
  for (const auto& needle : needles) out << "{" << literal(needle.text) << ", " << (needle.caseless ? "true" : "false") << "}, ";
  out << "};\n";
  // An empty array is not C++: every table is given one spare zero, left out of its span.
  const auto array = [&](const char* type, const char* name, auto values) {
    out << "constexpr " << type << " " << name << "[] = {" << numbers(values) << "0};\n";
  };
  array("uint8_t", "kByteClass", t.byte_class);
  array("uint32_t", "kRootGo", t.root_go);
  array("uint32_t", "kEdgeBegin", t.edge_begin);
  array("uint8_t", "kEdgeClass", t.edge_class);
  array("uint32_t", "kEdgeTarget", t.edge_target);
  array("uint32_t", "kFailure", t.failure);
  array("uint32_t", "kOutputBegin", t.output_begin);
  array("uint32_t", "kOutputs", t.outputs);
  const auto span = [&](const char* name, size_t size) { return fmt::format("std::span({}, {})", name, size); };
  out << "constexpr CompactTables kCatalogue{std::span(kNeedles, " << needles.size() << "), "
      << span("kByteClass", t.byte_class.size()) << ", " << t.class_count << ", " << t.longest << ", "
      << span("kRootGo", t.root_go.size()) << ", " << span("kEdgeBegin", t.edge_begin.size()) << ", "
      << span("kEdgeClass", t.edge_class.size()) << ", " << span("kEdgeTarget", t.edge_target.size()) << ", "
      << span("kFailure", t.failure.size()) << ", " << span("kOutputBegin", t.output_begin.size()) << ", "
      << span("kOutputs", t.outputs.size()) << "};\n";
  return out.str();
}

std::string literals_source(const Catalogue& catalogue) {
  using murkwall::scan::LiteralRequirement;
  // Keyed as the scan looks them up: the translated text and whether it is caseless.
  std::map<std::pair<std::string, bool>, LiteralRequirement> analysed;
  for (const auto& [pattern, flags] : catalogue_patterns(catalogue)) {
    const std::string text = murkwall::regex_engine::translate_rule_pattern(pattern, flags);
    const bool caseless = flags.find('i') != std::string::npos;
    analysed.emplace(std::pair(text, caseless), murkwall::scan::required_literals(text, caseless));
  }
  // Every distinct (literal, caseless) is one needle of the catalogue's automaton.
  std::map<std::pair<std::string, bool>, uint32_t> needle_ids;
  for (const auto& [key, req] : analysed) {
    for (const std::string& text : req.literals) needle_ids.emplace(std::pair(text, req.caseless), 0);
  }
  std::vector<murkwall::scan::Needle> needles;
  for (auto& [needle, id] : needle_ids) {
    id = static_cast<uint32_t>(needles.size());
    needles.push_back({needle.first, needle.second});
  }
  std::ostringstream arrays, rows;
  size_t count = 0;
  for (const auto& [key, req] : analysed) {
    const bool listed = !req.literals.empty();
    const std::string span = listed ? fmt::format("kLiterals{}", count) : std::string("{}");
    const std::string ids = listed ? fmt::format("kNeedleIds{}", count) : std::string("{}");
    if (listed) {
      ++count;
      arrays << "constexpr std::string_view " << span << "[] = {";
      for (const std::string& text : req.literals) arrays << literal(text) << ", ";
      arrays << "};\nconstexpr uint32_t " << ids << "[] = {";
      for (const std::string& text : req.literals) arrays << needle_ids.at({text, req.caseless}) << ", ";
      arrays << "};\n";
    }
    const char* kind = req.kind == LiteralRequirement::Kind::Literals   ? "Literals"
                       : req.kind == LiteralRequirement::Kind::NonAscii ? "NonAscii"
                                                                        : "None";
    rows << "    {" << literal(key.first) << ", " << (key.second ? "true" : "false") << ", Kind::" << kind << ", "
         << (req.caseless ? "true" : "false") << ", " << span << ", " << ids << "},\n";
  }
  std::ostringstream out;
  out << "// Generated by tools/catalogue_tables from the built-in rule pack texts. Do not edit.\n"
      << "#include \"scan/required_literals.hpp\"\n\nnamespace murkwall::scan::detail {\nnamespace {\n\n"
      << "using Kind = LiteralRequirement::Kind;\n" << arrays.str() << "\nconstexpr KnownRequirement kKnown[] = {\n"
      << rows.str() << "};\n\n" << automaton_source(needles) << "\n}  // namespace\n\n"
      << "std::span<const KnownRequirement> known_requirements() { return kKnown; }\n"
      << "const CompactTables& catalogue_literals() { return kCatalogue; }\n\n"
      << "}  // namespace murkwall::scan::detail\n";
  return out.str();
}

/// Writes `text` to `path` unless it already holds exactly that (no rebuild of what did not change).
void write_if_changed(const char* path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream old;
  old << in.rdbuf();
  if (in && old.str() == text) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: catalogue_tables <rules-out.cpp> <literals-out.cpp>");
  const Catalogue catalogue = read_catalogue();
  write_if_changed(argv[1], rules_source(catalogue));
  write_if_changed(argv[2], literals_source(catalogue));
  return 0;
}
