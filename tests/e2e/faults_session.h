// The real panel program for the fault and memory tests, started from any
// options (a chosen working directory or user, under valgrind) on the
// current X server, its window found, and the pointer and keys that drive it.
#pragma once

#include "e2e.h" // first: gtest before the X headers
#include "xvfb.h"

#include <X11/keysym.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace session {

using std::chrono::milliseconds;

// Centre of each panel button, in window pixels.
struct Point {
  int x, y;
};
constexpr Point kExit{328, 116}, kVolUp{328, 84}, kVolDown{236, 84}, kChannelUp{144, 116},
    kChannelDown{52, 116}, kSeekUp{144, 84}, kSeekDown{52, 84};

inline long ms_since(E2eClock::time_point t) {
  return ms_between(t, E2eClock::now());
}

inline bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A descriptor of our own on the program's side of a line: it keeps the
// line up and shows what the program has not read, without reading it.
class Line {
public:
  explicit Line(const std::string &slave)
      : fd_(open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Line() {
    if (fd_ >= 0) close(fd_);
  }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  bool ok() const { return fd_ >= 0; }
  // Bytes that reached the line and are not read yet, or -1.
  int unread() const {
    int n = 0;
    return ioctl(fd_, TIOCINQ, &n) == 0 ? n : -1;
  }
  // Waits up to timeout_ms until the radio's end of the line closes.
  bool hung_up(int timeout_ms) const {
    pollfd p{fd_, 0, 0};
    return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLHUP);
  }

private:
  int fd_;
};

// The program under test and its window on the current X server.
class Panel {
public:
  // Starts the program and waits until its window shows the panel: what
  // the server delivers before the first paint is dropped by the program.
  // A skip here returns only from start: callers test IsSkipped().
  void start(Proc::Options o, int show_ms = 10000) {
    if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
    display_ = open_display();
    ASSERT_TRUE(display_) << "no connection to the X server";
    if (!has_xtest(display_.get())) GTEST_SKIP() << "the X server has no XTest extension";
    program_ = std::make_unique<Proc>(std::move(o));
    ASSERT_TRUE(program_->started()) << program_->error();
    window_ = find_window(display_.get(), kPanelWidth, kPanelHeight, show_ms);
    ASSERT_NE(window_, None) << "no 430 x 146 window; output:\n" << program_->out();
    ASSERT_TRUE(wait_painted(display_.get(), window_, show_ms)) << program_->out();
  }

  Proc &program() { return *program_; }
  // Whether the program still runs; unlike Proc::wait(0) this neither
  // kills nor reaps it.
  bool running() {
    siginfo_t info{};
    return waitid(P_PID, program_->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }
  Display *display() { return display_.get(); }
  void drop_display() { display_.reset(); } // before the server goes away

  void move(Point p) { pointer_to(display_.get(), window_, p.x, p.y); }
  void click(Point p) {
    move(p);
    button(display_.get(), Button1, true);
    button(display_.get(), Button1, false);
  }
  // Escape, with the pointer in the window so that the window has the focus.
  void escape() {
    move({kPanelWidth / 2, 8});
    ASSERT_TRUE(tap_key(display_.get(), XK_Escape));
  }
  // The program ends within timeout_ms with status 0 and its closing line.
  void expect_clean_end(int timeout_ms) {
    ExitStatus s = program_->wait(timeout_ms);
    EXPECT_FALSE(s.timed_out) << "still running after " << timeout_ms << " ms";
    EXPECT_EQ(s.signal, 0);
    EXPECT_EQ(s.code, 0) << program_->err();
    EXPECT_TRUE(ends_with(program_->out(), kClosing)) << program_->out();
  }

private:
  DisplayPtr display_;
  std::unique_ptr<Proc> program_;
  Window window_ = None;
};

} // namespace session
