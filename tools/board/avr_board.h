// The emulated board: an ATmega328P at 16 MHz on simavr running a firmware
// file, with its parts as the library lacks them: the TWI unit, its pins
// and the bus's wires (twi_port.h); the UART open to the owner one byte at
// a time at the line's own pace (uart_feed.h); MCUSR, the start-up delay
// and the watchdog (system_control.h). This file makes the part, loads
// its flash, runs it, and tells each reset's cause.
//
// The owner runs it in slices (run_until) against the wall clock; the board
// itself keeps no time of its own beyond the simulated cycle count.
#pragma once

#include "system_control.h"
#include "twi_port.h"
#include "uart_feed.h"

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace board {

// The boot sections the bootloaders' fuses give (byte addresses): optiboot's
// 512 bytes (BOOTSZ 11), the old Nano bootloader's 2 KiB (BOOTSZ 01).
constexpr uint32_t kOptibootStart = 0x7E00, kOldBootStart = 0x7800;

// What happens on the board that its owner hears of.
struct BoardEvents {
  std::function<void(uint8_t)> uart_sent;         // a byte the firmware sent
  std::function<void(uint8_t)> uart_received;     // a byte that reached its receiver
  std::function<void(const std::string &)> fault; // crash, bad instruction, reset...
  std::function<void(ResetCause)> reset;          // the part has just been reset
};

class AvrBoard {
public:
  AvrBoard(TwiBus *bus, BoardEvents events);
  ~AvrBoard();
  AvrBoard(const AvrBoard &) = delete;
  AvrBoard &operator=(const AvrBoard &) = delete;

  // Loads an ELF or Intel HEX file, whatever its name; "" on success, else
  // why not, in a line that names the file.
  std::string load(const std::string &path);
  // Loads a bootloader's Intel HEX file into the boot section at `start`
  // (a byte address) and starts the part there after every reset, as the
  // fuse BOOTRST does; "" on success.
  std::string load_bootloader(const std::string &path, uint32_t start);

  // RESET pulled low and let go (the reset button, or DTR through the Uno's
  // capacitor): the part starts again; flash and EEPROM stay.
  void reset_external();
  uint8_t mcusr() const { return system_.mcusr(); } // as the firmware would read it
  // The EEPROM's bytes, for a board that keeps them over a power cycle.
  std::vector<uint8_t> eeprom() const;
  void set_eeprom(const std::vector<uint8_t> &bytes);        // from address 0, up to its size
  bool starting_up() const { return system_.starting_up(); } // in the delay after a reset

  // Runs the part until its cycle count reaches `cycle`; false once it can
  // run no more (crashed, or stopped for good).
  bool run_until(uint64_t cycle);
  uint64_t cycle() const;
  double seconds() const; // simulated time since power-up
  bool sleeping() const;
  // The cycle of the next thing the simulator has planned (a timer, our
  // TWI, the next received byte), for an owner that waits while the part
  // sleeps; kNothingPlanned when nothing is planned.
  uint64_t next_event_cycle() const { return next_timer(avr_); }

  // A byte for the UART's receiver; it gets there at the line's pace.
  // A framing error (a low stop bit) shows in FE while the byte is next in
  // the receive buffer, as on the part.
  void queue_for_receiver(uint8_t byte, bool framing_error = false) {
    uart_.push(byte, framing_error);
  }
  size_t queued_for_receiver() const { return uart_.queued(); }
  bool receiver_on() const { return uart_.receiver_on(); } // the firmware switched it on
  uint32_t baud() const { return uart_.baud(); } // the UART's rate as its registers set it

  TwiMaster &twi() { return twi_.twi(); }
  avr_t *avr() { return avr_; } // for tests

private:
  static avr_t *make_part(AvrBoard *board);
  static void reset_hook(avr_io_t *io);
  static void logger(avr_t *avr, int level, const char *format, va_list ap);
  void reset(); // at every reset of the part, after the library's own modules
  void report(const std::string &what);

  // ---- State: the simulated part and its parts, the owner's hooks, and
  // what tells one reset from another.
  BoardEvents events_;
  avr_t *avr_;
  TwiPort twi_;
  UartFeed uart_;
  SystemControl system_;
  bool powered_ = false;        // the power-on reset is behind
  bool external_reset_ = false; // the reset under way is RESET's
  struct Io;
  std::unique_ptr<Io> io_; // our module on the simulator's IO list (reset hook)
};

} // namespace board
