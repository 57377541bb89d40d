#include "finding/line_hash.hpp"

#include "util/hash.hpp"
#include "util/strings.hpp"

namespace murkwall::finding {

std::string line_hash(std::string_view engine, std::string_view rule_id, std::string_view file,
                      std::string_view snippet, std::string_view line_text,
                      const std::optional<std::string>& replacement_file) {
  std::string joined;
  joined.reserve(engine.size() + rule_id.size() + file.size() + snippet.size() + line_text.size() + 4);
  joined.append(engine).append("|").append(rule_id).append("|");
  joined.append(replacement_file ? std::string_view(*replacement_file) : file).append("|");
  // Digit runs collapse to "#" so that a changed count or id in the message keeps the hash.
  bool in_digits = false;
  for (char c : snippet) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !in_digits) joined += '#';
    if (!digit) joined += c;
    in_digits = digit;
  }
  joined.append("|").append(util::trim(line_text));
  return util::sha256_hex(joined).substr(0, 16);
}

}  // namespace murkwall::finding
