#include "rules/builtin.hpp"

#include <cstdio>
#include <cstdlib>

namespace murkwall::rules {

namespace {

[[noreturn]] void broken_builtin(const char* name, const std::string& message) {
  std::fprintf(stderr, "murkwall: internal error: built-in rule pack text %s does not parse: %s\n", name,
               message.c_str());
  std::abort();
}

template <typename Map>
std::vector<std::string> names_of(const Map& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(entry.first);
  return names;
}

}  // namespace

std::string detail::to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

PackDocument builtin_baseline_packs() {
  auto doc = parse_pack_document(builtin_baseline_text());
  if (!doc) broken_builtin("baseline.json", doc.error());
  return std::move(doc).value();
}

PackDocument builtin_stack_packs() {
  auto doc = parse_pack_document(builtin_stack_text());
  if (!doc) broken_builtin("stack.json", doc.error());
  return std::move(doc).value();
}

UxDocument builtin_ux_modules() {
  auto doc = parse_ux_document(builtin_ux_text());
  if (!doc) broken_builtin("ux.json", doc.error());
  return std::move(doc).value();
}

std::vector<std::string> builtin_baseline_pack_names() { return names_of(builtin_baseline_packs()); }
std::vector<std::string> builtin_stack_pack_names() { return names_of(builtin_stack_packs()); }
std::vector<std::string> builtin_ux_module_names() { return names_of(builtin_ux_modules()); }

}  // namespace murkwall::rules
