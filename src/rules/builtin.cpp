#include "rules/builtin.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace murkwall::rules {

namespace {

[[noreturn]] void broken_builtin(const char* name, const std::string& message) {
  std::fprintf(stderr, "murkwall: internal error: built-in rule pack text %s does not parse: %s\n", name,
               message.c_str());
  std::abort();
}

/// The names of a built-in document's members, in ascending byte order.
std::vector<std::string> member_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto& member : detail::top_level_members(text)) names.push_back(std::move(member.first));
  std::sort(names.begin(), names.end());
  return names;
}

/// A document holding only the members of `text` named in `names`, each once, in text order.
std::string subset_text(std::string_view text, const std::vector<std::string>& names) {
  std::string out = "{";
  for (const auto& [name, value] : detail::top_level_members(text)) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (out.size() > 1) out += ",";
    out += "\"";
    out += name;
    out += "\":";
    out.append(value);
  }
  out += "}";
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string_view>> detail::top_level_members(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> members;
  size_t i = text.find('{');
  if (i == std::string_view::npos) return members;
  ++i;
  const auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  };
  // The end of the string whose opening quote is at `at`: the index after its closing quote.
  // Most of a document's bytes lie inside strings, so the quotes are found with memchr.
  const auto string_end = [&](size_t at) {
    size_t j = at + 1;
    while (j < text.size()) {
      const void* quote = std::memchr(text.data() + j, '"', text.size() - j);
      if (quote == nullptr) return text.size();
      j = static_cast<size_t>(static_cast<const char*>(quote) - text.data());
      size_t backslashes = 0;
      while (backslashes < j - at - 1 && text[j - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return j + 1;
      ++j;
    }
    return text.size();
  };
  while (true) {
    skip_space();
    if (i >= text.size() || text[i] != '"') break;
    const size_t name_end = string_end(i);
    std::string name(text.substr(i + 1, name_end - i - 2));
    i = name_end;
    skip_space();
    if (i >= text.size() || text[i] != ':') break;
    ++i;
    skip_space();
    const size_t start = i;
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
      ++i;
    }
    size_t end = i;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    members.emplace_back(std::move(name), text.substr(start, end - start));
    if (i >= text.size() || text[i] != ',') break;
    ++i;
  }
  return members;
}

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
  // The source text holds the same values; the CRLF form only costs a copy here.
  auto doc = parse_pack_document(detail::builtin_baseline_source());
  if (!doc) broken_builtin("baseline.json", doc.error());
  return std::move(doc).value();
}

PackDocument builtin_stack_packs() {
  // The source text holds the same values; the CRLF form only costs a copy here.
  auto doc = parse_pack_document(detail::builtin_stack_source());
  if (!doc) broken_builtin("stack.json", doc.error());
  return std::move(doc).value();
}

UxDocument builtin_ux_modules() {
  // The source text holds the same values; the CRLF form only costs a copy here.
  auto doc = parse_ux_document(detail::builtin_ux_source());
  if (!doc) broken_builtin("ux.json", doc.error());
  return std::move(doc).value();
}

PackDocument builtin_baseline_packs(const std::vector<std::string>& names) {
  auto doc = parse_pack_document(subset_text(detail::builtin_baseline_source(), names));
  if (!doc) broken_builtin("baseline.json", doc.error());
  return std::move(doc).value();
}

PackDocument builtin_stack_packs(const std::vector<std::string>& names) {
  auto doc = parse_pack_document(subset_text(detail::builtin_stack_source(), names));
  if (!doc) broken_builtin("stack.json", doc.error());
  return std::move(doc).value();
}

UxDocument builtin_ux_modules(const std::vector<std::string>& names) {
  auto doc = parse_ux_document(subset_text(detail::builtin_ux_source(), names));
  if (!doc) broken_builtin("ux.json", doc.error());
  return std::move(doc).value();
}

std::vector<std::string> builtin_baseline_pack_names() { return member_names(detail::builtin_baseline_source()); }
std::vector<std::string> builtin_stack_pack_names() { return member_names(detail::builtin_stack_source()); }
std::vector<std::string> builtin_ux_module_names() { return member_names(detail::builtin_ux_source()); }

}  // namespace murkwall::rules
