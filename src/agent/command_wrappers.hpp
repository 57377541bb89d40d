#pragma once
// Commands that run another command given as their arguments (`env`, `sudo`, `xargs`, `nohup`,
// `time`, `timeout`, …), as rows of one table: which of their options take a value and which change
// the directory the command runs in. Reading past a wrapper is a loop, never a recursion, so any
// number of them in a row is read in one pass.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/shell_lexer.hpp"

namespace murkwall::agent {

/// What a wrapper does beyond running the command after its options.
enum class WrapperEffect {
  None,
  Describe,     ///< `command -v`, `command -V`: only describes the command
  Xargs,        ///< the command gets more arguments from standard input
  SplitString,  ///< `env -S 'text'`: the text is split into a command line of its own
  JoinRest,     ///< `watch`: the remaining words are joined and run by a shell
};

struct Wrapper {
  std::string_view name;
  std::string_view short_values;              ///< letters of short options that take a value
  std::vector<std::string_view> long_values;  ///< long options that take a value (without "=")
  char chdir_short = 0;                       ///< the short option naming a directory to run in
  std::string_view chdir_long;                ///< its long form
  int operands = 0;                           ///< words before the command (`timeout`'s duration)
  bool assignments = false;                   ///< NAME=value words may come before the command
  WrapperEffect effect = WrapperEffect::None;
};

/// The row for a command name (its last path component); nothing when it is no wrapper.
const Wrapper* find_wrapper(std::string_view name);

/// The reading of one wrapper's words starting at `words[at]` (the wrapper's own name).
struct WrapperUse {
  size_t next = 0;                   ///< the index of the wrapped command's name
  std::optional<Word> directory;     ///< the directory it runs in, when an option names one
  std::optional<std::string> split;  ///< SplitString: the text given
  bool describe_only = false;        ///< Describe: nothing runs
  std::vector<Word> assignments;     ///< NAME=value words given to the command
};

WrapperUse read_wrapper(const Wrapper& wrapper, const std::vector<Word>& words, size_t at);

}  // namespace murkwall::agent
