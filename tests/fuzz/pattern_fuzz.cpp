// The pattern dialect: flags on the first line, the pattern on the second, a subject after that.
// Translation and compilation must end in a regex or an error; a compiled regex must search any
// subject; and the scan's literal prefilter must never turn away a line the regex matches.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "regex_engine/pattern.hpp"
#include "scan/required_literals.hpp"
#include "util/strings.hpp"

namespace {

using murkwall::scan::LiteralRequirement;

bool contains_caseless(std::string_view line, std::string_view lower_literal) {
  auto it = std::search(line.begin(), line.end(), lower_literal.begin(), lower_literal.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  return it != line.end();
}

bool admits(const LiteralRequirement& req, std::string_view line) {
  switch (req.kind) {
    case LiteralRequirement::Kind::None:
      return true;
    case LiteralRequirement::Kind::NonAscii:
      return std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    case LiteralRequirement::Kind::Literals:
      return std::any_of(req.literals.begin(), req.literals.end(), [&](const std::string& literal) {
        return req.caseless ? contains_caseless(line, literal) : line.find(literal) != std::string_view::npos;
      });
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const auto [flags, rest] = murkwall::fuzz::split_first_line(murkwall::fuzz::as_text(data, size));
  const auto [pattern, raw_subject] = murkwall::fuzz::split_first_line(rest);

  const std::string translated = murkwall::regex_engine::translate_rule_pattern(pattern, flags);
  auto regex = murkwall::regex_engine::compile_rule_pattern(pattern, flags);
  if (!regex) return 0;

  (void)(*regex)->search_checked(raw_subject);
  const std::string subject = murkwall::util::utf8_lossy(raw_subject);
  (void)(*regex)->captures(subject);

  const bool caseless = flags.find('i') != std::string_view::npos;
  const LiteralRequirement req = murkwall::scan::required_literals(translated, caseless);
  size_t from = 0;
  while (from <= subject.size()) {
    size_t to = subject.find('\n', from);
    if (to == std::string::npos) to = subject.size();
    const std::string_view line(subject.data() + from, to - from);
    if ((*regex)->search(line) && !admits(req, line)) std::abort();  // the prefilter lost a match
    from = to + 1;
  }
  return 0;
}
