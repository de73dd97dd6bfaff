// The emulated board in this process, running the probe firmware
// (firmware/probe.c) on simavr: the TWI as AVR code for the real part sees
// it (status codes, TWINT, the TWI interrupt), the UART paced at the line's
// rate, and faults reported with the part's time. Simulated time only: no
// wall clock here.
#include "avr_board.h"
#include "board_bus.h"

#include <gtest/gtest.h>

#include <simavr/sim_avr.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace board;

constexpr uint64_t kMs = kCpuHz / 1000;
constexpr uint64_t kAnswerWithin = 200 * kMs; // simulated; the probe answers in a few ms
constexpr uint64_t kFrame = kCpuHz / kLineBaud * kBitsPerFrame; // about 16670 cycles

uint32_t avr_pc(AvrBoard &avr) {
  return avr.avr()->pc;
}

class Probe : public testing::Test {
public:
  void SetUp() override {
    ASSERT_EQ(avr.load(PROBE_ELF), "");
    ASSERT_EQ(answer(), "r") << "the probe's greeting";
  }

  // Runs until the firmware has sent a whole line; the line, without CR LF.
  std::string answer(uint64_t within = kAnswerWithin) {
    uint64_t end = avr.cycle() + within;
    while (avr.cycle() < end && out.find("\r\n") == std::string::npos)
      if (!avr.run_until(avr.cycle() + kMs)) break;
    size_t at = out.find("\r\n");
    std::string line = out.substr(0, at);
    out.erase(0, at == std::string::npos ? out.size() : at + 2);
    return line;
  }

  std::string say(const std::string &command) {
    for (char c : command + "\n")
      avr.queue_for_receiver(static_cast<uint8_t>(c));
    return answer();
  }

  ChipBus bus{fmchip::Chip::default_stations(),
              [this] { return avr.cycle() / (kCpuHz / 1000000); }};
  std::string out;                 // what the firmware sent, not yet taken
  std::vector<std::string> faults; // what the board reported
  int resets = 0;
  AvrBoard avr{&bus,
               {[this](uint8_t b) { out += static_cast<char>(b); }, nullptr,
                [this](const std::string &what) { faults.push_back(what); },
                [this](ResetCause) { resets++; }}};
};

struct Exchange {
  const char *say, *answer;
};

// Whole transactions with the chip model, as a program for the real part
// drives them, one TWCR write a line.
TEST_F(Probe, StatusCodesFollowTheDatasheet) {
  const Exchange steps[] = {
      // Sequential write from register 0x02: 0xC001 (ENABLE with audio), then stop.
      {"s", "08"},
      {"w20", "18"},
      {"wc0", "28"},
      {"w01", "28"},
      {"p", "p"},
      // Random-access read of CHIPID: address, repeated start, two bytes.
      {"s", "08"},
      {"w22", "18"},
      {"w00", "28"},
      {"s", "10"},
      {"w23", "40"},
      {"a", "50 58"},
      {"n", "58 04"},
      {"p", "p"},
      // Nobody at 0x20.
      {"s", "08"},
      {"w40", "20"},
      {"s", "10"},
      {"w41", "48"},
      {"p", "p"},
      // The answer taken in the TWI interrupt handler.
      {"i", "08"},
      {"p", "p"},
  };
  for (const Exchange &e : steps)
    EXPECT_EQ(say(e.say), e.answer) << "after " << e.say;
  EXPECT_EQ(bus.chip().reg(0x02), 0xC001);
  EXPECT_TRUE(faults.empty());
}

TEST_F(Probe, WithoutAChipNothingAnswers) {
  AvrBoard bare(nullptr,
                {[this](uint8_t b) { out += static_cast<char>(b); }, nullptr, nullptr, nullptr});
  ASSERT_EQ(bare.load(PROBE_ELF), "");
  auto say_bare = [&](const std::string &command) {
    for (char c : command + "\n")
      bare.queue_for_receiver(static_cast<uint8_t>(c));
    out.clear();
    uint64_t end = bare.cycle() + kAnswerWithin;
    while (bare.cycle() < end && out.find("\r\n") == std::string::npos)
      bare.run_until(bare.cycle() + kMs);
    return out;
  };
  say_bare("");
  EXPECT_EQ(say_bare("s"), "08\r\n");
  EXPECT_EQ(say_bare("w20"), "20\r\n");
  EXPECT_EQ(say_bare("p"), "p\r\n");
}

// A device holding SDA: the START never comes, the program's wait runs out.
TEST_F(Probe, HeldBusTimesOut) {
  bus.chip().set_presence(fmchip::Presence::HoldBus);
  EXPECT_EQ(say("s"), "t");
}

// Received bytes go in one a frame apart, however many wait.
TEST_F(Probe, ReceivedBytesArriveAtTheLinesPace) {
  for (char c : std::string(20, 'q') + "\n")
    avr.queue_for_receiver(static_cast<uint8_t>(c));
  avr.run_until(avr.cycle() + 10 * kFrame + kFrame / 2);
  EXPECT_EQ(avr.queued_for_receiver(), 21u - 11u); // the first goes in at once
  avr.run_until(avr.cycle() + 12 * kFrame);
  EXPECT_EQ(avr.queued_for_receiver(), 0u);
  EXPECT_EQ(answer(), "?") << "the long line, cut to the probe's buffer";
  EXPECT_EQ(say("e"), "e");
}

// And the firmware's bytes leave a frame apart: 10 bits at 16 x (UBRR + 1) cycles.
TEST_F(Probe, SentBytesLeaveAtTheLinesPace) {
  std::vector<uint64_t> sent;
  AvrBoard timed(&bus,
                 {[&](uint8_t) { sent.push_back(timed.cycle()); }, nullptr, nullptr, nullptr});
  ASSERT_EQ(timed.load(PROBE_ELF), "");
  timed.run_until(kStartUpCycles + 20 * kMs); // the greeting: r CR LF
  ASSERT_EQ(sent.size(), 3u);
  constexpr double kFrameCycles = 16 * (103 + 1) * 10, kPollLoop = 16; // the probe's UDRE wait
  EXPECT_NEAR(static_cast<double>(sent[1] - sent[0]), kFrameCycles, kPollLoop);
  EXPECT_NEAR(static_cast<double>(sent[2] - sent[1]), kFrameCycles, kPollLoop);
}

// FE stands while the byte with the low stop bit is next in the receive
// buffer, and only then.
TEST_F(Probe, FramingErrorsShowInFe) {
  for (uint8_t b : {'q', 'q'})
    avr.queue_for_receiver(b, true);
  avr.queue_for_receiver('\n');
  EXPECT_EQ(answer(), "?");
  avr.queue_for_receiver('q', true);
  EXPECT_EQ(say(""), "?");
  EXPECT_EQ(say("c"), "03");
  EXPECT_EQ(say("c"), "03") << "good bytes bring none";
}

// The pins read the bus's lines; a pin that drives a held line high is a
// short, reported once.
TEST_F(Probe, PinsReadTheBusAndAShortIsReported) {
  EXPECT_EQ(say("r"), "30") << "both lines up";
  bus.chip().set_presence(fmchip::Presence::HoldBus);
  EXPECT_EQ(say("r"), "20") << "SDA held";
  EXPECT_TRUE(faults.empty());
  EXPECT_EQ(say("h"), "h");
  EXPECT_EQ(faults, std::vector<std::string>{
                        "short on SDA: the pin drives it high while the module holds it low"});
  bus.chip().set_presence(fmchip::Presence::HoldScl);
  EXPECT_EQ(say("r"), "10") << "SCL held, SDA driven high";
}

TEST_F(Probe, SleepingPartAdvancesAndWakesOnAByte) {
  for (char c : std::string("z\n"))
    avr.queue_for_receiver(static_cast<uint8_t>(c));
  avr.run_until(avr.cycle() + 20 * kMs);
  EXPECT_TRUE(avr.sleeping());
  avr.run_until(avr.cycle() + 500 * kMs); // a sleeping part still keeps time
  EXPECT_EQ(say(""), "z");
}

struct FaultCase {
  const char *command;
  const char *fault; // what the report starts with
  bool runs_on;      // whether the part goes on
};

TEST_F(Probe, FaultsAreReported) {
  const FaultCase cases[] = {
      {"u", "undefined instruction 0x0001 at 0x", true},
      {"g", "watchdog reset", true},
      {"x", "firmware crashed", false},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.command);
    faults.clear();
    for (char ch : std::string(c.command) + "\n")
      avr.queue_for_receiver(static_cast<uint8_t>(ch));
    bool ran = avr.run_until(avr.cycle() + 100 * kMs);
    ASSERT_FALSE(faults.empty());
    EXPECT_EQ(faults[0].rfind(c.fault, 0), 0u) << faults[0];
    EXPECT_EQ(ran, c.runs_on);
    out.clear();
  }
  EXPECT_EQ(resets, 2) << "power-up and the watchdog's";
}

TEST_F(Probe, WatchdogResetComesBackServing) {
  EXPECT_EQ(say("g"), "r") << "the greeting again, after the reset";
  EXPECT_EQ(faults, std::vector<std::string>{"watchdog reset"});
  EXPECT_EQ(say("s"), "08") << "the TWI model was reset with the part";
}

// ---- The reset, as the library lacks it ------------------------------------

struct ResetCase {
  const char *name;
  std::function<std::string(Probe &)> reset; // the probe's greeting after it
  const char *mcusr; // as the probe found it at its start (it clears it then)
};

// MCUSR tells the program why it was reset; flash and RAM stay.
TEST_F(Probe, McusrSaysWhyThePartWasReset) {
  const ResetCase cases[] = {
      {"power-on", [](Probe &) { return std::string("r"); }, "01"},
      {"external",
       [](Probe &p) {
         p.avr.reset_external();
         return p.answer(kStartUpCycles + kAnswerWithin);
       },
       "02"},
      {"watchdog", [](Probe &p) { return p.say("g"); }, "08"},
  };
  for (const ResetCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reset(*this), "r") << "the probe starts again, its flash and RAM kept";
    EXPECT_EQ(say("m"), c.mcusr);
  }
}

// The module has its own supply and crystal: a reset of the part, external
// (the line's open) or the watchdog's, leaves it playing with its registers
// and not a moment of silence in its timeline.
TEST_F(Probe, TheChipPlaysOnThroughThePartsResets) {
  const Exchange enable[] = {{"s", "08"}, {"w20", "18"}, {"wc0", "28"}, {"w01", "28"}, {"p", "p"}};
  for (const Exchange &e : enable)
    ASSERT_EQ(say(e.say), e.answer);
  avr.run_until(avr.cycle() + 600 * kMs); // the crystal's start
  // 0x02 as before, 0x03: channel 120 (99.0 MHz) with TUNE.
  const Exchange tune[] = {{"s", "08"},   {"w20", "18"}, {"wc0", "28"}, {"w01", "28"},
                           {"w1e", "28"}, {"w10", "28"}, {"p", "p"}};
  for (const Exchange &e : tune)
    ASSERT_EQ(say(e.say), e.answer);
  avr.run_until(avr.cycle() + 100 * kMs);
  bus.sync();
  ASSERT_TRUE(bus.chip().audible());
  uint64_t playing = bus.chip().now_us();
  std::vector<uint16_t> regs;
  for (unsigned r = 0; r < 16; ++r)
    regs.push_back(bus.chip().reg(r));

  avr.reset_external();
  EXPECT_EQ(answer(kStartUpCycles + kAnswerWithin), "r");
  EXPECT_EQ(say("g"), "r") << "the watchdog's reset";
  avr.run_until(avr.cycle() + 100 * kMs);
  bus.sync();
  for (unsigned r = 0; r < 16; ++r)
    EXPECT_EQ(bus.chip().reg(r), regs[r]) << "register " << r;
  EXPECT_TRUE(bus.chip().audible());
  EXPECT_EQ(bus.chip().longest_silence_us(playing, bus.chip().now_us()), 0u);
  EXPECT_EQ(resets, 3) << "power-up, external, watchdog";
}

// After a reset no instruction runs for the Uno's 65 ms start-up delay.
TEST_F(Probe, StartUpDelayComesBeforeTheFirstInstruction) {
  avr.reset_external();
  uint64_t reset_at = avr.cycle();
  avr.run_until(reset_at + kStartUpCycles - kMs);
  EXPECT_EQ(out, "") << "nothing before the delay is over";
  EXPECT_EQ(answer(2 * kMs + kFrame * 3), "r") << "the greeting right after it";
  EXPECT_LT(avr.cycle(), reset_at + kStartUpCycles + 3 * kMs + kFrame * 3);
}

struct WatchdogCase {
  const char *command;
  int min_resets, max_resets; // in a second after the command
};

// After a watchdog reset WDRF keeps the watchdog on at 16 ms: a program that
// does not clear it is reset over and over (65 ms start-up, 16 ms, again);
// one that does is reset once. A period shortened runs from the last restart.
TEST_F(Probe, WatchdogAfterItsResetAndAShortenedPeriod) {
  const WatchdogCase cases[] = {
      {"g", 1, 1},
      {"l", 1, 1},
      {"k", 10, 13},
  };
  for (const WatchdogCase &c : cases) {
    SCOPED_TRACE(c.command);
    resets = 0;
    uint64_t start = avr.cycle();
    for (char ch : std::string(c.command) + "\n")
      avr.queue_for_receiver(static_cast<uint8_t>(ch));
    avr.run_until(start + 30 * kMs);
    EXPECT_EQ(resets, 1) << "16 ms after the command, not a second";
    avr.run_until(start + 1000 * kMs);
    EXPECT_GE(resets, c.min_resets);
    EXPECT_LE(resets, c.max_resets);
    avr.reset_external(); // a clean start for the next case
    out.clear();
    EXPECT_EQ(answer(kStartUpCycles + kAnswerWithin), "r");
  }
}

// With a bootloader the part starts in the boot section after every reset
// (BOOTRST); optiboot, after an external reset, waits its second for an
// upload, leaves through the watchdog, and the program starts with MCUSR as
// optiboot left it.
TEST(Bootloader, OptibootRunsFirstAfterAnExternalReset) {
  if (std::string(QUELTA_OPTIBOOT_HEX).empty()) GTEST_SKIP() << "optiboot was not built";
  std::string out;
  std::vector<ResetCause> resets;
  AvrBoard avr(nullptr, {[&](uint8_t b) { out += static_cast<char>(b); }, nullptr, nullptr,
                         [&](ResetCause c) { resets.push_back(c); }});
  ASSERT_EQ(avr.load(PROBE_ELF), "");
  ASSERT_EQ(avr.load_bootloader(QUELTA_OPTIBOOT_HEX, kOptibootStart), "");
  avr.run_until(kStartUpCycles + 20 * kMs);
  EXPECT_EQ(out, "r\r\n") << "after power-on optiboot starts the program at once";
  out.clear();
  resets.clear();
  uint64_t reset_at = avr.cycle();
  avr.reset_external();
  EXPECT_EQ(avr_pc(avr), kOptibootStart);
  avr.run_until(reset_at + 1400 * kMs); // 65 ms, 375 ms of LED flashes, a second of waiting
  EXPECT_EQ(out, "") << "optiboot is still waiting for an upload";
  avr.run_until(reset_at + 1600 * kMs);
  EXPECT_EQ(out, "r\r\n");
  EXPECT_EQ(resets, (std::vector{ResetCause::External, ResetCause::Watchdog}));
}

struct BootWatchdogCase {
  const char *name;
  std::string hex;
  uint32_t start;
  bool comes_back; // the program runs again after its watchdog reset
};

// A program reset by its watchdog, under each bootloader: optiboot sees WDRF,
// starts the program at once, and it comes back; the old bootloader leaves
// WDRF and so the watchdog at 16 ms on, and is reset in its own wait, for ever.
TEST(Bootloader, AfterTheProgramsWatchdogReset) {
  const BootWatchdogCase cases[] = {
      {"optiboot", QUELTA_OPTIBOOT_HEX, kOptibootStart, true},
      {"old", QUELTA_OLD_BOOTLOADER_HEX, kOldBootStart, false},
  };
  for (const BootWatchdogCase &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hex.empty()) {
      ADD_FAILURE() << "the " << c.name << " bootloader is missing (arduino-core-avr)";
      continue;
    }
    std::string out;
    int resets = 0;
    AvrBoard avr(nullptr, {[&](uint8_t b) { out += static_cast<char>(b); }, nullptr, nullptr,
                           [&](ResetCause) { resets++; }});
    ASSERT_EQ(avr.load(PROBE_ELF), "");
    ASSERT_EQ(avr.load_bootloader(c.hex, c.start), "");
    avr.run_until(3000 * kMs); // the old bootloader waits after power-on too
    ASSERT_EQ(out, "r\r\n");
    out.clear();
    resets = 0;
    for (char ch : std::string("g\n"))
      avr.queue_for_receiver(static_cast<uint8_t>(ch));
    avr.run_until(avr.cycle() + 3000 * kMs);
    EXPECT_EQ(out, c.comes_back ? "r\r\n" : "");
    if (c.comes_back) {
      EXPECT_EQ(resets, 1);
    } else {
      EXPECT_GE(resets, 30) << "a reset every 81 ms: 65 ms of start-up, 16 ms of the watchdog";
    }
  }
}

} // namespace
