// The board's USB serial line as the host drives it. A pseudo-terminal has
// no modem lines, so who holds the slave is seen with inotify (it reports
// every open and every last close of a descriptor, even microseconds
// apart, as the panel's close and reopen after its search are), and DTR
// follows from that as the kernel drives it on a real adapter: active from
// the first open; inactive at the last close only if the line's termios has
// HUPCL at that moment. On an Uno each rise of DTR resets the part through
// a capacitor on RESET.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace board {

// DTR from the opens and closes of the line.
class Dtr {
public:
  bool opened(); // true: DTR rose with this open
  void closed(bool hupcl);
  void count_holder() { holders_ = 1; } // one the events missed
  bool active() const { return active_; }
  int holders() const { return holders_; }

private:
  int holders_ = 0;     // open descriptions of the slave, not counting the board's own
  bool active_ = false; // no one has opened the line yet
};

// The slave's opens and closes, as they happen.
class LineWatch {
public:
  using Clock = std::chrono::steady_clock;

  LineWatch() = default;
  ~LineWatch();
  LineWatch(const LineWatch &) = delete;
  LineWatch &operator=(const LineWatch &) = delete;

  // Starts watching the slave; what opened it before is not counted (the
  // board's own descriptor, when it holds the line).
  bool watch(const std::string &slave_path, bool board_holds = false);
  int fd() const { return fd_; } // readable when something happened

  // Takes what happened: HUPCL is read from the master (a pseudo-terminal's
  // master reads the line's termios); `opened` is called at each open,
  // `dtr_rose` at each rise of DTR.
  void take(int master, const std::function<void()> &opened, const std::function<void()> &dtr_rose);
  // Puts the count right against the master between events.
  void reconcile(int master);

  const Dtr &dtr() const { return dtr_; }
  bool held() const { return dtr_.holders() > 0; }
  // How long no one has held the line, without a break (from the start too).
  Clock::duration free_for() const { return held() ? Clock::duration{} : Clock::now() - freed_; }

private:
  void closed(int master);

  int fd_ = -1;
  bool hold_ = false; // the board holds a descriptor of its own: the master never hangs up
  Dtr dtr_;
  Clock::time_point freed_ = Clock::now(); // the last close, or the start
};

} // namespace board
