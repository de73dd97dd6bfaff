#include "system_control.h"

#include <simavr/avr_watchdog.h>
#include <simavr/sim_avr.h>

#include <algorithm>
#include <vector>

namespace board {

namespace {

constexpr uint16_t kMcusr = 0x54, kWdtcsr = 0x60;
constexpr uint8_t kWde = 0x08;  // WDTCSR: the watchdog resets the part; WDP 0 is its 16 ms
constexpr uint8_t kWdie = 0x40; // WDTCSR: a time-out raises the interrupt (first, with WDE)

SystemControl &of(void *param) {
  return *static_cast<SystemControl *>(param);
}

} // namespace

SystemControl::SystemControl(avr_t *avr)
    : avr_(avr), wdt_(reinterpret_cast<avr_watchdog_t *>(find_io(avr, "watchdog"))) {
  wdtcsr_ = chain(avr_, kWdtcsr, write_wdtcsr, this);
  on_write(avr_, kMcusr, mcusr_written, this);
}

// The library clears MCUSR at every reset and starts the part at once.
void SystemControl::reset(ResetCause cause) {
  uint8_t flag = cause == ResetCause::Watchdog ? kWdrf : kExtrf;
  mcusr_ = cause == ResetCause::PowerOn ? kPorf : mcusr_ | flag;
  avr_->data[kMcusr] = mcusr_;
  start_up_until_ = avr_->cycle + kStartUpCycles;
}

bool SystemControl::watchdog_fired() const {
  return wdt_ && wdt_->reset_context.wdrf;
}

uint8_t SystemControl::mcusr() const {
  return avr_->data[kMcusr];
}

bool SystemControl::starting_up() const {
  return avr_->cycle < start_up_until_;
}

// Software writes MCUSR's flags to zero to clear them.
void SystemControl::mcusr_written(avr_irq_t *, uint32_t value, void *param) {
  SystemControl &s = of(param);
  s.mcusr_ &= static_cast<uint8_t>(value);
  s.keep_enabled();
}

// WDTCSR through the library's own writer, then the rule it lacks.
void SystemControl::write_wdtcsr(avr_t *avr, uint16_t addr, uint8_t v, void *param) {
  SystemControl &s = of(param);
  if (v & kWde) s.boot_watchdog_ = avr->pc >= s.boot_start_;
  uint64_t period = s.wdt_ ? s.wdt_->cycle_count : 0;
  call(s.wdtcsr_, avr, addr, v);
  if (s.wdt_ && s.wdt_->cycle_count != period) s.retime(period);
  s.keep_enabled();
}

// After a watchdog reset the watchdog runs at its shortest period until
// software clears WDRF and then WDE: a program that does not, is reset again.
void SystemControl::keep_enabled() {
  if (!(mcusr_ & kWdrf) || starting_up()) return;
  uint8_t v = avr_->data[kWdtcsr];
  if (v & kWde || !wdtcsr_) return;
  boot_watchdog_ = avr_->pc >= boot_start_;
  call(wdtcsr_, avr_, kWdtcsr, v | kWde);
}

// No instruction runs during the start-up delay, and the watchdog's count
// waits for it too (after a watchdog reset the library has it running
// again); the rest of the part's time goes on.
void SystemControl::start_up(uint64_t until) {
  struct Paused {
    avr_cycle_timer_t timer;
    void *param;
    uint64_t left;
  };
  std::vector<Paused> paused;
  for (auto *t = avr_->cycle_timers.timer; t; t = t->next)
    if (t->param == wdt_) paused.push_back({t->timer, t->param, t->when - avr_->cycle});
  for (const Paused &p : paused)
    avr_cycle_timer_cancel(avr_, p.timer, p.param);
  while (avr_->cycle < until) {
    avr_->cycle = std::max(avr_->cycle, std::min(until, next_timer(avr_)));
    avr_cycle_timer_process(avr_);
  }
  for (const Paused &p : paused)
    avr_cycle_timer_register(avr_, p.left, p.timer, p.param);
  keep_enabled();
}

// Interrupt and reset mode (WDIE and WDE): a time-out whose interrupt has
// not run by the next time-out resets the part (a loop hung with
// interrupts off). The library only raises the interrupt again; once it
// has waited a whole period, WDIE is cleared as running the interrupt
// would have, and the library's next time-out is the reset. (So the reset
// comes one period later than on the part: at most three periods after
// the loop stopped, not two.)
void SystemControl::after_run() {
  if (!wdt_ || !wdt_->watchdog.pending) {
    pending_since_ = 0;
    return;
  }
  if (!pending_since_) pending_since_ = avr_->cycle;
  uint8_t &v = avr_->data[kWdtcsr];
  if (avr_->cycle - pending_since_ >= wdt_->cycle_count && (v & kWdie) && (v & kWde))
    v = static_cast<uint8_t>(v & ~kWdie);
}

// A new period counts from the watchdog's last restart, as the part's
// counter does; the library would let the old period run out first (a
// bootloader that shortens it to leave at once stayed a second longer).
void SystemControl::retime(uint64_t old_period) {
  // Its time-out is the farthest of its timers (the others close WDCE's window).
  avr_cycle_timer_slot_t *timeout = nullptr;
  for (auto *t = avr_->cycle_timers.timer; t; t = t->next)
    if (t->param == wdt_ && (!timeout || t->when > timeout->when)) timeout = t;
  if (!timeout) return;
  uint64_t left = timeout->when > avr_->cycle ? timeout->when - avr_->cycle : 0;
  uint64_t counted = old_period > left ? old_period - left : 0;
  uint64_t now_left = wdt_->cycle_count > counted ? wdt_->cycle_count - counted : 1;
  avr_cycle_timer_t timer = timeout->timer;
  avr_cycle_timer_cancel(avr_, timer, wdt_);
  avr_cycle_timer_register(avr_, now_left, timer, wdt_);
}

} // namespace board
