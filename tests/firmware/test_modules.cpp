// The firmware against each variant of the FM chip model, as modules sold
// under the chip's name behave, and where the evidence leaves it open: the
// crystal's start after a soft reset, a tune asked too early (deaf, lost,
// late), 0x11 answered or not, a seek's time per channel and whether
// READCHAN follows it, FM_READY, and transfers that miss an acknowledge;
// then all the harshest together. In each: power-up to sound, a quiet
// minute, long and failed seeks, glitches on the bus, a brown-out, the AVR
// restarting under a playing chip, and volume 0.
#include "host_board.h"

#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace {

using fmchip::Chip;
using fmchip::EarlyTune;
using fmchip::FmReady;
using fmchip::Station;
using fmchip::Variant;
using host::board;

struct Module {
  const char *name;
  Variant variant;
  unsigned miss_one_in = 0; // a transfer in this many misses its acknowledge (0: none)
};

void PrintTo(const Module &m, std::ostream *os) {
  *os << m.name;
}

// The default variant (the harshest each way) with one thing changed.
template <class Change> Variant with(Change change) {
  Variant v;
  change(v);
  return v;
}

constexpr uint64_t kSlowCrystalUs = 700000; // slower than the maker's 600 ms: the first tune is early
constexpr unsigned kNoisyBus = 10;          // one transfer in ten unanswered

const Module kModules[] = {
    {"harshest", Variant{}},
    {"reset_keeps_the_crystal", with([](Variant &v) { v.reset_restarts_oscillator = false; })},
    {"early_tune_lost", with([](Variant &v) { v.early_tune = EarlyTune::Lost; })},
    {"early_tune_late", with([](Variant &v) { v.early_tune = EarlyTune::Late; })},
    {"slow_crystal_deaf", with([](Variant &v) { v.oscillator_us = kSlowCrystalUs; })},
    {"slow_crystal_lost", with([](Variant &v) {
       v.oscillator_us = kSlowCrystalUs;
       v.early_tune = EarlyTune::Lost;
     })},
    {"no_random_access", with([](Variant &v) { v.random_access = false; })},
    {"seek_50ms_a_channel", with([](Variant &v) { v.seek_step_us = 50000; })},
    {"seek_shows_channel", with([](Variant &v) { v.seek_shows_channel = true; })},
    {"fm_ready_drops", with([](Variant &v) { v.fm_ready = FmReady::Drops; })},
    {"fm_ready_reliable", with([](Variant &v) { v.fm_ready = FmReady::Reliable; })},
    {"noisy_bus", Variant{}, kNoisyBus},
    {"all_harshest", with([](Variant &v) {
       v.oscillator_us = kSlowCrystalUs;
       v.random_access = false;
       v.seek_step_us = 50000;
     }),
     kNoisyBus},
};

constexpr uint64_t kSoundWithinUs = 1300000;     // power-up to sound
constexpr uint64_t kEarlySoundWithinUs = 1500000; // the same, when the first tune was early
constexpr uint64_t kQuietMs = 60000;
constexpr uint64_t kGlitchSilenceUs = 100000; // the longest silence around a bus glitch
constexpr uint64_t kSeekMs = 12000;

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
    if (GetParam().miss_one_in) chip.miss_acks_at_random(GetParam().miss_one_in, 31);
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
  uint64_t silence_since(uint64_t from_us) const {
    return board.chip.longest_silence_us(from_us, host::now_us());
  }
  // A line for the table of the firmware's figures in each variant.
  void figure(const std::string &what, uint64_t us) const {
    std::cout << GetParam().name << ": " << what << " " << us / 1000 << " ms\n";
  }
  bool early() const { return GetParam().variant.oscillator_us > 600000; }
  std::vector<Event> events;
};

TEST_P(Modules, PlaysSoonAfterPowerUpAndStaysQuietForAMinute) {
  power_up(Chip::default_stations(), 165);
  host::run_ms(3000);
  auto sound = board.chip.sound().first_sound_us();
  ASSERT_TRUE(sound.has_value()) << log();
  EXPECT_LE(*sound, early() ? kEarlySoundWithinUs : kSoundWithinUs) << log();
  figure("power-up to sound", *sound);
  EXPECT_EQ(count("soft reset"), 1) << log();
  uint64_t from = host::now_us();
  host::run_ms(kQuietMs);
  EXPECT_EQ(count("soft reset"), 1) << log();
  EXPECT_EQ(silence_since(from), 0u) << log();
  EXPECT_TRUE(plays(165)) << log();
  // And the line heard only the start: the OK, then the state.
  EXPECT_EQ(host::output(), "\r\nOK\r\n" + tuning(165));
}

TEST_P(Modules, ASeekAcrossTwoHundredChannelsEndsOnTheStation) {
  settled({{205, 50}}, 5);
  uint64_t from = host::now_us();
  EXPECT_EQ(answer("buscar+\n", kSeekMs), tuning(205)) << log();
  EXPECT_TRUE(plays(205)) << log();
  EXPECT_EQ(count("soft reset"), 0) << log();
  figure("seek over 200 channels, silent", silence_since(from));
}

TEST_P(Modules, ASeekRoundAnEmptyBandReportsTheChannelHeld) {
  settled({}, 120);
  EXPECT_EQ(answer("buscar-\n", kSeekMs), tuning(120)) << log();
  EXPECT_TRUE(plays(120)) << log();
  EXPECT_EQ(count("soft reset"), 0) << log();
  EXPECT_EQ(answer("volume+\n", 100), "Volumen=9\r\n") << "it serves on";
}

// Transfers that miss their acknowledge, the chip keeping its registers:
// idle, and where they hit a tune. Ridden out: no soft reset, and no more
// silence than the tune's own.
TEST_P(Modules, MissedAcknowledgesAreRiddenOut) {
  const struct {
    const char *what;
    std::string input;
    unsigned missed;
    int channel; // played in the end
  } cases[] = {
      {"one, idle", "", 1, 165},
      {"five, idle", "", 5, 165},
      {"one, at a tune", "ncanal=150\n", 1, 150},
      {"five, at a tune", "ncanal=150\n", 5, 150},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    settled(Chip::default_stations(), 165);
    uint64_t from = host::now_us();
    host::run_ms(c.input.empty() ? RADIO_CHECK_MS - 100 : 0); // up to the idle check
    board.chip.miss_acks(c.missed);
    EXPECT_EQ(answer(c.input, 2000), c.input.empty() ? "" : tuning(c.channel)) << log();
    EXPECT_EQ(count("soft reset"), 0) << log();
    EXPECT_TRUE(plays(c.channel)) << log();
    EXPECT_LE(silence_since(from), kGlitchSilenceUs) << log();
    figure(std::string(c.what) + ", silent", silence_since(from));
  }
}

// The module loses its registers (a brown-out of its own): one soft reset,
// and it plays the channel held again.
TEST_P(Modules, ABrownOutGetsOneSoftReset) {
  settled(Chip::default_stations(), 120);
  board.chip.brown_out(300000);
  uint64_t from = host::now_us();
  host::run_ms(5000);
  EXPECT_EQ(count("soft reset"), 1) << log();
  EXPECT_TRUE(plays(120)) << log();
  figure("brown-out, silent", silence_since(from));
  EXPECT_EQ(host::output(), "");
}

// The AVR restarts (the panel opened the port, a watchdog restart, an
// upload) while the chip plays a channel not yet saved: left playing, and
// that channel is the one reported, then saved.
TEST_P(Modules, ARestartOfTheAvrLeavesThePlayingChipAlone) {
  settled(Chip::default_stations(), 165);
  EXPECT_EQ(answer("ncanal=120\n", 200), tuning(120));
  ASSERT_TRUE(board.saved.empty()) << "not saved yet";
  uint64_t from = host::now_us();
  size_t sent = board.sent.size();
  host::restart();
  host::run_ms(5000);
  EXPECT_EQ(silence_since(from), 0u) << log();
  EXPECT_EQ(count("soft reset"), 0) << log();
  EXPECT_EQ(host::output(sent), "\r\nOK\r\n" + tuning(120));
  EXPECT_TRUE(plays(120)) << log();
  ASSERT_EQ(board.saved.size(), 1u);
  EXPECT_EQ(board.saved[0].channel, 120);
  EXPECT_EQ(answer("volume+\n", 100), "Volumen=9\r\n") << "the volume held is the chip's";
  EXPECT_EQ(board.chip.reg(0x05) & 0xF, 9);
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
