// The FM chip model on the board's TWI bus, kept in step with the part's
// simulated clock: before each bus event the chip's time catches up, so
// STC after a tune or a seek comes when the firmware's own time says. And
// the module's faults, at their moments of that time.
#pragma once

#include "fmchip.h"
#include "twi_master.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace board {

constexpr uint64_t kChipSettleUs = 300000; // the module's power-up: "a few hundred ms"

class ChipBus : public TwiBus {
public:
  // `now_us`: the simulated time in microseconds, as the chip is to follow
  // it; read only at bus events and sync(), so it may speak of a part made
  // after the bus.
  ChipBus(std::vector<fmchip::Station> stations, std::function<uint64_t()> now_us)
      : chip_(std::move(stations)), now_us_(std::move(now_us)) {}

  void sync() {
    uint64_t now = now_us_();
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

// The module's faults at their moments of the part's time (microseconds),
// each once: a brown-out of the module alone, SCL held low for good, and
// a burst of transfers that miss their acknowledge.
class ChipFaults {
public:
  ChipFaults(std::optional<uint64_t> reset_at_us, std::optional<uint64_t> hold_scl_at_us,
             std::optional<uint64_t> nack_at_us = std::nullopt, unsigned nacks = 1)
      : reset_at_(reset_at_us.value_or(kNever)), hold_at_(hold_scl_at_us.value_or(kNever)),
        nack_at_(nack_at_us.value_or(kNever)), nacks_(nacks) {}

  void apply(uint64_t now_us, ChipBus &bus) {
    fmchip::Chip &chip = bus.chip();
    if (due(reset_at_, now_us)) chip.brown_out(kChipSettleUs);
    if (due(hold_at_, now_us)) {
      chip.set_presence(fmchip::Presence::HoldScl);
      if (chip.on_event) chip.on_event("holds SCL low");
    }
    if (due(nack_at_, now_us)) chip.miss_acks(nacks_);
  }

private:
  static constexpr uint64_t kNever = UINT64_MAX;
  static bool due(uint64_t &at, uint64_t now_us) {
    if (now_us < at) return false;
    at = kNever;
    return true;
  }

  uint64_t reset_at_, hold_at_, nack_at_; // microseconds of the part's time
  unsigned nacks_;                        // transfers missed from nack_at_
};

} // namespace board
