// The board's line on a pseudo-terminal: the bytes between the host's side
// and the part's UART, each side heard at its own baud rate, logged a line
// at a time; and the pace that keeps the part's time in step with the wall
// clock. The part's events hand the bridge the bytes it sent and received;
// each step that needs the part is handed it.
#pragma once

#include "avr_board.h"
#include "simline.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace board {

class LineBridge {
public:
  explicit LineBridge(const simline::Pty &pty) : pty_(pty) {}

  void received(uint8_t byte) { in_log_.add(byte); } // by the part, at the line's pace
  void sent(uint8_t byte);                           // by the part

  // Writes what the part sent, as the host's side hears it at the line's
  // own rate; a line nobody holds loses it, as a closed serial port does.
  void flush_tx(const AvrBoard &avr, bool held);
  bool wants_input(const AvrBoard &avr) const; // the part's queue has room
  // What poll said of the master: bytes for the part, or none left to read.
  void serve(AvrBoard &avr, short revents);
  // Until someone opens the line again, a master without its slave only
  // hangs up (and a ready descriptor would keep the loop from its signals).
  void opened() { drained_ = false; }
  bool watch_master() const { return !drained_; }
  void flush_logs(bool all);

private:
  uint32_t line_baud() const;

  // ---- State: what is on its way each way, and the traffic's log.
  const simline::Pty &pty_;
  std::string tx_;   // sent by the part, not yet on the line
  std::string host_; // as the host's side heard it, not yet taken by the pty
  simline::TrafficLog in_log_{"<- "}, out_log_{"-> "};
  bool drained_ = false; // no slave open, and its bytes all read
};

// Keeps the simulated time in step with the wall clock.
class Pacer {
public:
  using Clock = std::chrono::steady_clock;

  explicit Pacer(uint64_t start_cycle) : start_(Clock::now()), start_cycle_(start_cycle) {}
  uint64_t target() const; // the cycle the part should be at now
  // A part that fell far behind (a busy machine) goes on from here, rather
  // than rushing to catch up.
  void forgive(uint64_t cycle);
  // How long to wait until the part should run again.
  std::chrono::milliseconds wait_for(const AvrBoard &avr) const;

private:
  Clock::time_point start_;
  uint64_t start_cycle_;
};

} // namespace board
