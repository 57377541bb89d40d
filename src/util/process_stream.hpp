#pragma once
// Child processes whose standard output is read as it arrives, for outputs too large to hold.
#include <functional>
#include <string_view>

#include "util/process.hpp"
#include "util/result.hpp"

namespace murkwall::util {

/// As `run_process(spec)`, except that standard output is handed to `sink` piece by piece, in
/// order, as it is read, instead of being kept in `out` (nor is it counted against
/// `max_output_bytes`): a reader that wants only part of a large output never holds all of it.
/// `sink` is called on the caller's thread.
Result<ProcessOutput> run_process_streaming(const ProcessSpec& spec, const std::function<void(std::string_view)>& sink);

}  // namespace murkwall::util
