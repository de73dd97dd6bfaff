// The part's TWI unit and its two pins: our TWI master model on the four
// TWI registers in place of the library's (which reports the status codes
// of the wrong phase), its interrupt raised through the library's entry,
// port C's SDA and SCL as a program drives them by hand while the unit is
// off (bus recovery), and the two wires between the part and the device.
#pragma once

#include "bus_wires.h"
#include "sim_io.h"
#include "twi_master.h"

#include <functional>
#include <string>

struct avr_int_vector_t;

namespace board {

class TwiPort {
public:
  using Report = std::function<void(const std::string &)>;

  // Wires itself into the part; `fault` hears of a short on the wires.
  TwiPort(avr_t *avr, TwiBus *bus, Report fault);
  TwiPort(const TwiPort &) = delete;
  TwiPort &operator=(const TwiPort &) = delete;

  void reset(); // the part's reset: the unit's registers, the pins inputs
  TwiMaster &twi() { return twi_; }

private:
  static uint8_t read_register(avr_t *avr, uint16_t addr, void *param);
  static void write_register(avr_t *avr, uint16_t addr, uint8_t v, void *param);
  static uint64_t operation_done(avr_t *avr, uint64_t when, void *param);
  static void ddrc_written(avr_irq_t *irq, uint32_t value, void *param);
  static void portc_written(avr_irq_t *irq, uint32_t value, void *param);
  static uint8_t read_pinc(avr_t *avr, uint16_t addr, void *param);

  void schedule();
  void update_interrupt(bool was_requested);
  void port_pins(uint8_t ddrc);
  void update_wires();

  // ---- State: the unit's model and its interrupt, port C's two pins and
  // the wires they drive, and who hears of a short.
  avr_t *avr_;
  TwiMaster twi_;
  TwiBus *bus_;
  Report fault_;
  avr_int_vector_t *vector_ = nullptr; // the part's TWI interrupt (the library's entry)
  uint8_t ddrc_ = 0;                   // SDA and SCL driven low by hand while TWEN is 0
  BusWires wires_;                     // the two lines as both sides drive them
  uint8_t shorts_ = 0;                 // the lines in a short, as last reported
  Chained<IoRead> pinc_;               // the library's PINC reader, ours around it
};

} // namespace board
