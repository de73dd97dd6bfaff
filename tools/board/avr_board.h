// The emulated board: an ATmega328P at 16 MHz on simavr running a firmware
// file, with our own TWI master model on its TWI registers (the library's
// reports the status codes of the wrong phase), the bus wired to a device,
// and its UART open to the owner one byte at a time at the line's own pace.
//
// The owner runs it in slices (run_until) against the wall clock; the board
// itself keeps no time of its own beyond the simulated cycle count.
#pragma once

#include "bus_wires.h"
#include "twi_master.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_int_vector_t;
struct avr_uart_t;
struct avr_watchdog_t;

namespace board {

constexpr uint32_t kCpuHz = 16000000;
constexpr uint32_t kLineBaud = 9600;   // what the line runs at before the firmware sets it
constexpr uint32_t kBitsPerFrame = 10; // 8N1: start, 8 data, stop
// The Uno's fuses (low 0xFF): after every reset the part waits this long
// for its crystal before the first instruction.
constexpr uint64_t kStartUpCycles = kCpuHz / 1000 * 65;

// The boot sections the bootloaders' fuses give (byte addresses): optiboot's
// 512 bytes (BOOTSZ 11), the old Nano bootloader's 2 KiB (BOOTSZ 01).
constexpr uint32_t kOptibootStart = 0x7E00, kOldBootStart = 0x7800;

// MCUSR: why the part was last reset; flags add up until software clears them.
constexpr uint8_t kPorf = 0x01, kExtrf = 0x02, kWdrf = 0x08;

enum class ResetCause { PowerOn, External, Watchdog };

// What happens on the board that its owner hears of.
struct BoardEvents {
  std::function<void(uint8_t)> uart_out;          // a byte the firmware sent
  std::function<void(uint8_t)> uart_in;           // a byte that reached its receiver
  std::function<void(const std::string &)> fault; // crash, bad instruction, reset...
  std::function<void(ResetCause)> reset;          // the part has just been reset
};

class AvrBoard {
public:
  AvrBoard(TwiBus *bus, BoardEvents events);
  ~AvrBoard();
  AvrBoard(const AvrBoard &) = delete;
  AvrBoard &operator=(const AvrBoard &) = delete;

  // Loads an ELF or Intel HEX file; "" on success, else why not.
  std::string load(const std::string &path);
  // Loads a bootloader's Intel HEX file into the boot section at `start`
  // (a byte address) and starts the part there after every reset, as the
  // fuse BOOTRST does; "" on success.
  std::string load_bootloader(const std::string &path, uint32_t start);

  // RESET pulled low and let go (the reset button, or DTR through the Uno's
  // capacitor): the part starts again; flash and EEPROM stay.
  void reset_external();
  uint8_t mcusr() const; // as the firmware would read it
  // The EEPROM's bytes, for a board that keeps them over a power cycle.
  std::vector<uint8_t> eeprom() const;
  void set_eeprom(const std::vector<uint8_t> &bytes); // from address 0, up to its size
  bool starting_up() const;                           // in the start-up delay after a reset

  // Runs the part until its cycle count reaches `cycle`; false once it can
  // run no more (crashed, or stopped for good).
  bool run_until(uint64_t cycle);
  uint64_t cycle() const;
  double seconds() const; // simulated time since power-up
  bool sleeping() const;
  // The cycle of the next thing the simulator has planned (a timer, our
  // TWI, the next received byte), for an owner that waits while the part
  // sleeps; UINT64_MAX when nothing is planned.
  uint64_t next_event_cycle() const;

  // A byte for the UART's receiver; it gets there at the line's pace.
  // A framing error (a low stop bit) shows in FE while the byte is next in
  // the receive buffer, as on the part (the library has no such flag).
  void uart_in(uint8_t byte, bool framing_error = false);
  size_t uart_in_pending() const { return rx_queue_.size(); }
  bool receiver_on() const; // the firmware has switched the UART's receiver on
  uint32_t baud() const;    // the UART's rate as the part's registers set it

  TwiMaster &twi() { return twi_; }
  avr_t *avr() { return avr_; } // for tests

private:
  friend struct BoardHooks; // the simulator's C callbacks

  void wire_twi();
  void wire_uart();
  void wire_watchdog();
  void after_reset(ResetCause cause);
  void start_up(uint64_t until);
  void watchdog_rule();
  void watchdog_unserved();
  void retime_watchdog(uint64_t old_period);
  void port_pins(uint8_t ddrc);
  void update_wires();
  void schedule_twi();
  void update_twi_interrupt(bool was_requested);
  void feed_uart();
  void sync_framing_error();
  size_t buffered_bytes() const;
  void arm_feed();
  uint64_t cycles_per_bit() const;
  uint64_t cycles_per_byte() const;
  void report(const std::string &what);

  using IoWrite = void (*)(avr_t *, uint16_t, uint8_t, void *); // the library's register hooks
  using IoRead = uint8_t (*)(avr_t *, uint16_t, void *);

  // ---- State: the simulated part, the models on it, the received bytes
  // waiting for the line, and the owner's hooks.
  avr_t *avr_ = nullptr;
  TwiMaster twi_;
  TwiBus *bus_;
  avr_int_vector_t *twi_vector_ = nullptr; // the part's TWI interrupt (the library's entry)
  uint8_t ddrc_ = 0;                       // SDA and SCL driven low by hand while TWEN is 0
  BusWires wires_;                         // the two lines as both sides drive them
  uint8_t shorts_ = 0;                     // the lines in a short, as last reported
  IoRead pinc_read_ = nullptr;             // the library's PINC reader, ours around it
  void *pinc_param_ = nullptr;
  avr_uart_t *uart_ = nullptr;    // the library's UART, for its bit rate
  avr_irq_t *uart_irq_ = nullptr; // its IRQs: input, output, XON, XOFF
  bool uart_xon_ = true;          // its receive FIFO has room
  bool feed_armed_ = false;       // a byte is planned for the receiver
  uint64_t next_feed_cycle_ = 0;  // the earliest cycle the next byte may start
  struct Received {
    uint8_t byte;
    bool framing_error;
  };
  std::deque<Received> rx_queue_; // bytes for the receiver, in order
  std::deque<bool> framing_;      // FE of each byte in the library's receive buffer
  IoRead udr_read_ = nullptr;     // the library's UDR reader, ours around it
  void *udr_param_ = nullptr;
  BoardEvents events_;
  // The reset as the library lacks it: MCUSR's flags (it clears them at
  // every reset), the start-up delay, and WDRF keeping the watchdog on.
  uint8_t mcusr_ = kPorf;            // what software has left of the flags
  bool powered_ = false;             // the power-on reset is behind
  bool external_reset_ = false;      // the reset under way is RESET's
  uint32_t boot_start_ = UINT32_MAX; // the boot section, where a bootloader was loaded
  bool boot_watchdog_ = false;       // the watchdog was last started by the bootloader
  uint64_t start_up_until_ = 0;      // no instruction before this cycle
  IoWrite wdtcsr_write_ = nullptr;   // the library's own WDTCSR writer, ours around it
  void *wdtcsr_param_ = nullptr;
  avr_watchdog_t *wdt_ = nullptr;  // the library's watchdog
  uint64_t wdt_pending_since_ = 0; // its interrupt waits since this cycle (0: it does not)
  struct Io;
  std::unique_ptr<Io> io_; // our module on the simulator's IO list (reset hook)
};

} // namespace board
