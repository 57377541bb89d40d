#pragma once
// A status line for long work: one line on standard error, redrawn in place while the work runs
// and erased when it ends, shown only when standard error is a terminal. Anywhere else (a pipe, a
// file, a hook's captured output) nothing at all is written, so every specified output stays byte
// for byte as it is.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace murkwall::util {

/// One status line. The line reads "{spinner} {text} {elapsed}s", followed by the items that are
/// running ("[tsc 12s, knip 3s]"). It is drawn when the object is made and then redrawn by a
/// ticker at most ten times a second; each draw is "\r", the line, and erase-to-end-of-line, cut
/// to the terminal's width. The destructor erases the line.
///
/// While the line is shown, writes through `guarded` (standard error's `std::cerr` by default)
/// erase it first and it is redrawn after the next complete line, so notices printed meanwhile
/// are never mixed with it.
///
/// Only one line is shown at a time in a process: a `Progress` made while another is shown is
/// inert. Every member may be called from any thread.
class Progress {
 public:
  /// Shows `text` when `fd` is a terminal (and TERM is not "dumb") and no other line is shown;
  /// otherwise the object does nothing. `guarded` is the stream whose writes must not mix with the
  /// line (it should write to `fd`), or nullptr.
  explicit Progress(std::string text, int fd = 2, std::ostream* guarded = default_guarded());
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  /// True when the line is shown; callers may skip work that only feeds the line.
  bool active() const { return state_ != nullptr; }

  /// True when a line made for `fd` would be shown (a terminal, TERM not "dumb"), ignoring
  /// whether another line is shown already: for work that only feeds the first text.
  static bool shows_on(int fd = 2);

  /// Replaces the text (shown at the next redraw).
  void set(std::string text);

  struct State;

  /// A piece of work shown on the line with its own elapsed seconds while the handle lives (for
  /// example one checker of several running at once). A default-made handle shows nothing.
  class Item {
   public:
    Item() = default;
    Item(Item&&) noexcept = default;
    Item& operator=(Item&&) noexcept;
    ~Item();

   private:
    friend class Progress;
    Item(std::shared_ptr<State> state, unsigned long id) : state_(std::move(state)), id_(id) {}
    void release();
    std::shared_ptr<State> state_;
    unsigned long id_ = 0;
  };

  /// Adds `name` to this line's running items.
  Item item(std::string name);

  /// Adds `name` to the line shown in this process, if any: code deep inside a long command can
  /// report what it runs without being handed the `Progress`.
  static Item track(std::string name);

  /// The text of one draw: "{spinner} {text} {seconds}s" and the running items, cut to `columns`
  /// code points when `columns` is not 0. Exposed for tests.
  static std::string render(std::string_view text, unsigned frame, std::chrono::seconds elapsed,
                            std::string_view items, size_t columns);

 private:
  static std::ostream* default_guarded();
  std::shared_ptr<State> state_;
};

}  // namespace murkwall::util
