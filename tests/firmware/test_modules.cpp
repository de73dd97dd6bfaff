// The firmware against each variant of the FM chip model, as modules sold
// under the chip's name behave: the crystal's start after a soft reset, a
// tune asked too early, 0x11 answered or not, a seek's time per channel.
// In each: power-up to sound, quiet without resets, a long seek, a seek
// over an empty band, and volume 0.
#include "host_board.h"

#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

using fmchip::Chip;
using fmchip::Station;
using fmchip::Variant;
using host::board;

struct Module {
  const char *name;
  Variant variant;
};

Variant variant(bool restarts, bool lost, bool random_access, uint64_t seek_step_us) {
  Variant v;
  v.reset_restarts_oscillator = restarts;
  v.early_tune = lost ? fmchip::EarlyTune::Lost : fmchip::EarlyTune::Late;
  v.random_access = random_access;
  v.seek_step_us = seek_step_us;
  return v;
}

void PrintTo(const Module &m, std::ostream *os) {
  *os << m.name;
}

const Module kModules[] = {
    {"harshest", Variant{}},
    {"reset_keeps_the_crystal", variant(false, true, true, fmchip::kSeekStepUs)},
    {"early_tune_waits", variant(true, false, true, fmchip::kSeekStepUs)},
    {"no_random_access", variant(true, true, false, fmchip::kSeekStepUs)},
    {"seek_50ms_a_channel", variant(true, true, true, 50000)},
};

constexpr uint64_t kSoundWithinUs = 1200000; // power-up to a completed tune
constexpr uint64_t kQuietMs = 10000;

std::string tuning(int channel) {
  return "Canal=" + std::to_string(channel) + "\r\nFrecuencia=" + std::to_string(870 + channel) +
         "\r\n";
}

struct Event {
  uint64_t at_us;
  std::string text;
};

class Modules : public testing::TestWithParam<Module> {
protected:
  // The firmware started on a fresh module of the variant, holding channel.
  void power_up(std::vector<Station> stations, uint8_t channel, uint8_t volume = 8) {
    Chip chip(std::move(stations), GetParam().variant);
    chip.on_event = [this](const std::string &e) { events.push_back({host::now_us(), e}); };
    host::reset(std::move(chip), channel, volume);
  }
  // Powered up and settled, logs cleared.
  void settled(std::vector<Station> stations, uint8_t channel, uint8_t volume = 8) {
    power_up(std::move(stations), channel, volume);
    host::run_ms(3000);
    ASSERT_TRUE(plays(channel)) << log();
    events.clear();
    board.sent.clear();
  }
  bool plays(int channel) const {
    return board.chip.audible() && (board.chip.reg(0x0A) & 0x3FF) == channel;
  }
  int count(const std::string &text) const {
    int n = 0;
    for (const Event &e : events)
      n += e.text == text;
    return n;
  }
  std::string log() const {
    std::string out;
    for (const Event &e : events)
      out += std::to_string(e.at_us / 1000) + " ms: " + e.text + "\n";
    return out;
  }
  std::string answer(const std::string &input, uint64_t wait_ms) {
    size_t from = board.sent.size();
    host::receive(input);
    host::run_ms(wait_ms);
    return host::output(from);
  }
  std::vector<Event> events;
};

TEST_P(Modules, PlaysWithinASecondOfPowerUpAndStaysQuiet) {
  power_up(Chip::default_stations(), 165);
  host::run_ms(kQuietMs);
  const Event *tuned = nullptr;
  for (const Event &e : events)
    if (!tuned && e.text == "tuned 103.5 MHz") tuned = &e;
  ASSERT_NE(tuned, nullptr) << log();
  EXPECT_LE(tuned->at_us, kSoundWithinUs) << log();
  std::cout << GetParam().name << ": tuned " << tuned->at_us / 1000 << " ms after power-up\n";
  EXPECT_LE(count("soft reset"), 1) << log();
  EXPECT_TRUE(plays(165)) << log();
  // And the line heard only the start: the OK, then the state.
  EXPECT_EQ(host::output(), "\r\nOK\r\n" + tuning(165));
}

TEST_P(Modules, ASeekAcrossTwoHundredChannelsEndsOnTheStation) {
  settled({{205, 50}}, 5);
  EXPECT_EQ(answer("buscar+\n", 12000), tuning(205)) << log();
  EXPECT_TRUE(plays(205)) << log();
  EXPECT_EQ(count("soft reset"), 0) << log();
}

TEST_P(Modules, ASeekOverAnEmptyBandReportsTheChannelHeldBefore) {
  settled({}, 120);
  EXPECT_EQ(answer("buscar-\n", 12000), tuning(120)) << log();
  EXPECT_TRUE(plays(120)) << log();
  EXPECT_EQ(count("soft reset"), 0) << log();
  EXPECT_EQ(answer("volume+\n", 100), "Volumen=9\r\n") << "it serves on";
}

TEST_P(Modules, VolumeZeroIsSilenceWithTheOutputsDriven) {
  settled(Chip::default_stations(), 165, 1);
  EXPECT_EQ(answer("volume-\n", 100), "Volumen=0\r\n");
  EXPECT_TRUE(board.chip.outputs_driven()) << log();
  EXPECT_FALSE(board.chip.audible()) << log();
  EXPECT_EQ(count("outputs at high impedance"), 0) << log();
  EXPECT_EQ(answer("volume-\n", 100), "Volumen=0\r\n");
  EXPECT_EQ(answer("volume+\n", 100), "Volumen=1\r\n");
  EXPECT_TRUE(plays(165)) << log();
  EXPECT_EQ(board.chip.reg(0x05) & 0xF, 1);
  EXPECT_EQ(count("soft reset"), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Variants, Modules, testing::ValuesIn(kModules),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
