#pragma once
// UTC time stamps as the program writes them in its files ("2024-05-01T09:03:07.042Z").
#include <chrono>
#include <string>

namespace murkwall::util {

/// `time` as UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ": milliseconds truncated, every field zero-padded,
/// the year at least four digits. Such stamps sort correctly when compared as text (years 0-9999).
std::string format_timestamp(std::chrono::system_clock::time_point time);

/// The current UTC time in the form of `format_timestamp`.
std::string now_timestamp();

}  // namespace murkwall::util
