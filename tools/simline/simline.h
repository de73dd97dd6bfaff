// Pieces the simulated radio and the emulated board share: the
// pseudo-terminal they offer the panel, their log lines, and how they end.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

namespace simline {

// Set by SIGTERM and SIGINT once catch_quit_signals() has run: the main
// loop checks it before each wait.
extern volatile sig_atomic_t quit;

// Blocks SIGTERM and SIGINT, routes them to `quit`, and ignores SIGPIPE (a
// write to a line nobody holds must not end the program). Returns the mask
// to wait with (ppoll): the signals are let through only while waiting, so
// none is lost between the check of `quit` and the wait.
sigset_t catch_quit_signals();

// One line of standard output, flushed at once (a test or a person reads it as it comes).
void trace(const std::string &text);

// A byte string for the terminal: control bytes, backslash and the rest of
// non-ASCII escaped (\r \n \t \\ \xNN), so a peer's noise cannot drive it.
std::string escaped(std::string_view bytes);

// The master end of a pseudo-terminal, raw (so bytes sent before the panel
// sets the line up are not echoed back; on Linux a master's settings are
// the slave's) and non-blocking.
class Pty {
public:
  Pty() = default;
  ~Pty();
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  // hold: keep a slave descriptor open too, so the line stays up while
  // the panel closes and reopens it.
  bool open(bool hold);
  int master() const { return master_; }
  const std::string &slave_path() const { return slave_path_; }

private:
  int master_ = -1, held_ = -1;
  std::string slave_path_;
};

// The bytes that go one way on the line, logged a line at a time: each LF
// ends a log line, and a line that stops short shows once it has been
// quiet for kIdle.
class TrafficLog {
public:
  static constexpr std::chrono::milliseconds kIdle{500};

  explicit TrafficLog(std::string prefix) : prefix_(std::move(prefix)) {}
  void add(uint8_t byte);
  void flush_idle(bool now); // the unfinished line, if quiet (or now)

private:
  std::string prefix_;
  std::string pending_;
  std::chrono::steady_clock::time_point last_{};
};

} // namespace simline
