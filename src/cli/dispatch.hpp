#pragma once
// Command-line dispatch: one command per run, chosen from a table by whole-argument matching in a
// fixed order.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.hpp"
#include "util/result.hpp"

namespace murkwall::cli {

using Args = std::vector<std::string>;

/// Where the descriptions of the help text's command rows line up.
inline constexpr uint8_t kHelpDescriptionColumn = 43;
/// `HelpRow::column` for a description that starts three spaces after the usage.
inline constexpr uint8_t kHelpAfterUsage = 0;
/// `HelpRow::column` for a description that starts on the line after the usage.
inline constexpr uint8_t kHelpNextLine = 1;

/// How one command shows in the help text.
struct HelpRow {
  /// The row's place among the help text's command rows (1 first); 0 for a command not shown.
  uint8_t rank = 0;
  /// The command word with its flags, as the user types them.
  std::string_view usage;
  /// What the command does: lines separated by "\n".
  std::string_view description;
  /// The column where the description's first line starts, `kHelpAfterUsage` or `kHelpNextLine`.
  uint8_t column = kHelpDescriptionColumn;
};

/// The help rows of the command table, in help-text order.
std::vector<HelpRow> help_rows();

/// The help text, without a trailing newline: the usage notes, a row for every command of the
/// command table (see `help_rows`) and examples.
const std::string& help_text();

/// The argument after the first argument equal to `flag`; nothing when absent or last.
std::optional<std::string> flag_value(const Args& args, std::string_view flag);

/// The audit window from `--since-days`: a positive finite decimal number, clamped to
/// 0..4294967295 and truncated to whole days; nothing when it does not qualify.
std::optional<uint32_t> parse_since_days(const std::string& text);

/// True when any argument equals `word`, the values of value-taking flags (`--file`, `--config`,
/// `--tier`, `--by`, `--since`, `--since-days`, `--agent`, `--range`, `--format`) aside: a command
/// word or flag given as such a value is a value, not a command.
bool has_arg(const Args& args, std::string_view word);

/// True for the flags whose value is the argument after them.
bool is_value_flag(std::string_view arg);

/// The value of every occurrence of `flag` (a flag given several times), in order.
std::vector<std::string> flag_values(const Args& args, std::string_view flag);

/// Runs the one command that `args` (program name included) selects, in the surroundings `env`.
/// The result is the command's exit status (usage errors print their message and give 2), or an
/// error text for the entry point to print (see `print_error`; the exit status is then 1).
util::Result<int> dispatch(const Args& args, const util::Environment& env, std::ostream& out, std::ostream& err);

/// Prints `message` with the "murkwall: " prefix unless it already starts with "murkwall:".
void print_error(std::ostream& err, const std::string& message);

}  // namespace murkwall::cli
