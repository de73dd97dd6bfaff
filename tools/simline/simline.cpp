/*
 * Gives a simulated device its line, its way of ending and its printed output. The signal handler
 * only sets quit; the caller's loop reads it and waits with the mask catch_quit_signals returns.
 * Pty::open has to succeed before the master and slave path are used. TrafficLog gathers bytes and
 * passes finished or idle lines through escaped to trace.
 */
#include "simline.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace simline {

volatile sig_atomic_t quit = 0;

namespace {
void on_quit_signal(int) {
  quit = 1;
}
} // namespace

sigset_t catch_quit_signals() {
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &unblocked);
  // The previous mask may already block these two, inherited from the parent process; left in,
  // they would stay blocked during the wait as well.
  sigdelset(&unblocked, SIGTERM);
  sigdelset(&unblocked, SIGINT);
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return unblocked;
}

void trace(const std::string &text) {
  fputs(text.c_str(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

std::string escaped(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    switch (c) {
    case '\r': out += "\\r"; continue;
    case '\n': out += "\\n"; continue;
    case '\t': out += "\\t"; continue;
    case '\\': out += "\\\\"; continue;
    default: break;
    }
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    // Backslash, x, two digits and the terminator: 0x1b becomes \x1b.
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    out += hex;
  }
  return out;
}

Pty::~Pty() {
  if (held_ >= 0) close(held_);
  if (master_ >= 0) close(master_);
}

// After a failure, descriptors already opened stay in the members for the destructor to close.
bool Pty::open(bool hold) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
  termios t{};
  if (tcgetattr(master_, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  slave_path_ = ptsname(master_);
  if (hold) held_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return !hold || held_ >= 0;
}

void TrafficLog::add(uint8_t byte) {
  pending_ += static_cast<char>(byte);
  last_ = std::chrono::steady_clock::now();
  if (byte == '\n') flush_idle(true);
}

void TrafficLog::flush_idle(bool now) {
  if (pending_.empty()) return;
  // add renews last_ at each byte, so the quiet time runs from the latest one.
  if (!now && std::chrono::steady_clock::now() - last_ < kIdle) return;
  trace(prefix_ + escaped(pending_));
  pending_.clear();
}

} // namespace simline
