#include "finding/notice.hpp"

#include <string>

namespace murkwall::finding {

void write_gate_notice(std::ostream& out, std::string_view text) {
  std::string line = "⚠ MURKWALL: ";
  line += text;
  line += '\n';
  // One write per line keeps notices whole when several writers share standard error.
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace murkwall::finding
