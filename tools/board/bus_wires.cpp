/*
 * Keeps the last state each side reported and works out levels and shorts from it on each call, so
 * drive and device may come in either order.
 */
#include "bus_wires.h"

namespace board {

namespace {
constexpr uint8_t kLines = BusWires::kSda | BusWires::kScl;
}

void BusWires::drive(uint8_t ddr, uint8_t port, bool twi_on) {
  ddr_ = ddr, port_ = port, twi_on_ = twi_on;
}

void BusWires::device(bool holds_sda, bool holds_scl) {
  holds_sda_ = holds_sda, holds_scl_ = holds_scl;
}

uint8_t BusWires::part_low() const {
  // Where DDR is set, PORT picks the level: ddr 0x30 with port 0x10 pulls only SCL low.
  return twi_on_ ? 0 : ddr_ & ~port_ & kLines;
}

uint8_t BusWires::part_high() const {
  return twi_on_ ? 0 : ddr_ & port_ & kLines;
}

uint8_t BusWires::device_low() const {
  return (holds_sda_ ? kSda : 0) | (holds_scl_ ? kScl : 0);
}

uint8_t BusWires::levels() const {
  return kLines & ~(part_low() | device_low());
}

uint8_t BusWires::shorts() const {
  return part_high() & device_low();
}

std::string BusWires::names(uint8_t lines) {
  if ((lines & kLines) == kLines) return "SDA and SCL";
  return lines & kSda ? "SDA" : lines & kScl ? "SCL" : "";
}

} // namespace board
