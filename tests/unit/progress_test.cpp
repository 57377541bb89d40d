// The status line for long work: drawn and erased on a terminal (a pseudo-terminal here), silent
// anywhere else, and never mixed with other writes to standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"
#include "util/progress.hpp"

using murkwall::testing::ScopedEnv;
using murkwall::util::Progress;
using namespace std::chrono_literals;

namespace {

// An unbuffered stream buffer writing straight to a file descriptor, as standard error's does.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) {}

 protected:
  int overflow(int c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return ::write(fd_, &ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(::write(fd_, s, static_cast<size_t>(n)));
  }

 private:
  int fd_;
};

// A pseudo-terminal in raw mode (no "\n" to "\r\n" translation), 80 columns wide.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) std::abort();
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ::ioctl(slave, TIOCSWINSZ, &size);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  // Everything written to the terminal so far.
  std::string drain() const {
    std::string out;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int master = -1;
  int slave = -1;
};

size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Progress, RenderSpinnerElapsedItemsAndWidth) {
  EXPECT_EQ(Progress::render("murkwall: scanning 3 files", 0, 2s, "", 0), "| murkwall: scanning 3 files 2s");
  EXPECT_EQ(Progress::render("x", 1, 0s, "", 0), "/ x 0s");
  EXPECT_EQ(Progress::render("x", 6, 0s, "", 0), "- x 0s");
  EXPECT_EQ(Progress::render("checkers", 3, 12s, "tsc 11s, knip 4s", 0), "\\ checkers 12s [tsc 11s, knip 4s]");
  // Cut to the width in code points, never inside a UTF-8 sequence.
  EXPECT_EQ(Progress::render("scanning \xE2\x80\xA6 many", 0, 5s, "", 12), "| scanning \xE2\x80\xA6");
  EXPECT_EQ(Progress::render("ab", 0, 5s, "", 100), "| ab 5s");
}

TEST(Progress, OnATerminalTheLineIsDrawnRedrawnAroundOtherOutputAndErased) {
  ScopedEnv term("TERM", std::string("xterm"));
  Pty pty;
  FdBuffer buffer(pty.slave);
  std::ostream err(&buffer);
  {
    Progress progress("murkwall: scanning 3 files", pty.slave, &err);
    ASSERT_TRUE(progress.active());
    // A second line while one is shown stays inert.
    Progress nested("nested", pty.slave, nullptr);
    EXPECT_FALSE(nested.active());
    std::this_thread::sleep_for(250ms);
    err << "\xE2\x9A\xA0 MURKWALL: a notice" << '\n';
    std::this_thread::sleep_for(250ms);
    // Items reach the shown line from anywhere, also from other threads.
    std::thread worker([] {
      auto item = Progress::track("tsc");
      std::this_thread::sleep_for(250ms);
    });
    progress.set("murkwall: second step");
    worker.join();
    std::this_thread::sleep_for(150ms);
  }
  const std::string out = pty.drain();

  // Drawn at once, then redrawn in place at most ten times a second.
  EXPECT_EQ(out.rfind("\r| murkwall: scanning 3 files 0s\x1b[K", 0), 0u) << out;
  const size_t draws = count(out, "\x1b[K") - count(out, "\r\x1b[K");
  EXPECT_GE(draws, 3u) << out;
  EXPECT_LE(draws, 12u) << out;
  // The notice comes out whole on a cleared line, and the line comes back after it.
  const size_t notice = out.find("\r\x1b[K\xE2\x9A\xA0 MURKWALL: a notice\n");
  ASSERT_NE(notice, std::string::npos) << out;
  EXPECT_NE(out.find("murkwall: scanning 3 files", notice + 10), std::string::npos) << out;
  EXPECT_NE(out.find("murkwall: second step"), std::string::npos) << out;
  EXPECT_NE(out.find(" [tsc 0s]\x1b[K"), std::string::npos) << out;
  EXPECT_EQ(out.find("nested"), std::string::npos) << out;
  // Erased at the end: nothing of it stays on the screen.
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\x1b[K") << out;

  // The guarded stream writes straight through again.
  err << "after\n";
  EXPECT_EQ(pty.drain(), "after\n");
}

TEST(Progress, NothingWhenNotATerminal) {
  ScopedEnv term("TERM", std::string("xterm"));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdBuffer buffer(fds[1]);
  std::ostream err(&buffer);
  {
    Progress progress("murkwall: scanning 3 files", fds[1], &err);
    EXPECT_FALSE(progress.active());
    auto item = Progress::track("tsc");  // no line shown anywhere: a no-op
    progress.set("other");
    err << "notice\n";
    std::this_thread::sleep_for(150ms);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(out, "notice\n");
}

TEST(Progress, NothingOnADumbTerminal) {
  ScopedEnv term("TERM", std::string("dumb"));
  Pty pty;
  {
    Progress progress("murkwall: scanning", pty.slave, nullptr);
    EXPECT_FALSE(progress.active());
  }
  EXPECT_EQ(pty.drain(), "");
}
