// The I2C bus as two wires: open-drain lines with pull-ups. A line is low
// while anyone pulls it low: the part's pin as a low output (with the TWI
// unit off the pins are the port's), or a device holding it. A pin that
// drives a line high as an output while a device holds it low is a short.
// A pin reads the line's level, whatever drives it.
#pragma once

#include <cstdint>
#include <string>

namespace board {

class BusWires {
public:
  static constexpr uint8_t kSda = 1 << 4, kScl = 1 << 5; // port C bits

  // Port C as the program set it; with the TWI unit on, the unit owns the
  // pins and lets them go between its operations.
  void drive(uint8_t ddr, uint8_t port, bool twi_on);
  void device(bool holds_sda, bool holds_scl);

  uint8_t levels() const;                  // kSda and kScl set for the lines that are high
  uint8_t shorts() const;                  // kSda and kScl set for the lines in a short
  static std::string names(uint8_t lines); // "SDA", "SCL", "SDA and SCL"

private:
  uint8_t part_low() const;
  uint8_t part_high() const;
  uint8_t device_low() const;

  // ---- State: what each side does to the two lines.
  uint8_t ddr_ = 0, port_ = 0;
  bool twi_on_ = false;
  bool holds_sda_ = false, holds_scl_ = false;
};

} // namespace board
