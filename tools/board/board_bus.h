// The FM chip model on the board's TWI bus, kept in step with the part's
// simulated clock: before each bus event the chip's time catches up, so
// STC after a tune or a seek comes when the firmware's own time says.
#pragma once

#include "fmchip.h"
#include "twi_master.h"

#include <functional>
#include <vector>

namespace board {

class ChipBus : public TwiBus {
public:
  explicit ChipBus(std::vector<fmchip::Station> stations) : chip_(std::move(stations)) {}

  // The simulated time in microseconds, as the chip is to follow it.
  void set_clock(std::function<uint64_t()> now_us) { now_us_ = std::move(now_us); }
  void sync() {
    uint64_t now = now_us_ ? now_us_() : 0;
    if (now > chip_.now_us()) chip_.advance_us(now - chip_.now_us());
  }
  fmchip::Chip &chip() { return chip_; }

  bool start(uint8_t addr7, bool read) override {
    sync();
    return chip_.start(addr7, read);
  }
  bool write(uint8_t byte) override {
    sync();
    return chip_.write(byte);
  }
  uint8_t read(bool ack) override {
    sync();
    return chip_.read(ack);
  }
  void stop() override {
    sync();
    chip_.stop();
  }
  bool sda_held() const override { return chip_.sda_held(); }
  bool scl_held() const override { return chip_.scl_held(); }
  void clock_pulse() override {
    sync();
    chip_.clock_pulse();
  }

private:
  fmchip::Chip chip_;
  std::function<uint64_t()> now_us_;
};

} // namespace board
