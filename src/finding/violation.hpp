#pragma once
// The one finding record that every producer emits and every consumer reads.
#include <cstdint>
#include <string>

namespace murkwall::finding {

struct Violation {
  std::string rule_id;
  std::string severity;
  std::string category;
  std::string file;       ///< repository-relative, "/"-separated
  std::string line_text;  ///< the offending line as read, untrimmed; empty when none
  std::string snippet;    ///< what the report shows after "×"
  std::string resolution;
  std::string engine;     ///< "regex", "ast" or "checker:<name>"; empty counts as "regex"
  uint32_t line = 1;      ///< 1-based
  /// For a line longer than its snippet whose match the snippet does not reach: the matched part
  /// with context, which the report shows in place of the snippet (`finding::match_excerpt`).
  /// Empty otherwise. Not part of any fingerprint: the snippet keys the baseline.
  std::string excerpt;

  bool operator==(const Violation&) const = default;
};

}  // namespace murkwall::finding
