// The part's reset as the library lacks it (the datasheet's "System
// Control and Reset"): MCUSR's flags, which the library clears at every
// reset; the start-up delay of the Uno's fuses, in which no instruction
// runs; and the watchdog's rules around the library's own: while WDRF
// stands WDE stays set, a new period counts from the last restart, an
// interrupt that cannot run ends in the reset. It keeps whether the
// bootloader or the program last started the watchdog.
#pragma once

#include "sim_io.h"

#include <cstdint>

struct avr_watchdog_t;

namespace board {

// The Uno's fuses (low 0xFF): after every reset the part waits this long
// for its crystal before the first instruction.
constexpr uint64_t kStartUpCycles = kCpuHz / 1000 * 65;

// MCUSR: why the part was last reset; flags add up until software clears them.
constexpr uint8_t kPorf = 0x01, kExtrf = 0x02, kWdrf = 0x08;

enum class ResetCause { PowerOn, External, Watchdog };

class SystemControl {
public:
  explicit SystemControl(avr_t *avr); // wires itself into the part
  SystemControl(const SystemControl &) = delete;
  SystemControl &operator=(const SystemControl &) = delete;

  void reset(ResetCause cause); // MCUSR's flag for it, and the start-up delay
  // A bootloader starts the part at `start` (a byte address) after a reset.
  void set_boot_section(uint32_t start) { boot_start_ = start; }

  bool watchdog_fired() const; // the reset under way is the watchdog's
  bool bootloader_watchdog() const { return boot_watchdog_; } // it was the bootloader's
  uint8_t mcusr() const;                                      // as the firmware would read it
  bool starting_up() const;                                   // in the start-up delay after a reset
  uint64_t start_up_until() const { return start_up_until_; }
  // The start-up delay up to `until`: the part's time (its timers, the
  // bytes on the line) goes on, its instructions and the watchdog wait.
  void start_up(uint64_t until);
  void after_run(); // after each run of instructions: an interrupt left waiting

private:
  static void mcusr_written(avr_irq_t *irq, uint32_t value, void *param);
  static void write_wdtcsr(avr_t *avr, uint16_t addr, uint8_t v, void *param);

  void keep_enabled();
  void retime(uint64_t old_period);

  // ---- State: MCUSR as software left it, the start-up delay, and the
  // library's watchdog with what it lacks.
  avr_t *avr_;
  avr_watchdog_t *wdt_;              // the library's watchdog
  uint8_t mcusr_ = kPorf;            // what software has left of the flags
  uint64_t start_up_until_ = 0;      // no instruction before this cycle
  uint32_t boot_start_ = UINT32_MAX; // the boot section, where a bootloader was loaded
  bool boot_watchdog_ = false;       // the watchdog was last started by the bootloader
  uint64_t pending_since_ = 0;       // its interrupt waits since this cycle (0: it does not)
  Chained<IoWrite> wdtcsr_;          // the library's own WDTCSR writer, ours around it
};

} // namespace board
