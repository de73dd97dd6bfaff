#include "line_bridge.h"
#include "uart_wire.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace board {

namespace {

using std::chrono::milliseconds;

constexpr size_t kRxBacklog = 64;     // bytes read ahead of the UART; the rest wait in the pty
constexpr size_t kTxBacklog = 4096;   // bytes kept for a line that does not take them
constexpr milliseconds kMaxWait{100}; // longest wait, also while the part sleeps
constexpr milliseconds kSlice{1};     // while the part runs, it catches up this often
constexpr milliseconds kMaxLag{200};  // further behind the clock, it stops catching up
constexpr uint64_t kCyclesPerMs = kCpuHz / 1000;

} // namespace

void LineBridge::sent(uint8_t byte) {
  if (tx_.size() < kTxBacklog) tx_.push_back(static_cast<char>(byte));
  out_log_.add(byte);
}

void LineBridge::flush_tx(const AvrBoard &avr, bool held) {
  if (!held) host_.clear();
  if (!tx_.empty()) {
    if (held && host_.size() < kTxBacklog) host_ += hear(tx_, avr.baud(), line_baud()).bytes;
    tx_.clear();
  }
  if (host_.empty()) return;
  ssize_t n = write(pty_.master(), host_.data(), host_.size());
  if (n > 0)
    host_.erase(0, static_cast<size_t>(n));
  else if (errno != EAGAIN || host_.size() >= kTxBacklog)
    host_.clear();
}

bool LineBridge::wants_input(const AvrBoard &avr) const {
  return avr.queued_for_receiver() < kRxBacklog;
}

void LineBridge::serve(AvrBoard &avr, short revents) {
  if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
  char buf[kRxBacklog];
  ssize_t n = read(pty_.master(), buf, sizeof buf);
  if (n > 0) {
    Heard heard = hear(std::string(buf, static_cast<size_t>(n)), line_baud(), avr.baud());
    for (size_t i = 0; i < heard.bytes.size(); i++)
      avr.queue_for_receiver(static_cast<uint8_t>(heard.bytes[i]), heard.framing[i]);
  } else if (n == 0 || errno == EIO) {
    drained_ = true; // no slave open, and nothing left that it wrote
  }
}

void LineBridge::flush_logs(bool all) {
  in_log_.flush_idle(all);
  out_log_.flush_idle(all);
}

// The rate the host's side set (a pseudo-terminal's master reads the line's termios).
uint32_t LineBridge::line_baud() const {
  termios t{};
  if (tcgetattr(pty_.master(), &t) != 0) return kLineBaud;
  uint32_t baud = baud_of(cfgetospeed(&t));
  return baud ? baud : kLineBaud;
}

uint64_t Pacer::target() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_);
  return start_cycle_ + static_cast<uint64_t>(elapsed.count()) * (kCpuHz / 1000000);
}

void Pacer::forgive(uint64_t cycle) {
  uint64_t max_lag = kMaxLag.count() * kCyclesPerMs;
  uint64_t t = target();
  if (t > cycle + max_lag) start_cycle_ += cycle + max_lag - t;
}

milliseconds Pacer::wait_for(const AvrBoard &avr) const {
  uint64_t now = target();
  uint64_t wake = avr.cycle() + kSlice.count() * kCyclesPerMs;
  if (avr.sleeping()) wake = std::max(wake, avr.next_event_cycle());
  if (wake <= now) return milliseconds(0);
  uint64_t ms = (wake - now) / kCyclesPerMs + 1;
  return std::min<milliseconds>(milliseconds(ms), kMaxWait);
}

} // namespace board
