// A session with the real panel program for the fault and memory tests:
// the simulated radio on its own line, the program in a private /dev under
// an X server, its window found, and the pointer and keys that drive it.
#pragma once

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/keysym.h>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace session {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWidth = 430, kHeight = 146;
constexpr const char *kIdent = "\n\nRADIO1=\n";
constexpr const char *kClosing = "Fin de programa Quelta\n";

// Centre of each panel button, in window pixels.
struct Point {
  int x, y;
};
constexpr Point kExit{328, 116}, kVolUp{328, 84}, kVolDown{236, 84}, kChannelUp{144, 116},
    kChannelDown{52, 116}, kSeekUp{144, 84}, kSeekDown{52, 84};

inline long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

inline size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

inline bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// radiosim on its own pty, recording what it receives into a log.
struct Radiosim {
  explicit Radiosim(std::vector<std::string> args, int wait_ms = 5000) {
    Proc::Options o;
    o.argv = {RADIOSIM_BIN, "--log", log()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdin_pipe = true;
    proc = std::make_unique<Proc>(o);
    slave = proc->first_line(wait_ms).value_or("");
  }
  bool ok() const { return !slave.empty(); }
  std::string log() const { return dir.file("log"); }
  // Waits until radiosim has traced `what` n times.
  bool wait_traced(const std::string &what, size_t n, int timeout_ms) {
    auto deadline = Clock::now() + milliseconds(timeout_ms);
    while (count(proc->out(), what + "\n") < n && Clock::now() < deadline)
      proc->wait_out("\n", 20);
    return count(proc->out(), what + "\n") >= n;
  }
  // The radio unplugged now: radiosim closes its line and ends.
  ExitStatus unplug() {
    proc->signal(SIGTERM);
    return proc->wait(5000);
  }

  TempDir dir;
  std::unique_ptr<Proc> proc;
  std::string slave;
};

// The program under test and its window on the current X server.
class Panel {
public:
  // Starts the program and waits until its window shows the panel: what
  // the server delivers before the first paint is dropped by the program.
  void start(Proc::Options o, int show_ms = 10000) {
    if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
    display_ = open_display();
    ASSERT_TRUE(display_) << "no connection to the X server";
    if (!has_xtest(display_.get())) GTEST_SKIP() << "the X server has no XTest extension";
    program_ = std::make_unique<Proc>(std::move(o));
    ASSERT_TRUE(program_->started()) << program_->error();
    window_ = find_window(display_.get(), kWidth, kHeight, show_ms);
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
    move({kWidth / 2, 8});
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
