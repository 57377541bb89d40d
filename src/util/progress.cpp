/*
 * Draws one status line on a terminal descriptor, redraws it from a background ticker thread every
 * 100 ms, and erases it on destruction. A shared `State` holds the text, the running items and the
 * drawing flags behind one mutex, which the ticker, the guard buffer, `set` and every `Item` take
 * before touching it. The constructor publishes the state as `g_current`, so `track` can find it
 * from anywhere. While the line is shown, the guarded stream's buffer is swapped for a
 * `GuardBuffer`, and the destructor puts the original back. Items share ownership of the state, so
 * an item released after its `Progress` is gone still finds a live map to erase itself from.
 */
#include "util/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <streambuf>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/strings.hpp"

namespace murkwall::util {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::string_view kSpinner = "|/-\\";
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Loops over partial writes and retries on EINTR; any other failure, or a zero-byte write,
// silently drops the rest.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a status line is not worth an error
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A result of 0 means "do not cut" to `render`; it is returned when the size cannot be read or is
// under two columns. An 80-column terminal gives 79.
size_t terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return 0;
  // One column short of the width: a line that fills the last column wraps on some terminals, and
  // "\r" would then return to the wrong row.
  return static_cast<size_t>(size.ws_col) - 1;
}

}  // namespace

struct Progress::State {
  std::mutex mu;
  std::condition_variable wake;
  int fd = 2;
  std::string text;
  Clock::time_point start = Clock::now();
  std::map<unsigned long, std::pair<std::string, Clock::time_point>> items;  // in start order
  unsigned long next_item = 1;
  unsigned frame = 0;
  bool drawn = false;
  bool at_line_start = true;  // false while a guarded write has left a line unfinished
  bool stopping = false;
  std::streambuf* target = nullptr;  // the guarded stream's own buffer, while it is guarded
  // Owned by the showing `Progress` alone:
  std::thread ticker;
  std::ostream* guarded = nullptr;
  std::unique_ptr<std::streambuf> guard;

  // The spinner frame advances once per draw. Each item shows whole seconds since it was added,
  // joined as "tsc 12s, knip 3s".
  void draw_locked() {
    if (!at_line_start) return;
    const auto now = Clock::now();
    std::string running;
    for (const auto& [id, item] : items) {
      if (!running.empty()) running += ", ";
      running += fmt::format("{} {}s", item.first,
                             std::chrono::duration_cast<std::chrono::seconds>(now - item.second).count());
    }
    const std::string line =
        render(text, frame++, std::chrono::duration_cast<std::chrono::seconds>(now - start), running,
               terminal_columns(fd));
    // Flushes the guarded stream's real buffer first; otherwise text still buffered there would
    // reach `fd` after the line and be mixed into it.
    if (target != nullptr) target->pubsync();
    write_all(fd, "\r" + line + "\x1b[K");
    drawn = true;
  }

  // Writes nothing when no line is currently drawn, so a guarded write on an idle line adds no
  // escape codes.
  void erase_locked() {
    if (!drawn) return;
    if (target != nullptr) target->pubsync();
    write_all(fd, kEraseLine);
    drawn = false;
  }
};

namespace {

// The one line shown in this process.
std::mutex g_current_mu;
// Set only once a line is fully set up, under `g_current_mu`, and cleared by that line's
// destructor under the same lock.
std::shared_ptr<Progress::State> g_current;

// Stands in for a stream's buffer while the line is shown: every write first erases the line, and
// the line is redrawn only once the written text has ended its line.
class GuardBuffer : public std::streambuf {
 public:
  explicit GuardBuffer(Progress::State& state) : state_(state) {}

 protected:
  // Single characters go through `xsputn`, so they get the same erase and line-end tracking; an
  // EOF argument reports success without writing.
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(state_.mu);
    state_.erase_locked();
    const std::streamsize written = state_.target->sputn(s, n);
    // Only the last byte actually written decides this. "warning: x" with no newline leaves it
    // false, and the ticker then skips every redraw until a later write ends in '\n'.
    if (written > 0) state_.at_line_start = s[written - 1] == '\n';
    return written;
  }

  // Takes the state mutex so a flush never interleaves with a draw.
  int sync() override {
    std::lock_guard lock(state_.mu);
    return state_.target->pubsync();
  }

 private:
  Progress::State& state_;
};

}  // namespace

bool Progress::shows_on(int fd) {
  if (::isatty(fd) != 1) return false;
  // An unset TERM counts as not "dumb".
  return env_var("TERM").value_or("") != "dumb";
}

std::ostream* Progress::default_guarded() { return &std::cerr; }

// All of setup runs under `g_current_mu`, so two constructors racing cannot both show a line.
Progress::Progress(std::string text, int fd, std::ostream* guarded) {
  if (!shows_on(fd)) return;
  std::lock_guard current_lock(g_current_mu);
  if (g_current) return;  // another line is shown: this one stays inert
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->text = std::move(text);

  if (guarded != nullptr) {
    state->guarded = guarded;
    state->guard = std::make_unique<GuardBuffer>(*state);
    // Flushed before the swap so text buffered earlier goes out through the original buffer.
    // `rdbuf` returns that original, which is kept as `target`.
    guarded->flush();
    state->target = guarded->rdbuf(state->guard.get());
  }
  {
    std::lock_guard lock(state->mu);
    state->draw_locked();
  }
  // The ticker keeps a raw pointer; the destructor joins the thread before this object drops its
  // share of the state. `wait_for` returns false on each timeout while not stopping, which
  // triggers a redraw, and true once `stopping` is set.
  state->ticker = std::thread([s = state.get()] {
    std::unique_lock lock(s->mu);
    while (!s->wake.wait_for(lock, kRedrawInterval, [s] { return s->stopping; })) s->draw_locked();
  });
  g_current = state;
  state_ = std::move(state);
}

// Order matters: stop and join the ticker so that no redraw can follow the erase, then restore the
// stream's own buffer before the guard buffer is destroyed.
Progress::~Progress() {
  if (!state_) return;
  std::lock_guard current_lock(g_current_mu);
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->ticker.join();
  {
    std::lock_guard lock(state_->mu);
    state_->erase_locked();
    if (state_->guarded != nullptr) {
      state_->guarded->rdbuf(state_->target);
      state_->target = nullptr;
    }
  }
  state_->guard.reset();
  g_current.reset();
}

void Progress::set(std::string text) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->text = std::move(text);
}

// Ids come from a counter and are never reused, so map order is start order and a stale handle
// cannot erase another item.
Progress::Item Progress::item(std::string name) {
  if (!state_) return {};
  std::lock_guard lock(state_->mu);
  const unsigned long id = state_->next_item++;
  state_->items.emplace(id, std::make_pair(std::move(name), Clock::now()));
  return Item(state_, id);
}

// `g_current` is copied and its lock released before the state mutex is taken; the shared pointer
// keeps the state alive even if the line ends meanwhile.
Progress::Item Progress::track(std::string name) {
  std::shared_ptr<State> state;
  {
    std::lock_guard current_lock(g_current_mu);
    state = g_current;
  }
  if (!state) return {};
  std::lock_guard lock(state->mu);
  const unsigned long id = state->next_item++;
  state->items.emplace(id, std::make_pair(std::move(name), Clock::now()));
  return Item(std::move(state), id);
}

// Idempotent, because `state_` is cleared. The item disappears from the screen at the next redraw.
void Progress::Item::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->items.erase(id_);
  }
  state_.reset();
}

Progress::Item& Progress::Item::operator=(Item&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Progress::Item::~Item() { release(); }

// Example: frame 5, text "build", 12 s and items "tsc 3s" give "/ build 12s [tsc 3s]", since 5 % 4
// selects '/'.
std::string Progress::render(std::string_view text, unsigned frame, std::chrono::seconds elapsed,
                             std::string_view items, size_t columns) {
  std::string line = fmt::format("{} {} {}s", kSpinner[frame % kSpinner.size()], text, elapsed.count());
  if (!items.empty()) line += fmt::format(" [{}]", items);
  if (columns == 0) return line;
  // Cut after `columns` code points, never inside a UTF-8 sequence.
  size_t pos = 0;
  for (size_t shown = 0; pos < line.size() && shown < columns; ++shown) {
    char32_t cp = 0;
    const size_t len = decode_utf8(line, pos, cp);
    // A byte that does not decode counts as one column and is stepped over alone, so the loop
    // always advances.
    pos += len == 0 ? 1 : len;
  }
  line.resize(pos);
  return line;
}

}  // namespace murkwall::util
