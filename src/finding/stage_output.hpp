#pragma once
// What every stage of a gate run and every filter after it hands on.
#include <iterator>
#include <string>
#include <vector>

#include "finding/violation.hpp"

namespace murkwall::finding {

/// The findings of a stage, in the order it produced them, and the notices it leaves: one line of
/// text each, without the gate-notice prefix.
struct StageOutput {
  std::vector<Violation> violations;
  std::vector<std::string> notices;

  /// Appends `other`'s findings and notices after this one's.
  void append(StageOutput other) {
    violations.insert(violations.end(), std::make_move_iterator(other.violations.begin()),
                      std::make_move_iterator(other.violations.end()));
    notices.insert(notices.end(), std::make_move_iterator(other.notices.begin()),
                   std::make_move_iterator(other.notices.end()));
  }
};

}  // namespace murkwall::finding
