// The firmware's portable logic against the FM chip model: the bytes it
// sends back for each line, the registers it writes, when it saves, and
// how it copes with a chip that is absent, late, holds the bus, loses its
// registers or never finishes, and with bytes the line damaged.
#include "host_board.h"

extern "C" {
#include "health.h"
}

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using fmchip::Chip;
using fmchip::Presence;
using host::board;
using namespace std::string_literals;

constexpr int kStart = RADIO_DEFAULT_CHANNEL; // 165, 103.5 MHz: between stations 147 and 173
constexpr uint64_t kSettleMs =
    1300;                         // power-up, the set-up, the first tune, the report after the "OK"
constexpr uint64_t kOkMs = 50;    // the identification's answer comes within this
constexpr uint64_t kBoundMs = 10; // a command with a silent chip is answered within this

std::string tuning(int channel) {
  return "Canal=" + std::to_string(channel) + "\r\nFrecuencia=" + std::to_string(870 + channel) +
         "\r\n";
}

// The firmware started on a chip, settled, with its logs cleared.
void start(Chip chip = Chip(), uint8_t channel = RADIO_DEFAULT_CHANNEL) {
  host::reset(std::move(chip), channel);
  host::run_ms(kSettleMs);
  board.sent.clear();
  board.transfers.clear();
}

// The bytes sent back for input, within wait_ms of its end.
std::string answer(const std::string &input, uint64_t wait_ms = 3000) {
  size_t from = board.sent.size();
  host::receive(input);
  host::run_ms(wait_ms);
  return host::output(from);
}

// Model time of the first output at or after index from, in ms after t_us.
double ms_to_output(size_t from, uint64_t t_us) {
  if (board.sent.size() <= from) return 1e9;
  return (board.sent[from].at_us - t_us) / 1000.0;
}

struct LineCase {
  std::string input;
  std::string expected;
};

TEST(Protocol, EachLineGetsItsExactBytes) {
  const std::string at_start = tuning(kStart);
  const LineCase cases[] = {
      // Identification, as the panel sends it and otherwise framed.
      {"RADIO1=\n", "OK\r\n" + at_start},
      {"\n\nRADIO1=\n", "OK\r\n" + at_start},
      {"RADIO1=\r\n", "OK\r\n" + at_start},
      // Tuning, cut to the band.
      {"ncanal=120\n", tuning(120)},
      {"ncanal=120\r\n", tuning(120)},
      {"ncanal=0\n", tuning(0)},
      {"ncanal=210\n", tuning(210)},
      {"ncanal=211\n", tuning(210)},
      {"ncanal=-5\n", tuning(0)},
      {"ncanal=00042\n", tuning(42)},
      {"ncanal=99999999999999999\n", tuning(210)}, // 24 characters: the longest line
      // Seeks, round the band's ends.
      {"buscar+\n", tuning(173)},
      {"buscar-\n", tuning(147)},
      {"buscar+\nbuscar+\nbuscar+\n", tuning(173) + tuning(205) + tuning(13)},
      {"ncanal=13\nbuscar-\n", tuning(13) + tuning(205)},
      // Volume.
      {"volume+\n", "Volumen=9\r\n"},
      {"volume-\r\n", "Volumen=7\r\n"},
      // Not commands: quietly ignored.
      {"ncanal=\n", ""},
      {"ncanal=-\n", ""},
      {"ncanal=abc\n", ""},
      {"ncanal=12x\n", ""},
      {"ncanal= 12\n", ""},
      {"ncanal=+12\n", ""},
      {"hello\n", ""},
      {"RADIO1\n", ""},
      {"radio1=\n", ""},
      {"RADIO1=x\n", ""},
      {" RADIO1=\n", ""},
      {"buscar+ \n", ""},
      {"volume++\n", ""},
      {"Canal=12\r\n", ""},
      {"OK\r\n", ""},
      {"RADIO1=\r\r\n", ""}, // one CR is dropped, not two
      {"\0\xff\x80\x7f\n"s, ""},
      {"RADIO1=\0\n"s, ""},
      // Overlong lines are dropped whole, and the next line is read as usual.
      {"ncanal=000000000000000001\n", ""}, // 25 characters
      {std::string(30, 'a') + "RADIO1=\n", ""},
      {std::string(300, 'z') + "\nvolume+\n", "Volumen=9\r\n"},
      // A radio's line ended LF CR: the CR starts the next line and spoils it.
      {"volume+\n\rvolume+\n", "Volumen=9\r\n"},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    start();
    EXPECT_EQ(answer(c.input), c.expected);
  }
}

TEST(Protocol, VolumeStopsAtItsEnds) {
  start();
  std::string up, down;
  for (int i = 0; i < 9; ++i)
    up += answer("volume+\n", 10);
  EXPECT_EQ(up, "Volumen=9\r\nVolumen=10\r\nVolumen=11\r\nVolumen=12\r\nVolumen=13\r\n"
                "Volumen=14\r\nVolumen=15\r\nVolumen=15\r\nVolumen=15\r\n");
  for (int i = 0; i < 17; ++i)
    down = answer("volume-\n", 10);
  EXPECT_EQ(down, "Volumen=0\r\n");
  // Silence is DMUTE with the outputs driven: VOLUME 0 would float them.
  EXPECT_EQ(board.chip.reg(0x05) & 0xF, 1);
  EXPECT_TRUE(board.chip.outputs_driven());
  EXPECT_FALSE(board.chip.audible());
}

TEST(Protocol, IdentificationIsAnsweredAtOnceEveryTimeThenTheStateFollows) {
  // At power-up (before the chip is set up), then as a panel probes,
  // closes and reopens, and during a long seek.
  host::reset(Chip(std::vector<fmchip::Station>{}));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round == 3) host::receive("buscar+\n"); // an empty band: the seek takes 7.4 s
    size_t from = board.sent.size();
    host::receive("\n\nRADIO1=\n");
    uint64_t lf_us = host::now_us() - host::kSerialByteUs;
    host::run_ms(1500);
    ASSERT_GE(board.sent.size(), from + 3);
    EXPECT_EQ(board.sent[from].text, "OK\r\n");
    EXPECT_LE(ms_to_output(from, lf_us), kOkMs);
    EXPECT_EQ(board.sent[from + 1].text + board.sent[from + 2].text, tuning(kStart));
    double report_ms = ms_to_output(from + 1, board.sent[from].at_us);
    EXPECT_GE(report_ms, 999); // the clock counts whole milliseconds
    EXPECT_LE(report_ms, 1020);
  }
}

TEST(Protocol, CommandsDuringASeekWaitAndRunInOrder) {
  start();
  EXPECT_EQ(answer("buscar+\nvolume+\nncanal=50\nRADIO1=\n"),
            "OK\r\n" + tuning(173) + "Volumen=9\r\n" + tuning(50) + tuning(50));

  start(Chip(std::vector<fmchip::Station>{}));
  size_t from = board.sent.size();
  host::receive("buscar-\nvolume-\nbuscar+\n");
  host::run_ms(7000);
  EXPECT_EQ(host::output(from), ""); // still seeking: 211 channels take 7.4 s
  host::run_ms(10000);
  // Each failed seek goes back to the channel held before, and says so.
  EXPECT_EQ(host::output(from), tuning(kStart) + "Volumen=7\r\n" + tuning(kStart));
}

// Register writes in order: at 0x10, from register 0x02 upward, each high
// byte first.
std::vector<std::vector<uint8_t>> writes() {
  std::vector<std::vector<uint8_t>> out;
  for (const host::Transfer &t : board.transfers)
    if (!t.read && t.acked) out.push_back(t.bytes);
  return out;
}

// Status reads: 0x0A and 0x0B at 0x10, four bytes.
size_t status_reads() {
  size_t n = 0;
  for (const host::Transfer &t : board.transfers)
    n += t.read && t.addr7 == fmchip::kSeqAddr && t.bytes.size() == 4;
  return n;
}

TEST(Registers, PowerUpResetsAndSetsTheBandVolumeAndChannel) {
  host::reset(Chip());
  host::run_ms(RADIO_POWER_UP_MS - 1);
  EXPECT_TRUE(board.transfers.empty()); // the chip gets its power-up time
  host::run_ms(kSettleMs);
  const std::vector<std::vector<uint8_t>> expected = {
      {0x00, 0x03},             // 0x02: SOFT_RESET, ENABLE
      {0xC0, 0x05,              // 0x02: DHIZ, DMUTE, NEW_METHOD, ENABLE; seeks wrap round
       0x29, 0x40,              // 0x03: channel 165, not tuned; band 00, spacing 100 kHz
       0x0A, 0x00,              // 0x04: de-emphasis 50 us, soft mute
       0x88, 0xA8},             // 0x05: INT_MODE, SEEKTH 8, LNA input 10 at 2.5 mA, volume 8
      {0xC0, 0x05, 0x29, 0x50}, // 0x02, and 0x03: channel 165, TUNE
  };
  EXPECT_EQ(writes(), expected);
  // Everything at 0x10, and the waits between: the reset's, the crystal's.
  std::vector<uint64_t> at;
  for (const host::Transfer &t : board.transfers) {
    EXPECT_EQ(t.addr7, fmchip::kSeqAddr);
    if (!t.read) at.push_back(t.at_us);
  }
  ASSERT_EQ(at.size(), 3u);
  EXPECT_GE(at[0] / 1000.0, RADIO_POWER_UP_MS);
  EXPECT_GE(at[1] - at[0], fmchip::kSoftResetUs * 10);
  EXPECT_GE(at[2] - at[0], fmchip::kOscillatorUs);
  EXPECT_EQ(board.chip.reg(0x0A) & 0x3FF, kStart);
  EXPECT_TRUE(board.chip.audible());
}

TEST(Registers, EachCommandWritesItsRegister) {
  const struct {
    const char *input;
    std::vector<uint8_t> write;
  } cases[] = {
      {"ncanal=120\n", {0xC0, 0x05, 0x1E, 0x10}},
      {"ncanal=0\n", {0xC0, 0x05, 0x00, 0x10}},
      {"ncanal=210\n", {0xC0, 0x05, 0x34, 0x90}},
      {"ncanal=500\n", {0xC0, 0x05, 0x34, 0x90}},
      {"buscar+\n", {0xC3, 0x05}},
      {"buscar-\n", {0xC1, 0x05}},
      {"volume+\n", {0xC0, 0x05, 0x29, 0x40, 0x0A, 0x00, 0x88, 0xA9}},
      {"volume-\n", {0xC0, 0x05, 0x29, 0x40, 0x0A, 0x00, 0x88, 0xA7}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.input);
    start();
    answer(c.input);
    EXPECT_EQ(writes(), std::vector<std::vector<uint8_t>>{c.write});
    // Before it, and between the write and the report: status reads of
    // 0x0A and 0x0B, four bytes each.
    for (const host::Transfer &t : board.transfers) {
      if (!t.read) continue;
      EXPECT_EQ(t.bytes.size(), 4u);
    }
  }
  start();
  EXPECT_EQ(answer("RADIO1=\n"), "OK\r\n" + tuning(kStart));
  EXPECT_TRUE(writes().empty()); // the identification leaves the chip alone
}

TEST(Memory, ABurstOfStepsIsSavedOnceAfterItStood) {
  start();
  for (int ch = 161; ch <= 170; ++ch)
    answer("ncanal=" + std::to_string(ch) + "\n", 300);
  uint64_t last_step_us = host::now_us() - 300000;
  host::run_ms(RADIO_SAVE_MS - 400);
  EXPECT_TRUE(board.saved.empty());
  host::run_ms(400);
  ASSERT_EQ(board.saved.size(), 1u);
  EXPECT_EQ(board.saved[0].channel, 170);
  EXPECT_EQ(board.saved[0].volume, 8);
  EXPECT_NEAR((board.saved[0].at_us - last_step_us) / 1000.0, RADIO_SAVE_MS, 50);

  answer("volume+\nvolume+\n", RADIO_SAVE_MS + 100);
  ASSERT_EQ(board.saved.size(), 2u);
  EXPECT_EQ(board.saved[1].volume, 10);
  // Changed and changed back before it stood: nothing to write.
  answer("ncanal=171\nncanal=170\nvolume-\nvolume+\n", 2 * RADIO_SAVE_MS);
  EXPECT_EQ(board.saved.size(), 2u);
}

TEST(Memory, SavedSettingsAreWhereItStarts) {
  start(Chip(), 120);
  EXPECT_EQ(board.chip.reg(0x0A) & 0x3FF, 120);
  EXPECT_EQ(answer("RADIO1=\n"), "OK\r\n" + tuning(120));
  // Values that cannot be ours (a blank memory) give the defaults.
  host::reset(Chip(), 250, 99);
  host::run_ms(kSettleMs);
  EXPECT_EQ(answer("RADIO1=\nvolume+\n"), "OK\r\nVolumen=9\r\n" + tuning(kStart));
  EXPECT_TRUE(board.saved.size() == 1 && board.saved[0].channel == kStart);
}

// A chip that answers nothing, or holds the bus for good.
enum class Silent { Absent, Held };

void start_silent(Silent how) {
  Chip chip;
  chip.set_presence(how == Silent::Absent ? Presence::Absent : Presence::HoldBus);
  host::reset(std::move(chip));
  board.recovery_frees = false;
  host::run_ms(kSettleMs);
  board.sent.clear();
}

TEST(Faults, ASilentChipStillGetsEveryCommandAnsweredAtOnce) {
  for (Silent how : {Silent::Absent, Silent::Held}) {
    SCOPED_TRACE(how == Silent::Absent ? "absent" : "holding the bus");
    start_silent(how);
    const LineCase cases[] = {
        {"RADIO1=\n", "OK\r\n"},        {"ncanal=50\n", tuning(50)},
        {"buscar+\n", tuning(50)},      {"buscar-\n", tuning(50)},
        {"ncanal=999\n", tuning(210)},  {"volume+\n", "Volumen=9\r\n"},
        {"volume-\n", "Volumen=8\r\n"},
    };
    for (const LineCase &c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.input));
      EXPECT_EQ(answer(c.input, kBoundMs), c.expected);
    }
    EXPECT_EQ(answer("", 1000), tuning(210)); // and the state, a second after the OK
  }
}

TEST(Faults, AChipThatComesBackIsSetUpAgain) {
  start_silent(Silent::Absent);
  EXPECT_EQ(answer("ncanal=50\n", kBoundMs), tuning(50));
  board.chip.set_presence(Presence::Present); // powered now: from reset
  board.transfers.clear();
  host::run_ms(HEALTH_RETRY_MAX_MS); // set up again by itself, and tuned to 50
  ASSERT_FALSE(writes().empty());
  EXPECT_EQ(writes().front(), (std::vector<uint8_t>{0x00, 0x03}));
  EXPECT_EQ(board.chip.reg(0x0A) & 0x3FF, 50);
  EXPECT_EQ(board.chip.reg(0x05) & 0xF, 8);
  EXPECT_EQ(answer("buscar+\n"), tuning(80));
}

TEST(Faults, AChipLostDuringASeekLeavesTheChannelWeHold) {
  start(Chip(std::vector<fmchip::Station>{}));
  size_t from = board.sent.size();
  host::receive("buscar+\n");
  host::run_ms(500);
  board.chip.set_presence(Presence::Absent);
  host::run_ms(HEALTH_GLITCH_MS + 2 * RADIO_SEEK_POLL_MS); // not a glitch: gone
  EXPECT_EQ(host::output(from), tuning(kStart));
  EXPECT_EQ(answer("volume+\n", kBoundMs), "Volumen=9\r\n");
}

TEST(Faults, AHeldBusIsRecovered) {
  Chip chip;
  chip.set_presence(Presence::HoldBus);
  std::vector<std::string> events;
  chip.on_event = [&](const std::string &e) { events.push_back(e); };
  host::reset(std::move(chip));
  host::run_ms(kSettleMs);
  EXPECT_EQ(board.recoveries, 1u);
  EXPECT_EQ(board.chip.reg(0x0A) & 0x3FF, kStart);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "bus released");

  // Held again while running: the next command recovers it and tunes.
  board.chip.set_presence(Presence::HoldBus);
  EXPECT_EQ(answer("ncanal=100\n"), tuning(100));
  EXPECT_EQ(board.recoveries, 2u);
  EXPECT_EQ(board.chip.reg(0x0A) & 0x3FF, 100);
}

TEST(Faults, AnyBytesAtAllLeaveItServing) {
  start();
  std::string noise;
  unsigned seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 16);
  }
  host::receive(noise);
  host::run_ms(6000); // let whatever commands the noise held finish
  size_t from = board.sent.size();
  host::receive("\nRADIO1=\n");
  uint64_t lf_us = host::now_us() - host::kSerialByteUs;
  host::run_ms(kOkMs);
  ASSERT_LT(from, board.sent.size());
  EXPECT_EQ(board.sent[from].text, "OK\r\n");
  EXPECT_LE(ms_to_output(from, lf_us), kOkMs);
}

TEST(Faults, CommandsBeyondTheQueueAreDropped) {
  start(Chip(std::vector<fmchip::Station>{}));
  // The seek takes the first place; eight volume steps fill the queue.
  std::string many = "buscar+\n";
  for (int i = 0; i < RADIO_QUEUE_SIZE + 3; ++i)
    many += "volume-\n";
  std::string out = answer(many, 9000);
  std::string expected = tuning(kStart);
  for (int v = 7; v > 7 - RADIO_QUEUE_SIZE; --v)
    expected += "Volumen=" + std::to_string(v) + "\r\n";
  EXPECT_EQ(out, expected);
}

// ---- What real boards and modules do

TEST(Startup, AfterEveryResetItSaysOKUnaskedThenItsState) {
  // The reset's cause is the board's business: to the logic every start is
  // the same. With the chip there, late, or away for good.
  for (Presence presence : {Presence::Present, Presence::Absent}) {
    SCOPED_TRACE(presence == Presence::Present ? "chip present" : "chip absent");
    Chip chip;
    chip.set_presence(presence);
    host::reset(std::move(chip), 120);
    host::run_ms(RADIO_REPORT_MS + 100);
    // An empty line first: the OK starts a line even after a byte the
    // reset cut short.
    ASSERT_EQ(board.sent.size(), 4u);
    EXPECT_EQ(board.sent[0].text + board.sent[1].text, "\r\nOK\r\n");
    EXPECT_EQ(board.sent[1].at_us, 0u); // as soon as the line is up
    EXPECT_EQ(board.sent[2].text + board.sent[3].text, tuning(120));
    // The same delay as after an identification: the panel that took this
    // OK has reopened the line by then.
    EXPECT_NEAR(board.sent[2].at_us / 1000.0, RADIO_REPORT_MS, 2);
  }
}

// The channel the chip reads back, and whether it runs as set up.
int chip_channel() {
  return board.chip.reg(0x0A) & 0x3FF;
}
bool chip_set_up() {
  return (board.chip.reg(0x02) & ~0x0300) == 0xC005;
}

// A module that browns out: its registers back to their reset values.
void brown_out() {
  board.chip.set_presence(Presence::Absent);
  board.chip.set_presence(Presence::Present);
}

// The AVR restarts while the chip is as it stands (the module has its own
// supply): the status, read first, decides. A chip that plays is kept as it
// is; one caught in a seek is tuned to where it reads; only one that lost
// its registers is set up. The channel reached is the one reported.
TEST(Startup, AChipFoundAtTheStartIsKeptAsItStands) {
  const struct {
    const char *name;
    std::function<void()> before; // done to the playing chip before the restart
    int reported;
    size_t resets;
    bool tuned; // a tune (and so a moment without sound) after the restart
  } cases[] = {
      {"playing", nullptr, 150, 0, false},
      {"in a seek", [] { host::receive("buscar+\n"); }, 150, 0, true},
      {"lost its registers", brown_out, 120, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start(Chip(), 120);
    answer("ncanal=150\n", 200); // not saved yet: the memory holds 120
    if (c.before) c.before();
    board.transfers.clear();
    size_t from = board.sent.size();
    host::restart();
    host::run_ms(kSettleMs);
    EXPECT_EQ(host::output(from), "\r\nOK\r\n" + tuning(c.reported));
    size_t resets = 0, tunes = 0;
    for (const std::vector<uint8_t> &w : writes()) {
      resets += w == std::vector<uint8_t>{0x00, 0x03};
      tunes += w.size() == 4 && (w[3] & 0x10) != 0;
    }
    EXPECT_EQ(resets, c.resets);
    EXPECT_EQ(tunes > 0, c.tuned);
    EXPECT_EQ(chip_channel(), c.reported);
    EXPECT_TRUE(board.chip.audible());
  }
}

TEST(Faults, AChipThatLosesItsSetUpIsSetUpAgainAndNothingOfItIsReportedOrSaved) {
  const uint64_t kTuneMs = 30;
  const struct Case {
    const char *name;
    std::function<void()> before; // done to the chip before the line comes
    std::string input;
    std::function<void()> during; // done kTuneMs/2 after the line's end
    std::string expected;         // everything sent
    int holds;                    // the channel it holds in the end
    bool plays;                   // and whether the chip plays it
  } cases[] = {
      // The registers lost while idle are set up again within a check, in
      // silence; a command just after a loss finds it in any case.
      {"lost while idle", brown_out, "", nullptr, "", 120, true},
      {"a tune just after a loss", brown_out, "ncanal=150\n", nullptr, tuning(150), 150, true},
      {"a seek just after a loss", brown_out, "buscar+\n", nullptr, tuning(147), 147, true},
      {"the volume just after a loss", brown_out, "volume+\n", nullptr, "Volumen=9\r\n", 120, true},
      // Lost in the middle: what the chip reads back then is no result.
      {"lost during a tune", nullptr, "ncanal=150\n", brown_out, tuning(150), 150, true},
      {"lost during a seek", nullptr, "buscar+\n", brown_out, tuning(120), 120, true},
      // Never finishing (a stopped crystal): the limits end it, as a fault.
      {"a tune that never ends", [] { board.chip.set_stalled(true); }, "ncanal=150\n", nullptr,
       tuning(150), 150, false},
      {"a seek that never ends", [] { board.chip.set_stalled(true); }, "buscar+\n", nullptr,
       tuning(120), 120, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start(Chip(), 120);
    if (c.before) c.before();
    if (c.input.empty()) host::run_ms(RADIO_CHECK_MS + kTuneMs);
    host::receive(c.input);
    if (c.during) {
      host::run_ms(kTuneMs / 2);
      c.during();
    }
    host::run_ms(RADIO_SEEK_LIMIT_MS + RADIO_SAVE_MS + 500);
    EXPECT_EQ(host::output(), c.expected);
    // One set-up for the loss (the cases that play are losses), none for a
    // chip that never finishes.
    size_t resets = 0;
    for (const std::vector<uint8_t> &w : writes())
      resets += w == std::vector<uint8_t>{0x00, 0x03};
    EXPECT_EQ(resets, c.plays ? 1u : 0u);
    if (c.plays) {
      EXPECT_TRUE(chip_set_up());
      EXPECT_EQ(chip_channel(), c.holds);
      EXPECT_EQ(board.chip.reg(0x05) & 0xF, c.input == "volume+\n" ? 9 : 8);
    } else {
      EXPECT_EQ(board.chip.reg(0x02) & 0x0100, 0); // a seek is stopped
    }
    // What it holds is saved, and nothing else: never the 0 of a reset chip.
    for (const host::Saved &saved : board.saved)
      EXPECT_EQ(saved.channel, c.holds);
    board.chip.set_stalled(false);
    EXPECT_EQ(answer("RADIO1=\n", RADIO_REPORT_MS + 100), "OK\r\n" + tuning(c.holds));
  }
}

// A crystal slower than the time the firmware gives it, on a module that
// loses a tune asked too early: the firmware tunes again rather than reset
// the chip, which would start the crystal's wait again, for ever.
TEST(Faults, ASlowCrystalIsTunedAgainNotResetAgain) {
  for (uint64_t crystal_ms : {600, 800, 1500}) {
    SCOPED_TRACE(crystal_ms);
    fmchip::Variant v;
    v.oscillator_us = crystal_ms * 1000;
    v.early_tune = fmchip::EarlyTune::Lost;
    host::reset(Chip(Chip::default_stations(), v), 120);
    host::run_ms(10000);
    size_t resets = 0;
    for (const std::vector<uint8_t> &w : writes())
      resets += w == std::vector<uint8_t>{0x00, 0x03};
    EXPECT_EQ(resets, 1u);
    EXPECT_TRUE(board.chip.audible());
    EXPECT_EQ(chip_channel(), 120);
    EXPECT_EQ(host::output(), "\r\nOK\r\n" + tuning(120));
  }
}

TEST(Faults, AnIdleChipIsCheckedAboutOnceASecondWithAShortRead) {
  start();
  host::run_ms(10 * RADIO_CHECK_MS);
  EXPECT_GE(status_reads(), 9u);
  EXPECT_LE(status_reads(), 11u);
  EXPECT_TRUE(writes().empty());
  for (const host::Transfer &t : board.transfers)
    EXPECT_LE(t.bytes.size(), 4u);
  EXPECT_EQ(host::output(), "");
}

TEST(Faults, ALateChipIsSetUpByItselfAsSoonAsItAnswersTriedLessAndLessOften) {
  Chip chip;
  chip.set_presence(Presence::Absent);
  host::reset(std::move(chip), 120);
  host::run_ms(12000);
  // The tries: the first after the power-up delay, then ever further
  // apart, up to the longest wait.
  std::vector<uint64_t> tries;
  for (const host::Transfer &t : board.transfers)
    if (!t.acked && (tries.empty() || t.at_us - tries.back() > 100000)) tries.push_back(t.at_us);
  ASSERT_GE(tries.size(), 5u);
  EXPECT_NEAR(tries[0] / 1000.0, RADIO_POWER_UP_MS, 2);
  for (size_t i = 2; i < tries.size(); ++i) {
    EXPECT_GE(tries[i] - tries[i - 1], tries[i - 1] - tries[i - 2]);
    EXPECT_LE((tries[i] - tries[i - 1]) / 1000.0, HEALTH_RETRY_MAX_MS + 2);
  }
  // Powered now: it plays the saved station within the longest wait, and
  // the line hears nothing of it.
  size_t from = board.sent.size();
  board.chip.set_presence(Presence::Present);
  host::run_ms(HEALTH_RETRY_MAX_MS + 50);
  EXPECT_TRUE(chip_set_up());
  EXPECT_EQ(chip_channel(), 120);
  EXPECT_EQ(host::output(from), "");
  EXPECT_EQ(answer("buscar+\n"), tuning(147));
}

TEST(Faults, ASeekEndsOnItsOwnStcNotOneLeftFromTheTuneBefore) {
  // STC still set from the tune before it: the seek has not ended for that,
  // whether READCHAN stands at the start or moves meanwhile.
  for (bool shows_channel : {false, true}) {
    SCOPED_TRACE(shows_channel ? "READCHAN follows the seek" : "READCHAN held until STC");
    fmchip::Variant v;
    v.seek_shows_channel = shows_channel;
    Chip chip(Chip::default_stations(), v);
    chip.set_seek_keeps_stc(true);
    start(std::move(chip));
    size_t from = board.sent.size();
    uint64_t at = host::now_us();
    host::receive("buscar+\n");
    host::run_ms(1000);
    EXPECT_EQ(host::output(from), tuning(173));
    // Eight channels of the seek, not the first poll.
    EXPECT_GE(ms_to_output(from, at), 8 * fmchip::kSeekStepUs / 1000.0);
  }
}

TEST(Protocol, ADamagedByteDropsItsLineUpToTheNextLF) {
  // '#': a byte the UART flagged with a framing error or an overrun.
  const LineCase cases[] = {
      {"ncanal=1#0\n", ""},
      {"ncanal=150#\n", ""},
      {"#RADIO1=\n", ""},
      {"RADIO1=\r#\n", ""},
      // A damaged LF ends no line: the next one goes with it.
      {"volume+#volume+\nvolume-\n", "Volumen=7\r\n"},
      // Damage between lines spoils only the line after it.
      {"volume+\n#\nvolume+\n", "Volumen=9\r\nVolumen=10\r\n"},
      {"volume+\n#volume+\nvolume+\n", "Volumen=9\r\nVolumen=10\r\n"},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    start();
    size_t from = board.sent.size();
    host::receive(c.input, '#');
    host::run_ms(1500);
    EXPECT_EQ(host::output(from), c.expected);
  }
}

} // namespace
