// The line ends of the built-in pack texts as the program presents them.
#include "rules/builtin.hpp"

namespace murkwall::rules {

std::string detail::to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace murkwall::rules
