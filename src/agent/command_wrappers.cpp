/*
 * Reads past commands that run another command, using one static table of wrapper rows.
 * find_wrapper picks a row by exact name. read_wrapper walks the words after that name and passes
 * each option word to read_long or read_short. Those helpers skip any value the option takes and
 * record a directory or a split string in the WrapperUse. Reading stops at "--", at the first word
 * that is not an option, or once a split string is found; the row's fixed operands are then
 * skipped to reach the wrapped command's name.
 */
#include "agent/command_wrappers.hpp"

#include <algorithm>

namespace murkwall::agent {
namespace {

// Built on the first call; find_wrapper returns pointers into it, so they stay valid for the rest
// of the program.
const std::vector<Wrapper>& wrappers() {
  static const std::vector<Wrapper> kWrappers = {
      {"env", "u", {"--unset"}, 'C', "--chdir", 0, true, WrapperEffect::SplitString},
      {"sudo", "ugChprtUTR",
       {"--user", "--group", "--host", "--prompt", "--close-from", "--role", "--type", "--other-user",
        "--command-timeout", "--chroot"},
       'D', "--chdir", 0, true, WrapperEffect::None},
      {"doas", "uC", {}, 0, {}, 0, false, WrapperEffect::None},
      {"command", "", {}, 0, {}, 0, false, WrapperEffect::Describe},
      {"builtin", "", {}, 0, {}, 0, false, WrapperEffect::None},
      {"exec", "a", {}, 0, {}, 0, false, WrapperEffect::None},
      {"time", "fo", {"--format", "--output"}, 0, {}, 0, false, WrapperEffect::None},
      {"nohup", "", {}, 0, {}, 0, false, WrapperEffect::None},
      {"nice", "n", {"--adjustment"}, 0, {}, 0, false, WrapperEffect::None},
      {"timeout", "sk", {"--signal", "--kill-after"}, 0, {}, 1, false, WrapperEffect::None},
      {"stdbuf", "ioe", {"--input", "--output", "--error"}, 0, {}, 0, false, WrapperEffect::None},
      {"ionice", "cn", {"--class", "--classdata"}, 0, {}, 0, false, WrapperEffect::None},
      {"chronic", "", {}, 0, {}, 0, false, WrapperEffect::None},
      {"setsid", "", {}, 0, {}, 0, false, WrapperEffect::None},
      {"unbuffer", "", {}, 0, {}, 0, false, WrapperEffect::None},
      {"flock", "wE", {"--timeout", "--conflict-exit-code"}, 0, {}, 1, false, WrapperEffect::None},
      {"xargs", "adEILnPs",
       {"--arg-file", "--delimiter", "--max-lines", "--max-args", "--max-procs", "--max-chars",
        "--process-slot-var", "--eof", "--replace"},
       0, {}, 0, false, WrapperEffect::Xargs},
      {"watch", "nd", {"--interval", "--differences"}, 0, {}, 0, false, WrapperEffect::JoinRest},
  };
  return kWrappers;
}

/// A word holding the text of an option's value.
Word value_word(const Word& from, std::string text) {
  // The copy keeps the source word's other fields and replaces only its text, and a value is never
  // an assignment.
  Word w = from;
  w.value = std::move(text);
  w.assignment = false;
  return w;
}

/// Reads one long option at `words[j]`; returns the index after it (and its value).
size_t read_long(const Wrapper& wrapper, const std::vector<Word>& words, size_t j, WrapperUse& use) {
  const std::string& v = words[j].value;
  // A value follows "=" in the same word or else is the next word, so `--user=root` consumes one
  // word and `--user root` two.
  const size_t eq = v.find('=');
  const std::string_view name = std::string_view(v).substr(0, eq);
  const bool chdir = !wrapper.chdir_long.empty() && name == wrapper.chdir_long;
  const bool split = wrapper.effect == WrapperEffect::SplitString && name == "--split-string";
  const bool takes_value = chdir || split || std::find(wrapper.long_values.begin(), wrapper.long_values.end(),
                                                       name) != wrapper.long_values.end();
  // An option not listed in the row consumes only its own word.
  if (!takes_value) return j + 1;
  std::optional<Word> value;
  size_t next = j + 1;
  if (eq != std::string::npos) {
    value = value_word(words[j], v.substr(eq + 1));
  } else if (j + 1 < words.size()) {
    value = words[j + 1];
    next = j + 2;
  }
  if (value && chdir) use.directory = value;
  if (value && split) use.split = value->value;
  // When the value word is missing at the end, next stays j + 1; min keeps the returned index
  // within the words.
  return std::min(next, words.size());
}

/// Reads one cluster of short options at `words[j]`; returns the index after it (and its value).
size_t read_short(const Wrapper& wrapper, const std::vector<Word>& words, size_t j, WrapperUse& use) {
  const std::string& v = words[j].value;
  // The first letter that takes a value ends the cluster, because the rest of the word is that
  // value. With `sudo -iuroot`, 'i' is skipped and 'u' takes "root".
  for (size_t k = 1; k < v.size(); ++k) {
    const char c = v[k];
    if (wrapper.effect == WrapperEffect::Describe && (c == 'v' || c == 'V')) use.describe_only = true;
    const bool chdir = wrapper.chdir_short != 0 && c == wrapper.chdir_short;
    const bool split = wrapper.effect == WrapperEffect::SplitString && c == 'S';
    if (!chdir && !split && wrapper.short_values.find(c) == std::string_view::npos) continue;
    // The value is the rest of the word, or else the next word.
    std::optional<Word> value;
    size_t next = j + 1;
    if (k + 1 < v.size()) {
      value = value_word(words[j], v.substr(k + 1));
    } else if (j + 1 < words.size()) {
      value = words[j + 1];
      next = j + 2;
    }
    if (value && chdir) use.directory = value;
    if (value && split) use.split = value->value;
    return std::min(next, words.size());
  }
  return j + 1;
}

}  // namespace

const Wrapper* find_wrapper(std::string_view name) {
  for (const Wrapper& wrapper : wrappers()) {
    if (wrapper.name == name) return &wrapper;
  }
  return nullptr;
}

WrapperUse read_wrapper(const Wrapper& wrapper, const std::vector<Word>& words, size_t at) {
  WrapperUse use;
  size_t j = at + 1;
  // Once a split string is found it is the command line, so the words after it are not read as
  // options.
  while (j < words.size() && !use.split) {
    const Word& w = words[j];
    if (w.value == "--") {
      ++j;
      break;
    }
    if (wrapper.assignments && w.assignment) {
      use.assignments.push_back(w);
      ++j;
      continue;
    }
    // A lone "-", a word not starting with "-", or a dynamic word is taken as the wrapped command.
    if (w.value.size() < 2 || w.value[0] != '-' || w.dynamic) break;
    j = w.value.rfind("--", 0) == 0 ? read_long(wrapper, words, j, use) : read_short(wrapper, words, j, use);
  }
  // For `timeout -s KILL 5 make` at 0, -s takes KILL so j = 3. Then "5" stops the loop, and one
  // operand moves next to 4, "make".
  for (int k = 0; k < wrapper.operands && j < words.size(); ++k) ++j;
  use.next = j;
  return use;
}

}  // namespace murkwall::agent
