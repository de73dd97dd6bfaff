// The FM chip model on its bus: access rules of both addresses, tune and
// seek in model time, the crystal's start and the variants of real
// modules, the station list, reset, and the faulty buses.
#include "fmchip.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using fmchip::Chip;
using fmchip::Presence;
using fmchip::Station;

constexpr uint16_t kPowered = 0xC001; // DHIZ, DMUTE, ENABLE
constexpr uint16_t kSeekUp = 0x0300, kSeekDown = 0x0100, kSkMode = 0x0080;
constexpr uint16_t kTune = 0x0010;

uint16_t chan_bits(int chan) {
  // The channel starts at bit 6 of register 0x03: channel 120 gives 0x1E00, and 0x1E10 with kTune.
  return static_cast<uint16_t>(chan << 6);
}

// Sequential write from 0x02 upward, as the firmware does it.
bool write_seq(Chip &c, std::initializer_list<uint16_t> values) {
  bool ok = c.start(fmchip::kSeqAddr, false);
  // High byte first, and the chip moves on to the next register after two bytes, so the third
  // value lands in 0x04. ok stands last in the condition: later values are still sent after a
  // refused one, while the result stays false.
  for (uint16_t v : values)
    ok = c.write(v >> 8) && c.write(v & 0xFF) && ok;
  c.stop();
  return ok;
}

// Random-access write of one register.
void write_reg(Chip &c, uint8_t r, uint16_t v) {
  // ASSERT_TRUE leaves only this helper on failure; the calling test is marked failed but goes on.
  ASSERT_TRUE(c.start(fmchip::kRandAddr, false));
  ASSERT_TRUE(c.write(r));
  ASSERT_TRUE(c.write(v >> 8));
  ASSERT_TRUE(c.write(v & 0xFF));
  c.stop();
}

// n registers of a read already addressed, the last byte not acknowledged;
// then STOP.
std::vector<uint16_t> read_words(Chip &c, int n) {
  std::vector<uint16_t> out;
  for (int i = 0; i < n; ++i) {
    uint8_t hi = c.read(true);
    // For n = 2 the four bytes are acknowledged yes, yes, yes, no. The refusal tells the chip that
    // the read ends there.
    uint8_t lo = c.read(i + 1 < n);
    out.push_back(static_cast<uint16_t>(hi << 8 | lo));
  }
  c.stop();
  return out;
}

// Sequential read of n registers from 0x0A.
std::vector<uint16_t> read_seq(Chip &c, int n) {
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(c.start(fmchip::kSeqAddr, true));
  return read_words(c, n);
}

// Random-access read: address, repeated start, n registers.
std::vector<uint16_t> read_rand(Chip &c, uint8_t r, int n) {
  EXPECT_TRUE(c.start(fmchip::kRandAddr, false));
  EXPECT_TRUE(c.write(r));
  EXPECT_TRUE(c.start(fmchip::kRandAddr, true));
  return read_words(c, n);
}

// Register 0x0A carries the current channel in its low ten bits, with the complete flag at bit 14
// and the fail flag at bit 13, which the two functions below test.
int readchan(const Chip &c) {
  return c.reg(0x0A) & 0x3FF;
}
bool stc(const Chip &c) {
  return c.reg(0x0A) & 0x4000;
}
bool sf(const Chip &c) {
  return c.reg(0x0A) & 0x2000;
}

class ChipTest : public testing::Test {
protected:
  void SetUp() override {
    chip.on_event = [this](const std::string &e) { events.push_back(e); };
  }
  // Powered with its crystal running, band 00, 100 kHz, tuned to chan and
  // settled.
  void tune(int chan) {
    if (!chip.oscillating()) {
      ASSERT_TRUE(write_seq(chip, {kPowered}));
      chip.advance_us(fmchip::kOscillatorUs);
    }
    ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(chan) | kTune)}));
    chip.advance_us(fmchip::kTuneUs);
    ASSERT_TRUE(stc(chip));
    events.clear();
  }
  Chip chip;
  std::vector<std::string> events;
};

TEST_F(ChipTest, BothAddressesReadTheSameRegisters) {
  EXPECT_EQ(read_rand(chip, 0x00, 1), std::vector<uint16_t>{0x5804});
  EXPECT_EQ(read_rand(chip, 0x03, 3), (std::vector<uint16_t>{0x4FC0, 0x0400, 0x888B})) << "reset";
  ASSERT_TRUE(write_seq(chip, {0x1030, 0x0000, 0x0A00, 0x8885}));
  EXPECT_EQ(read_rand(chip, 0x02, 4), (std::vector<uint16_t>{0x1030, 0x0000, 0x0A00, 0x8885}));
  write_reg(chip, 0x04, 0x0800);
  EXPECT_EQ(chip.reg(0x04), 0x0800);
  // 0x10 reads start at 0x0A, run on to 0x3A and wrap to 0x00.
  std::vector<uint16_t> seq = read_seq(chip, 0x3A - 0x0A + 2);
  EXPECT_EQ(seq[0], 0x013F); // READCHAN 319 after a reset
  EXPECT_EQ(seq[1], chip.reg(0x0B));
  EXPECT_EQ(seq[0x10 - 0x0A], 0);
  EXPECT_EQ(seq.back(), 0x5804);
}

TEST_F(ChipTest, ReadOnlyRegistersAndOtherAddressesTakeNothing) {
  write_reg(chip, 0x00, 0x1111);
  write_reg(chip, 0x0A, 0x1111);
  EXPECT_EQ(chip.reg(0x00), 0x5804);
  EXPECT_EQ(chip.reg(0x0A), 0x013F);
  EXPECT_FALSE(chip.start(0x60, false));
  EXPECT_FALSE(chip.write(0x00)); // nobody addressed
  chip.stop();
  // A read without an address phase: the bus idles high.
  EXPECT_EQ(chip.read(false), 0xFF);
}

TEST_F(ChipTest, TuneSetsStcAfterItsTime) {
  ASSERT_TRUE(write_seq(chip, {kPowered}));
  chip.advance_us(fmchip::kOscillatorUs);
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(120) | kTune)}));
  EXPECT_FALSE(stc(chip));
  chip.advance_us(fmchip::kTuneUs - 1);
  EXPECT_FALSE(stc(chip));
  EXPECT_EQ(readchan(chip), fmchip::kResetChan);
  chip.advance_us(1);
  EXPECT_TRUE(stc(chip));
  EXPECT_FALSE(sf(chip));
  EXPECT_EQ(readchan(chip), 120);
  EXPECT_EQ(chip.reg(0x03) & kTune, 0); // the chip clears TUNE
  EXPECT_EQ(chip.reg(0x0B) >> 9, 60);   // 99.0 MHz's RSSI
  EXPECT_TRUE(chip.reg(0x0B) & 0x0100); // FM_TRUE
  EXPECT_EQ(events,
            (std::vector<std::string>{"powered up", "unmuted", "tuned 99.0 MHz", "sound on"}));
  // A new tune clears STC; a channel without a station reads weak.
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(121) | kTune)}));
  EXPECT_FALSE(stc(chip));
  chip.advance_us(fmchip::kTuneUs);
  EXPECT_EQ(readchan(chip), 121);
  EXPECT_EQ(chip.reg(0x0B) >> 9, fmchip::kNoiseRssi);
  EXPECT_FALSE(chip.reg(0x0B) & 0x0100);
}

TEST_F(ChipTest, NothingTunesWhilePoweredDown) {
  ASSERT_TRUE(write_seq(chip, {0xC000, static_cast<uint16_t>(chan_bits(120) | kTune)}));
  chip.advance_us(1000000);
  EXPECT_FALSE(stc(chip));
  EXPECT_EQ(readchan(chip), fmchip::kResetChan);
  EXPECT_FALSE(chip.reg(0x0B) & 0x0080) << "FM_READY";
}

// One seek: the channel it starts from, the bits added to kPowered, and the channel where READCHAN
// ends. steps is the model time it takes, in units of kSeekStepUs.
struct SeekCase {
  int from;
  uint16_t mode;
  int to;
  bool failed;
  uint64_t steps;
  const char *event;
};

TEST_F(ChipTest, SeekStepsToTheNextStationInTime) {
  const SeekCase cases[] = {
      {120, kSeekUp, 147, false, 27, "seek up: 101.7 MHz"},
      {120, kSeekDown, 80, false, 40, "seek down: 95.0 MHz"},
      {205, kSeekUp, 13, false, 19, "seek up: 88.3 MHz"},      // round the top
      {13, kSeekDown, 205, false, 19, "seek down: 107.5 MHz"}, // round the bottom
      {205, kSeekUp | kSkMode, 210, true, 6, "seek up: failed at 108.0 MHz"},
      {10, kSeekDown | kSkMode, 0, true, 11, "seek down: failed at 87.0 MHz"},
  };
  for (const SeekCase &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    tune(c.from);
    ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | c.mode)}));
    chip.advance_us(fmchip::kSeekStepUs * c.steps - 1);
    EXPECT_FALSE(stc(chip));
    chip.advance_us(1);
    EXPECT_TRUE(stc(chip));
    EXPECT_EQ(sf(chip), c.failed);
    EXPECT_EQ(readchan(chip), c.to);
    EXPECT_EQ(chip.reg(0x02) & 0x0100, 0); // the chip clears SEEK
    EXPECT_EQ(events, (std::vector<std::string>{"sound off", c.event, "sound on"}));
  }
}

// READCHAN while a seek runs holds where it started, or follows the
// channels tried, by the variant; at STC both show where it ended. Round
// an empty band that is the last channel tried, not the start.
TEST(ChipSeek, ReadchanDuringASeekIsHeldOrFollowsByTheVariant) {
  struct Case {
    const char *name;
    bool shows;
    int midway; // READCHAN 100 channels into the seek
  };
  const Case cases[] = {{"held until STC", false, 100}, {"follows the seek", true, 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fmchip::Variant v;
    v.seek_shows_channel = c.shows;
    Chip chip(std::vector<Station>{}, v);
    std::vector<std::string> events;
    ASSERT_TRUE(write_seq(chip, {kPowered}));
    chip.advance_us(fmchip::kOscillatorUs);
    ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(100) | kTune)}));
    chip.advance_us(fmchip::kTuneUs);
    chip.on_event = [&](const std::string &e) { events.push_back(e); };
    ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
    chip.advance_us(fmchip::kSeekStepUs * 100);
    EXPECT_FALSE(stc(chip));
    EXPECT_EQ(readchan(chip), c.midway);
    chip.advance_us(fmchip::kSeekStepUs * 111);
    EXPECT_TRUE(stc(chip));
    EXPECT_TRUE(sf(chip));
    EXPECT_EQ(readchan(chip), 99) << "not defined: the last channel it tried";
    EXPECT_EQ(events,
              (std::vector<std::string>{"sound off", "seek up: failed at 96.9 MHz", "sound on"}));
  }
}

TEST_F(ChipTest, SeekThresholdDecidesWhatIsAStation) {
  // Each station is a channel and its signal strength: a weak one at 50 with 20, a strong one at
  // 60 with 40.
  chip = Chip({{50, 20}, {60, 40}});
  SetUp();
  tune(0);
  // Sequential writes start at 0x02, so all four values are needed to reach the threshold in 0x05.
  // The channel goes without kTune, so no new tune starts.
  ASSERT_TRUE(write_seq(chip, {kPowered, chan_bits(0), 0x0000, 0x8888})); // SEEKTH 8: RSSI 32
  ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
  // Sixty steps from channel 0 pass the station at 50, whose 20 is below 32, and stop at 60.
  chip.advance_us(fmchip::kSeekStepUs * 60);
  EXPECT_EQ(readchan(chip), 60);
  ASSERT_TRUE(write_seq(chip, {kPowered, chan_bits(0), 0x0000, 0x8588})); // SEEKTH 5: RSSI 20
  ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekDown)}));
  // Ten steps down from 60 reach channel 50. Its strength equals the new threshold, which is
  // enough to stop there.
  chip.advance_us(fmchip::kSeekStepUs * 10);
  EXPECT_TRUE(stc(chip));
  EXPECT_EQ(readchan(chip), 50);
}

TEST_F(ChipTest, WritingSeekZeroStopsASeek) {
  tune(120);
  ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
  chip.advance_us(fmchip::kSeekStepUs * 5);
  ASSERT_TRUE(write_seq(chip, {kPowered}));
  chip.advance_us(fmchip::kSeekStepUs * 50);
  EXPECT_EQ(readchan(chip), 125);
  EXPECT_FALSE(stc(chip));
  EXPECT_EQ(events,
            (std::vector<std::string>{"sound off", "seek up: stopped at 99.5 MHz", "sound on"}));
}

TEST_F(ChipTest, SoftResetRestoresTheResetValues) {
  tune(120);
  write_reg(chip, 0x05, 0x888F);
  ASSERT_TRUE(write_seq(chip, {kPowered | 0x0002}));
  EXPECT_EQ(chip.reg(0x05), 0x888B);
  EXPECT_EQ(chip.reg(0x03), 0x4FC0);
  EXPECT_EQ(readchan(chip), fmchip::kResetChan);
  EXPECT_FALSE(stc(chip));
  EXPECT_EQ(events, (std::vector<std::string>{"volume 15", "soft reset", "powered up", "unmuted",
                                              "sound off"}));
}

TEST_F(ChipTest, AbsentChipAnswersNothing) {
  // An absent chip acknowledges nothing and leaves the lines high, so a read gives 0xFF and SDA is
  // not held. That last point tells it from a chip that holds the bus.
  chip.set_presence(Presence::Absent);
  EXPECT_FALSE(chip.start(fmchip::kSeqAddr, false));
  EXPECT_FALSE(chip.write(0xC0));
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, true));
  EXPECT_EQ(chip.read(false), 0xFF);
  chip.stop();
  EXPECT_FALSE(chip.sda_held());
  // Powered again: back from reset, answering.
  chip.set_presence(Presence::Present);
  EXPECT_EQ(read_rand(chip, 0x00, 1), std::vector<uint16_t>{0x5804});
}

TEST_F(ChipTest, HeldBusNeedsNinePulsesAndAStop) {
  tune(120);
  chip.set_presence(Presence::HoldBus);
  EXPECT_TRUE(chip.sda_held());
  EXPECT_FALSE(chip.start(fmchip::kSeqAddr, true));
  // One pulse fewer than needed, followed by a STOP, must not free the bus. The STOP does not
  // restart the count either, as a single further pulse then releases SDA.
  for (unsigned i = 1; i < fmchip::kRecoveryPulses; ++i)
    chip.clock_pulse();
  chip.stop();
  EXPECT_TRUE(chip.sda_held());
  EXPECT_FALSE(chip.start(fmchip::kSeqAddr, true));
  chip.clock_pulse();
  EXPECT_FALSE(chip.sda_held());
  // Releasing SDA is not enough: the chip counts as present again after this STOP.
  chip.stop();
  EXPECT_EQ(chip.presence(), Presence::Present);
  EXPECT_EQ(read_seq(chip, 1)[0] & 0x3FF, 120); // the registers survived
  EXPECT_EQ(events, std::vector<std::string>{"bus released"});
}

// After power-up, and after a brown-out of the module alone, it answers no
// address for its settle time; the brown-out has cost it its registers.
TEST_F(ChipTest, PowerUpAndBrownOutSettleBeforeAnswering) {
  constexpr uint64_t kSettleUs = 300000;
  chip.power_up(kSettleUs);
  EXPECT_FALSE(chip.start(fmchip::kSeqAddr, true)) << "just powered";
  chip.advance_us(kSettleUs);
  tune(120);
  ASSERT_EQ(readchan(chip), 120);
  chip.brown_out(kSettleUs);
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, false));
  chip.advance_us(kSettleUs - 1);
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, false));
  chip.advance_us(1);
  EXPECT_EQ(read_rand(chip, 0x02, 2), (std::vector<uint16_t>{0x0000, 0x4FC0})) << "reset values";
  EXPECT_EQ(readchan(chip), fmchip::kResetChan);
  EXPECT_FALSE(chip.oscillating());
  EXPECT_EQ(events, (std::vector<std::string>{"brown-out: registers lost", "sound off"}));
}

// The crystal after ENABLE, and after a soft reset, in each variant: a tune
// asked before it runs completes deaf, is lost, or waits for it; the next
// tune, once it runs, plays. FM_READY (where reliable) tells it runs.
TEST(ChipOscillator, AnEarlyTuneIsDeafLostOrLateByTheVariant) {
  using fmchip::EarlyTune;
  struct Case {
    const char *name;
    EarlyTune early;
    bool restarts;
    bool after_reset;  // the early tune comes right after a soft reset of a running chip
    int64_t stc_at_us; // from the tune's write; -1: never
    bool deaf;         // STC set, yet nothing heard
  };
  constexpr int64_t kLeft = fmchip::kOscillatorUs - 100000; // the tune 0.1 s into the wait
  constexpr int64_t kTuned = fmchip::kTuneUs;
  const Case cases[] = {
      {"after ENABLE, deaf", EarlyTune::Deaf, true, false, kTuned, true},
      {"after ENABLE, lost", EarlyTune::Lost, true, false, -1, false},
      {"after ENABLE, late", EarlyTune::Late, true, false, kLeft + kTuned, false},
      {"after a reset that restarts it, deaf", EarlyTune::Deaf, true, true, kTuned, true},
      {"after a reset that restarts it, lost", EarlyTune::Lost, true, true, -1, false},
      {"after a reset that restarts it, late", EarlyTune::Late, true, true, kLeft + kTuned, false},
      {"after a reset that leaves it running", EarlyTune::Deaf, false, true, kTuned, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fmchip::Variant v;
    v.reset_restarts_oscillator = c.restarts;
    v.early_tune = c.early;
    v.fm_ready = fmchip::FmReady::Reliable;
    Chip chip({{120, 60}}, v);
    ASSERT_TRUE(write_seq(chip, {kPowered}));
    if (c.after_reset) {
      chip.advance_us(fmchip::kOscillatorUs);
      ASSERT_TRUE(chip.reg(0x0B) & 0x0080);
      ASSERT_TRUE(write_seq(chip, {kPowered | 0x0002}));
      chip.advance_us(fmchip::kSoftResetUs);
    }
    chip.advance_us(fmchip::kOscillatorUs - kLeft - (c.after_reset ? fmchip::kSoftResetUs : 0));
    EXPECT_EQ(bool(chip.reg(0x0B) & 0x0080), c.after_reset && !c.restarts) << "FM_READY";
    ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(120) | kTune)}));
    uint64_t asked = chip.now_us();
    for (int i = 0; i < 300 && !stc(chip); ++i)
      chip.advance_us(10000);
    EXPECT_EQ(stc(chip), c.stc_at_us >= 0);
    if (c.stc_at_us >= 0) {
      EXPECT_NEAR(double(chip.now_us() - asked), double(c.stc_at_us), 10000);
    }
    EXPECT_EQ(readchan(chip), stc(chip) ? 120 : fmchip::kResetChan);
    bool plays = stc(chip) && !c.deaf;
    EXPECT_EQ(chip.reg(0x0B) >> 9, plays ? 60 : c.deaf ? 0 : fmchip::kNoiseRssi) << "RSSI";
    EXPECT_EQ(bool(chip.reg(0x0B) & 0x0100), plays) << "FM_TRUE";
    EXPECT_EQ(chip.audible(), plays);
    if (plays) continue;
    chip.advance_us(fmchip::kOscillatorUs);
    EXPECT_FALSE(chip.audible()) << "deaf until the next tune";
    EXPECT_TRUE(chip.reg(0x0B) & 0x0080) << "it runs by now: the next tune plays";
    ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(120) | kTune)}));
    chip.advance_us(fmchip::kTuneUs);
    EXPECT_TRUE(stc(chip));
    EXPECT_EQ(chip.reg(0x0B) >> 9, 60);
    EXPECT_TRUE(chip.audible());
  }
}

// A seek asked before the crystal runs, on a deaf chip: it hears no station
// round the whole band and fails; the next seek finds one.
TEST(ChipOscillator, AnEarlySeekOnADeafChipHearsNothing) {
  Chip chip({{150, 60}});
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(100) | kTune)}));
  chip.advance_us(fmchip::kTuneUs);
  ASSERT_TRUE(stc(chip));
  ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
  chip.advance_us(fmchip::kSeekStepUs * 211);
  EXPECT_TRUE(stc(chip));
  EXPECT_TRUE(sf(chip));
  EXPECT_FALSE(chip.audible());
  ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
  chip.advance_us(fmchip::kSeekStepUs * 211);
  EXPECT_TRUE(stc(chip));
  EXPECT_FALSE(sf(chip));
  EXPECT_EQ(readchan(chip), 150);
  EXPECT_TRUE(chip.audible());
}

// A slow crystal (a variant): FM_READY, and a tune, only after its time.
TEST(ChipOscillator, ASlowCrystalRunsAfterItsOwnTime) {
  fmchip::Variant v;
  v.oscillator_us = 800000;
  v.early_tune = fmchip::EarlyTune::Late;
  v.fm_ready = fmchip::FmReady::Reliable;
  Chip chip({}, v);
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(120) | kTune)}));
  chip.advance_us(v.oscillator_us - 1);
  EXPECT_FALSE(chip.reg(0x0B) & 0x0080);
  chip.advance_us(1);
  EXPECT_TRUE(chip.reg(0x0B) & 0x0080);
  EXPECT_FALSE(stc(chip));
  chip.advance_us(fmchip::kTuneUs);
  EXPECT_TRUE(stc(chip));
  EXPECT_EQ(readchan(chip), 120);
}

// Writes that come too soon after a soft reset are dropped; after
// kSoftResetUs they take.
TEST_F(ChipTest, WritesRightAfterASoftResetAreDropped) {
  ASSERT_TRUE(write_seq(chip, {kPowered | 0x0002}));
  ASSERT_TRUE(write_seq(chip, {kPowered, 0x0000, 0x0A00, 0x8884}));
  EXPECT_EQ(chip.reg(0x02), kPowered | 0x0002);
  EXPECT_EQ(chip.reg(0x05), 0x888B);
  chip.advance_us(fmchip::kSoftResetUs);
  ASSERT_TRUE(write_seq(chip, {kPowered, 0x0000, 0x0A00, 0x8884}));
  EXPECT_EQ(chip.reg(0x05), 0x8884);
  EXPECT_EQ(events,
            (std::vector<std::string>{"soft reset", "powered up", "unmuted",
                                      "writes dropped: still in its soft reset", "volume 4"}));
}

TEST(ChipAddresses, AModuleWithoutRandomAccessAnswersOnly0x10) {
  fmchip::Variant v;
  v.random_access = false;
  Chip chip({}, v);
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, false));
  EXPECT_FALSE(chip.write(0x02));
  chip.stop();
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, true));
  chip.stop();
  ASSERT_TRUE(write_seq(chip, {kPowered}));
  EXPECT_EQ(read_seq(chip, 1)[0], 0x013F);
  EXPECT_EQ(chip.reg(0x02), kPowered);
}

// A seek's time is the variant's per channel; CHAN then holds where it
// stopped, and a write of 0x03 without TUNE leaves the tuned channel.
TEST(ChipSeek, TakesItsTimePerChannelAndLeavesChanWhereItStopped) {
  for (uint64_t step : {uint64_t{10000}, fmchip::kSeekStepUs, uint64_t{50000}}) {
    SCOPED_TRACE(step);
    fmchip::Variant v;
    v.seek_step_us = step;
    Chip chip({{205, 50}}, v);
    ASSERT_TRUE(write_seq(chip, {kPowered}));
    chip.advance_us(fmchip::kOscillatorUs);
    ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(5) | kTune)}));
    chip.advance_us(fmchip::kTuneUs);
    ASSERT_TRUE(write_seq(chip, {static_cast<uint16_t>(kPowered | kSeekUp)}));
    chip.advance_us(200 * step - 1);
    EXPECT_FALSE(stc(chip));
    EXPECT_EQ(readchan(chip), 5) << "held until STC";
    chip.advance_us(1);
    EXPECT_TRUE(stc(chip));
    EXPECT_EQ(readchan(chip), 205);
    EXPECT_EQ(chip.reg(0x03) >> 6, 205);
    ASSERT_TRUE(write_seq(chip, {kPowered, chan_bits(7)}));
    chip.advance_us(fmchip::kTuneUs);
    EXPECT_EQ(readchan(chip), 205);
  }
}

// VOLUME 0 leaves the outputs at high impedance; DMUTE = 0 mutes them driven.
TEST_F(ChipTest, VolumeZeroFloatsTheOutputsAndDmuteMutesThemDriven) {
  tune(120);
  EXPECT_TRUE(chip.audible());
  ASSERT_TRUE(write_seq(chip, {0x8001, chan_bits(120), 0x0A00, 0x8881})); // DMUTE 0, volume 1
  EXPECT_TRUE(chip.outputs_driven());
  EXPECT_FALSE(chip.audible());
  ASSERT_TRUE(write_seq(chip, {kPowered, chan_bits(120), 0x0A00, 0x8880}));
  EXPECT_FALSE(chip.outputs_driven());
  EXPECT_FALSE(chip.audible());
  EXPECT_EQ(events,
            (std::vector<std::string>{"muted", "sound off", "volume 1", "unmuted", "sound on",
                                      "volume 0", "outputs at high impedance", "sound off"}));
}

// FM_READY as the bus reads it, eight status reads after the crystal runs
// (and none before): never set, set but for one read in four, or always.
TEST(ChipReady, FmReadyReadsByTheVariant) {
  using fmchip::FmReady;
  struct Case {
    const char *name;
    FmReady ready;
    const char *reads; // FM_READY of each read, '1' or '0' (the one before counts as a read)
  };
  const Case cases[] = {{"never set", FmReady::Never, "00000000"},
                        {"drops for single reads", FmReady::Drops, "11011101"},
                        {"reliable", FmReady::Reliable, "11111111"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fmchip::Variant v;
    v.fm_ready = c.ready;
    Chip chip({}, v);
    ASSERT_TRUE(write_seq(chip, {kPowered}));
    EXPECT_FALSE(read_seq(chip, 2)[1] & 0x0080) << "before the crystal runs";
    chip.advance_us(fmchip::kOscillatorUs);
    std::string reads;
    for (int i = 0; i < 8; ++i)
      reads += i % 2 ? (read_rand(chip, 0x0B, 1)[0] & 0x0080 ? '1' : '0')
                     : (read_seq(chip, 2)[1] & 0x0080 ? '1' : '0');
    EXPECT_EQ(reads, c.reads);
  }
}

// Missed acknowledges: the next n transfers go unanswered, whatever they
// were, and the chip keeps its registers and plays on; at random, a seed
// gives the same glitches each run, about one in K.
TEST_F(ChipTest, MissedAcknowledgesKeepTheRegistersAndTheSound) {
  tune(120);
  uint64_t playing = chip.now_us();
  chip.miss_acks(3);
  EXPECT_FALSE(write_seq(chip, {0x0001, static_cast<uint16_t>(chan_bits(50) | kTune)}));
  EXPECT_FALSE(chip.start(fmchip::kRandAddr, false));
  EXPECT_FALSE(chip.start(fmchip::kSeqAddr, true));
  chip.stop();
  chip.advance_us(fmchip::kTuneUs);
  EXPECT_EQ(read_seq(chip, 1)[0] & 0x3FF, 120) << "the fourth answers; nothing was retuned";
  EXPECT_EQ(chip.reg(0x02), kPowered);
  EXPECT_EQ(chip.missed_acks(), 3u);
  EXPECT_TRUE(chip.audible());
  EXPECT_EQ(chip.longest_silence_us(playing, chip.now_us()), 0u);
  EXPECT_EQ(events, (std::vector<std::string>(3, "acknowledge missed")));

  auto pattern = [](uint64_t seed) {
    Chip c;
    c.miss_acks_at_random(10, seed);
    std::string out;
    for (int i = 0; i < 2000; ++i) {
      out += c.start(fmchip::kSeqAddr, true) ? '.' : 'x';
      c.stop();
    }
    return out;
  };
  std::string one = pattern(1);
  EXPECT_EQ(one, pattern(1));
  EXPECT_NE(one, pattern(2));
  auto missed = std::count(one.begin(), one.end(), 'x');
  EXPECT_GT(missed, 140);
  EXPECT_LT(missed, 260);
}

// audible() needs each of its conditions; any one missing is silence.
TEST_F(ChipTest, AudibleNeedsTheCrystalATuneTheOutputsAndDmute) {
  struct Case {
    const char *name;
    std::function<void(Chip &)> change;
  };
  const Case cases[] = {
      {"powered down", [](Chip &c) { write_seq(c, {0xC000}); }},
      {"muted", [](Chip &c) { write_seq(c, {0x8001}); }},
      {"outputs at high impedance", [](Chip &c) { write_seq(c, {0x4001}); }},
      {"volume 0", [](Chip &c) { write_reg(c, 0x05, 0x8880); }},
      {"a tune under way", [](Chip &c) { write_reg(c, 0x03, chan_bits(121) | kTune); }},
      {"a seek under way", [](Chip &c) { write_seq(c, {kPowered | kSeekUp}); }},
      {"soft reset", [](Chip &c) { write_seq(c, {kPowered | 0x0002}); }},
      {"unpowered", [](Chip &c) { c.set_presence(Presence::Absent); }},
      {"brown-out", [](Chip &c) { c.brown_out(0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    chip = Chip();
    tune(120);
    ASSERT_TRUE(chip.audible());
    c.change(chip);
    EXPECT_FALSE(chip.audible());
  }
  chip = Chip();
  tune(120);
  chip.set_presence(Presence::HoldScl);
  EXPECT_TRUE(chip.audible()) << "a stuck bus does not stop the sound";
}

// The timeline in model time: sound from the first tune, a mute, a retune.
TEST_F(ChipTest, TheTimelineTellsTheFirstSoundAndTheLongestSilence) {
  EXPECT_FALSE(chip.sound().first_sound_us());
  ASSERT_TRUE(write_seq(chip, {kPowered}));
  chip.advance_us(600000);
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(120) | kTune)}));
  chip.advance_us(400000); // sound at 0.65 s
  ASSERT_TRUE(write_seq(chip, {0x8001}));
  chip.advance_us(200000);
  ASSERT_TRUE(write_seq(chip, {kPowered})); // muted 1.0 s to 1.2 s
  chip.advance_us(800000);
  ASSERT_TRUE(write_seq(chip, {kPowered, static_cast<uint16_t>(chan_bits(121) | kTune)}));
  chip.advance_us(1000000); // silent 2.0 s to 2.05 s; now 3.0 s
  EXPECT_EQ(chip.sound().first_sound_us(), 650000u);
  struct Case {
    uint64_t from_us, to_us, longest_us;
  };
  const Case cases[] = {
      {0, 3000000, 650000},       {700000, 3000000, 200000}, {1100000, 1150000, 50000},
      {1100000, 1900000, 100000}, {1300000, 3000000, 50000}, {2100000, 3000000, 0},
      {2040000, 9000000, 10000},  {3000000, 9000000, 0},     {500000, 400000, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(chip.longest_silence_us(c.from_us, c.to_us), c.longest_us)
        << c.from_us << " to " << c.to_us;
}

TEST(ChipStations, ParseTakesTenthsOfAMegahertzInTheBand) {
  struct Case {
    const char *text;
    bool ok;
    std::vector<int> chans;
  };
  // A frequency is accepted with exactly one decimal from 87.0 to 108.0, and its channel is the
  // distance from 87.0 in tenths: 101.7 gives 147. Empty text is a valid empty list, but an empty
  // item before or after a comma is refused.
  const Case cases[] = {
      {"99.0,101.7,104.3", true, {120, 147, 173}},
      {"87.0,108.0", true, {0, 210}},
      {"", true, {}},
      {"86.9", false, {}},
      {"108.1", false, {}},
      {"99", false, {}},
      {"99.05", false, {}},
      {"99.0,", false, {}},
      {",99.0", false, {}},
      {"9x.0", false, {}},
      {"1000.0", false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The list starts with a dummy entry, so the empty-text case passes only if parsing replaces
    // what was there.
    std::vector<Station> out = {{1, 1}};
    ASSERT_EQ(Chip::parse_stations(c.text, out), c.ok);
    // What a refused text leaves in out is not checked.
    if (!c.ok) continue;
    std::vector<int> chans;
    for (const Station &s : out)
      chans.push_back(s.chan);
    EXPECT_EQ(chans, c.chans);
  }
}

} // namespace
