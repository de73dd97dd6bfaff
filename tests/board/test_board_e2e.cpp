// The real panel against the receiver's real firmware on the emulated
// board: quelta and quelta-classic in a private /dev with quelta-board's
// pseudo-terminal there. What the chip did is read from the board's log
// ("chip: tuned 99.0 MHz"), what crossed the line from its traffic lines,
// and what the panel shows from the window's pixels, compared with the
// fields as the panel's own libraries draw them in this process.
#include "e2e.h"
#include "line.h"

#include "app.h"
#include "objetos.h"
#include "reference_panel.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

namespace {

constexpr int kBoardStartMs = 10000;
constexpr int kUserPauseMs = 10000; // a user looks at the panel before the first click
const char *const kIdleExit = "2";  // --idle-exit for the tests of it, in seconds
constexpr int kIdleExitMs = 2000;
// Ending at once, or once due: within this, a loaded machine and a sanitized
// build's leak check included.
constexpr auto kPromptly = std::chrono::seconds(2);
constexpr auto kIdleMargin = std::chrono::seconds(1);    // past --idle-exit's time, at most
constexpr auto kReapLag = std::chrono::milliseconds(50); // a close seen when its program is reaped
// The firmware's state on a fresh EEPROM: 103.5 MHz.
constexpr int kStartFrequency = 1035, kStartChannel = 165;
const std::string kStartReport = "-> Frecuencia=1035\\r\\n";
const std::string kDtrReset = "reset: external (DTR)";

const Program kPrograms[] = {kQuelta, kClassic};

// The Uno without its reset on open: today's firmware is found behind optiboot
// only so (the tests of the reset on open are apart, below).
std::vector<std::string> no_reset(std::vector<std::string> args = {}) {
  args.insert(args.begin(), "--no-auto-reset");
  return args;
}

std::string found_trace(const Program &p, const char *dev) {
  std::string d = dev;
  if (!p.standard)
    return "Search serial\nYES-- " + d + " \nRadio found at " + d + "\nYES-- " + d + " \n";
  return "Search serial\nTest Port /dev/ttyUSB0\nYES-- " + d + " \n->busqueda>" + d +
         "   RADIO1=\nRADIO1= found at " + d + "\nYES-- " + d + " \n";
}

// ---- The board ------------------------------------------------------------

class Board {
public:
  explicit Board(std::vector<std::string> args, const char *firmware = nullptr) {
    Proc::Options o;
    o.argv = {QUELTA_BOARD_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    if (firmware) o.argv.push_back(firmware);
    proc_ = std::make_unique<Proc>(o);
    slave_ = proc_->first_line(kBoardStartMs).value_or("");
  }
  bool ok() const { return slave_.rfind("/dev/pts/", 0) == 0; }
  const std::string &slave() const { return slave_; }
  Proc &proc() { return *proc_; }
  const std::string &log() { return proc_->out(); }
  // Waits for a whole log line.
  bool logged(const std::string &line, int timeout_ms = kWaitMs) {
    return proc_->wait_out("\n" + line + "\n", timeout_ms);
  }
  // Waits until the log holds the line n times; how many it holds.
  int count(const std::string &line, int n, int timeout_ms = kWaitMs) {
    auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
    int c;
    while ((c = occurrences(line)) < n && E2eClock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return c;
  }

private:
  int occurrences(const std::string &line) {
    int c = 0;
    std::string needle = "\n" + line + "\n";
    for (size_t at = 0; (at = log().find(needle, at)) != std::string::npos; at += needle.size() - 1)
      c++;
    return c;
  }

  std::unique_ptr<Proc> proc_;
  std::string slave_;
};

// The log's lines that start with `prefix` (one direction of the traffic).
std::string traffic(const std::string &log, const std::string &prefix) {
  std::string out;
  for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1)
    if (log.compare(at, prefix.size(), prefix) == 0) out += log.substr(at, lf + 1 - at);
  return out;
}

// ---- What the panel's fields show -----------------------------------------

// The two fields for each reported state (tenths of a MHz, channel), drawn
// once by the panel's libraries before any program's window is up.
class Fields {
public:
  explicit Fields(std::vector<std::pair<int, int>> states)
      : states_(std::move(states)), panel_(draws(states_)) {}

  // Waits until both fields show the state; on failure the pictures.
  testing::AssertionResult shown(Session &s, int frequency, int channel) const {
    size_t i =
        std::find(states_.begin(), states_.end(), std::pair{frequency, channel}) - states_.begin();
    const std::vector<PanelRegion> fields{widget("frequency field"), widget("channel field")};
    return panel_.shows(s, panel_.frame(i), fields, fields,
                        "the fields do not show " + std::to_string(frequency) + " / " +
                            std::to_string(channel));
  }

private:
  static std::vector<ReferencePanel::Draw> draws(const std::vector<std::pair<int, int>> &states) {
    std::vector<ReferencePanel::Draw> out;
    for (auto [f, c] : states)
      out.push_back([f, c] {
        frecuencia = f, canal = c;
        refresh_fields();
        Repaint();
      });
    return out;
  }

  std::vector<std::pair<int, int>> states_;
  ReferencePanel panel_;
};

// ---- The buttons (centres of the panel's buttons) -------------------------

struct Button {
  int x, y;
};
constexpr Button kVolUp{328, 84}, kVolDown{236, 84}, kUp{144, 116}, kDown{52, 116},
    kSeekDown{52, 84}, kSeekUp{144, 84};

// ---- Fixtures -------------------------------------------------------------

bool board_usable(std::string &why) {
  why = e2e_unavailable();
  return why.empty();
}

// quelta with the board found at /dev/ttyUSB0 and its state report shown.
class OnBoard : public testing::Test {
protected:
  void SetUp() override {
    if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  }
  void start(std::vector<std::string> board_args, std::vector<std::pair<int, int>> states) {
    states.push_back({kStartFrequency, kStartChannel}); // the firmware's first state
    fields = std::make_unique<Fields>(states);
    board = std::make_unique<Board>(no_reset(board_args));
    ASSERT_TRUE(board->ok()) << board->proc().err();
    panel =
        std::make_unique<Session>(kQuelta, std::vector{dev_bind("/dev/ttyUSB0", board->slave())});
    ASSERT_TRUE(panel->start());
    ASSERT_TRUE(panel->when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel->proc().out();
    ASSERT_TRUE(board->logged(kStartReport)) << board->log();
    // The panel steps from the channel it has read: the report must be in.
    ASSERT_TRUE(fields->shown(*panel, kStartFrequency, kStartChannel));
  }
  // Clicks and waits for the board to have sent `report` once more.
  void click(const Button &b, const std::string &report) {
    int before = board->count(report, 0, 0);
    panel->click(b.x, b.y);
    ASSERT_EQ(board->count(report, before + 1), before + 1) << report << "\n" << board->log();
  }
  void TearDown() override {
    if (board) {
      EXPECT_EQ(board->proc().err(), "") << "the firmware must not fault";
    }
  }

  std::unique_ptr<Fields> fields;
  std::unique_ptr<Board> board;
  std::unique_ptr<Session> panel;
};

std::string canal(int c) {
  return "-> Canal=" + std::to_string(c) + "\\r\\n";
}
std::string frecuencia(int f) {
  return "-> Frecuencia=" + std::to_string(f) + "\\r\\n";
}

// Clicks a volume button and waits for the board to report volume v.
void click_until(Session &panel, Board &board, const Button &b, int v) {
  const std::string report = "-> Volumen=" + std::to_string(v) + "\\r\\n";
  int before = board.count(report, 0, 0);
  panel.click(b.x, b.y);
  ASSERT_EQ(board.count(report, before + 1), before + 1) << report << "\n" << board.log();
}

// ---- The search, with both profiles ---------------------------------------

class Search : public testing::TestWithParam<Program> {
protected:
  void SetUp() override {
    if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  }
};

TEST_P(Search, FindsTheBoard) {
  Board board(no_reset());
  ASSERT_TRUE(board.ok()) << board.proc().err();
  Session panel(GetParam(), {dev_bind("/dev/ttyUSB0", board.slave())});
  ASSERT_TRUE(panel.start());
  std::string trace = found_trace(GetParam(), "/dev/ttyUSB0");
  EXPECT_TRUE(panel.when_out(trace)) << panel.proc().out();
  // The state report comes after the reopen, so the panel takes it.
  EXPECT_TRUE(board.logged(kStartReport)) << board.log();
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(panel.proc().out(), kOpening + trace + kClosing);
  // The identification, last of all; its first bytes may have gone to the
  // bootloader (at its own baud rate), which the unasked OK makes good.
  const std::string heard = traffic(board.log(), "<- "), last = "RADIO1=\\n\n";
  EXPECT_EQ(heard.substr(heard.size() - std::min(heard.size(), last.size())), last) << board.log();
  EXPECT_TRUE(board.logged("-> OK\\r\\n"));
  EXPECT_EQ(board.proc().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Profiles, Search, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

// Behind three devices that never answer, at /dev/ttyACM1.
TEST(BoardSearch, FoundBehindSilentDevices) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  std::vector<std::unique_ptr<Radio>> silent;
  std::vector<DevEntry> devs;
  for (const char *path : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}) {
    silent.push_back(std::make_unique<Radio>(kRadiosim, std::vector<std::string>{}));
    ASSERT_TRUE(silent.back()->ok());
    devs.push_back(dev_bind(path, silent.back()->slave()));
  }
  Board board(no_reset());
  ASSERT_TRUE(board.ok()) << board.proc().err();
  devs.push_back(dev_bind("/dev/ttyACM1", board.slave()));
  Session panel(kQuelta, devs);
  ASSERT_TRUE(panel.start());
  std::string trace = "Search serial\n";
  for (const char *path : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"})
    trace += std::string("Test Port ") + path + "\nYES-- " + path + " \n->busqueda>" + path +
             "   RADIO1=\n";
  trace += "Test Port /dev/ttyACM1\nYES-- /dev/ttyACM1 \n->busqueda>/dev/ttyACM1   RADIO1=\n"
           "RADIO1= found at /dev/ttyACM1\nYES-- /dev/ttyACM1 \n";
  EXPECT_TRUE(panel.when_out(trace)) << panel.proc().out();
  EXPECT_TRUE(board.logged(kStartReport)) << board.log();
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(panel.proc().out(), kOpening + trace + kClosing);
  for (auto &r : silent)
    EXPECT_EQ(r->wait_received(kIdentification), kIdentification);
}

// ---- The buttons drive the chip -------------------------------------------

TEST_F(OnBoard, FieldsShowTheReportedState) {
  ASSERT_NO_FATAL_FAILURE(start({}, {}));
  EXPECT_TRUE(fields->shown(*panel, kStartFrequency, kStartChannel));
}

// A user looks at the panel a while before the first click: the board is
// still there, and the click is answered.
TEST_F(OnBoard, AClickAfterAUsersPause) {
  ASSERT_NO_FATAL_FAILURE(start({}, {{1036, 166}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUserPauseMs));
  ASSERT_NO_FATAL_FAILURE(click(kUp, frecuencia(1036)));
  EXPECT_TRUE(board->logged("chip: tuned 103.6 MHz")) << board->log();
  EXPECT_TRUE(fields->shown(*panel, 1036, 166));
}

TEST_F(OnBoard, TuneStepsMoveTheChipAndThePanelShowsIt) {
  ASSERT_NO_FATAL_FAILURE(start({}, {{1036, 166}, {1034, 164}}));
  struct Step {
    Button button;
    int channel, frequency;
    const char *chip;
  };
  const Step steps[] = {{kUp, 166, 1036, "chip: tuned 103.6 MHz"},
                        {kDown, 165, 1035, "chip: tuned 103.5 MHz"},
                        {kDown, 164, 1034, "chip: tuned 103.4 MHz"}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.chip);
    ASSERT_NO_FATAL_FAILURE(click(s.button, frecuencia(s.frequency)));
    EXPECT_TRUE(board->logged("<- ncanal=" + std::to_string(s.channel) + "\\n"));
    EXPECT_TRUE(board->logged(s.chip)) << board->log();
    EXPECT_TRUE(board->logged(canal(s.channel)));
    EXPECT_TRUE(fields->shown(*panel, s.frequency, s.channel));
  }
}

// The default stations: 88.3 91.7 95.0 99.0 101.7 104.3 107.5 MHz.
TEST_F(OnBoard, SeeksFindTheNextStationAndWrapRound) {
  ASSERT_NO_FATAL_FAILURE(start({}, {{1043, 173}, {1075, 205}, {883, 13}}));
  struct Step {
    Button button;
    int channel, frequency;
    const char *chip;
  };
  const Step steps[] = {{kSeekUp, 173, 1043, "chip: seek up: 104.3 MHz"},
                        {kSeekUp, 205, 1075, "chip: seek up: 107.5 MHz"},
                        {kSeekUp, 13, 883, "chip: seek up: 88.3 MHz"},
                        {kSeekDown, 205, 1075, "chip: seek down: 107.5 MHz"},
                        {kSeekDown, 173, 1043, "chip: seek down: 104.3 MHz"}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.chip);
    ASSERT_NO_FATAL_FAILURE(click(s.button, frecuencia(s.frequency)));
    EXPECT_TRUE(board->logged(s.chip)) << board->log();
    EXPECT_TRUE(fields->shown(*panel, s.frequency, s.channel));
  }
}

TEST_F(OnBoard, SeeksFollowTheStationList) {
  ASSERT_NO_FATAL_FAILURE(start({"--stations", "90.0,105.5"}, {{1055, 185}, {900, 30}}));
  ASSERT_NO_FATAL_FAILURE(click(kSeekUp, frecuencia(1055)));
  EXPECT_TRUE(board->logged("chip: seek up: 105.5 MHz"));
  ASSERT_NO_FATAL_FAILURE(click(kSeekUp, frecuencia(900)));
  EXPECT_TRUE(board->logged("chip: seek up: 90.0 MHz"));
  EXPECT_TRUE(fields->shown(*panel, 900, 30));
}

// From the firmware's 8 up to 15 and one step more, then down to 0 (muted) and one more.
TEST_F(OnBoard, VolumeMovesTheChipAndStopsAtTheEnds) {
  ASSERT_NO_FATAL_FAILURE(start({}, {}));
  for (int v = 9; v <= 15; v++) {
    ASSERT_NO_FATAL_FAILURE(click(kVolUp, "-> Volumen=" + std::to_string(v) + "\\r\\n"));
    EXPECT_TRUE(board->logged("chip: volume " + std::to_string(v)));
  }
  ASSERT_NO_FATAL_FAILURE(click(kVolUp, "-> Volumen=15\\r\\n"));
  for (int v = 14; v >= 0; v--) {
    ASSERT_NO_FATAL_FAILURE(click(kVolDown, "-> Volumen=" + std::to_string(v) + "\\r\\n"));
    // 0 is DMUTE: VOLUME 0 would leave the outputs at high impedance.
    EXPECT_TRUE(board->logged(v > 0 ? "chip: volume " + std::to_string(v) : "chip: muted"));
  }
  ASSERT_NO_FATAL_FAILURE(click(kVolDown, "-> Volumen=0\\r\\n"));
  EXPECT_EQ(board->count("chip: volume 15", 1), 1) << "no second write at the top";
  EXPECT_EQ(board->count("chip: muted", 1), 1);
  EXPECT_EQ(board->log().find("chip: volume 0"), std::string::npos) << board->log();
  EXPECT_EQ(board->log().find("Volumen=16"), std::string::npos);
  EXPECT_EQ(board->log().find("Volumen=-1"), std::string::npos);
}

// No module on the bus: every button still gets its report.
TEST_F(OnBoard, WithoutTheChipEveryButtonGetsAReport) {
  ASSERT_NO_FATAL_FAILURE(start({"--no-chip"}, {{1036, 166}}));
  ASSERT_NO_FATAL_FAILURE(click(kUp, frecuencia(1036)));
  EXPECT_TRUE(fields->shown(*panel, 1036, 166));
  ASSERT_NO_FATAL_FAILURE(click(kDown, frecuencia(1035)));
  ASSERT_NO_FATAL_FAILURE(click(kSeekUp, frecuencia(1035)));
  ASSERT_NO_FATAL_FAILURE(click(kSeekDown, frecuencia(1035)));
  ASSERT_NO_FATAL_FAILURE(click(kVolUp, "-> Volumen=9\\r\\n"));
  ASSERT_NO_FATAL_FAILURE(click(kVolDown, "-> Volumen=8\\r\\n"));
  EXPECT_EQ(board->log().find("chip: "), std::string::npos) << board->log();
}

// ---- Modules sold under the chip's name: each variant of the model -----------

// The board's options for each variant of the chip model (fmchip::Variant).
struct ModuleCase {
  const char *name;
  std::vector<std::string> args;
  bool first_tune_early = false; // its crystal needs longer than the firmware gives it
};

void PrintTo(const ModuleCase &c, std::ostream *os) {
  *os << c.name;
}

const ModuleCase kModuleCases[] = {
    {"harshest", {}},
    {"reset_keeps_the_crystal", {"--chip-reset-keeps-crystal"}},
    {"early_tune_waits", {"--chip-early-tune-waits"}},
    {"no_random_access", {"--chip-no-random-access"}},
    {"seek_50ms_a_channel", {"--chip-seek-ms", "50"}},
    {"slow_crystal", {"--chip-crystal-ms", "800"}, true}, // the first tune deaf
    {"slow_crystal_lost", {"--chip-crystal-ms", "800", "--chip-early-tune", "lost"}, true},
    {"seek_shows_channel", {"--chip-seek-shows-channel"}},
    {"noisy_bus", {"--chip-nack-one-in", "10"}},
    {"all_harshest",
     {"--chip-crystal-ms", "800", "--chip-no-random-access", "--chip-seek-ms", "50",
      "--chip-nack-one-in", "10"},
     true},
};

constexpr int kQuietMs = 10000;    // after power-up: one soft reset in all that time
constexpr int kLongSeekMs = 20000; // a seek over the band takes up to 10.5 s at 50 ms a channel
const char *const kLoneStation = "102.4"; // channel 154: 200 channels up from 165

class BoardModules : public testing::TestWithParam<ModuleCase> {
protected:
  void SetUp() override {
    if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  }
};

double seconds_since(E2eClock::time_point t) {
  return std::chrono::duration<double>(E2eClock::now() - t).count();
}

// The real panel against the firmware on a module of the variant, powered
// up with the board (no bootloader in the way): it plays within about a
// second and is reset only once; a seek 200 channels up ends on the
// station; a seek round a band with no other station comes back to it and
// says so; volume 0 mutes with the outputs driven; a step shows at once.
TEST_P(BoardModules, PlaysSeeksAndMutesWithTheRealPanel) {
  const ModuleCase &c = GetParam();
  std::vector<std::string> args{"--bootloader", "none", "--no-auto-reset", "--stations",
                                kLoneStation};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Fields fields({{kStartFrequency, kStartChannel}, {1024, 154}, {1025, 155}});
  Board board(args);
  auto powered = E2eClock::now();
  ASSERT_TRUE(board.ok()) << board.proc().err();
  ASSERT_TRUE(board.logged("chip: sound on", kWaitMs)) << board.log();
  std::cout << c.name << ": power-up to sound " << seconds_since(powered) << " s\n";
  Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave())});
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();
  ASSERT_TRUE(fields.shown(panel, kStartFrequency, kStartChannel)) << board.log();
  std::this_thread::sleep_until(powered + std::chrono::milliseconds(kQuietMs));
  EXPECT_EQ(board.count("chip: soft reset", 1, 0), 1) << board.log();
  EXPECT_EQ(board.count("chip: sound off", 1, 0), 0) << "a quiet time without a gap\n"
                                                     << board.log();
  // A slow crystal spoils the first tune: tuned again, never reset again.
  EXPECT_EQ(board.log().find(": the crystal is not running yet") != std::string::npos,
            c.first_tune_early)
      << board.log();

  auto clicked = E2eClock::now();
  panel.click(kSeekUp.x, kSeekUp.y);
  EXPECT_TRUE(board.logged("chip: seek up: 102.4 MHz", kLongSeekMs)) << board.log();
  ASSERT_TRUE(board.logged(frecuencia(1024), kLongSeekMs)) << board.log();
  EXPECT_TRUE(fields.shown(panel, 1024, 154));
  std::cout << c.name << ": click to 200 channels up on screen " << seconds_since(clicked)
            << " s\n";

  // Round the band from the only station: the seek fails, and the
  // firmware tunes back to where it was and reports that.
  clicked = E2eClock::now();
  panel.click(kSeekUp.x, kSeekUp.y);
  EXPECT_TRUE(board.logged("chip: seek up: failed at 102.3 MHz", kLongSeekMs)) << board.log();
  EXPECT_TRUE(board.logged("chip: tuned 102.4 MHz", kWaitMs)) << board.log();
  EXPECT_EQ(board.count(frecuencia(1024), 2, kWaitMs), 2) << board.log();
  std::cout << c.name << ": click to a failed seek over the band reported "
            << seconds_since(clicked) << " s\n";

  clicked = E2eClock::now();
  panel.click(kUp.x, kUp.y);
  EXPECT_TRUE(fields.shown(panel, 1025, 155)) << board.log();
  std::cout << c.name << ": click to a new frequency on screen " << seconds_since(clicked)
            << " s\n";

  // Volume 0: muted with DMUTE, VOLUME never 0.
  for (int v = 7; v >= 0; v--)
    ASSERT_NO_FATAL_FAILURE(click_until(panel, board, kVolDown, v));
  EXPECT_TRUE(board.logged("chip: muted")) << board.log();
  EXPECT_EQ(board.log().find("chip: volume 0"), std::string::npos) << board.log();
  EXPECT_EQ(board.log().find("high impedance"), std::string::npos) << board.log();
  ASSERT_NO_FATAL_FAILURE(click_until(panel, board, kVolUp, 1));
  EXPECT_TRUE(board.logged("chip: unmuted")) << board.log();
  EXPECT_EQ(board.count("chip: soft reset", 1, 0), 1) << board.log();
  EXPECT_EQ(board.proc().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BoardModules, testing::ValuesIn(kModuleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The board as users have it: bootloader x reset on open x program -------

// Whether the search finds today's firmware is decided by the timing: from
// the open, the 65 ms start-up, the bootloader's wait, and the firmware's
// start, against each program's settle delay (quelta 1.5 s, classic 1 s,
// then "\n\n" and, 100 ms later, "RADIO1=\n"), and by the OK the firmware
// sends unasked as soon as it runs: within the polls, where the
// identification went to the bootloader. `found` is what it does.
struct UnoCase {
  const char *name;
  const char *bootloader;
  bool auto_reset;
  const Program *program;
  bool found;
};

void PrintTo(const UnoCase &c, std::ostream *os) {
  *os << c.name;
}

const UnoCase kUnoCases[] = {
    // optiboot: 65 ms, three LED flashes (375 ms), a second's wait, a
    // watchdog reset, 65 ms: the firmware runs 1.53 s after the open, 28 ms
    // after quelta's identification. classic's comes at 1 s, into optiboot,
    // which leaves at once on a byte it does not know.
    {"optiboot_reset_quelta", "optiboot", true, &kQuelta, true}, // by the unasked OK
    {"optiboot_reset_classic", "optiboot", true, &kClassic, true},
    {"optiboot_quelta", "optiboot", false, &kQuelta, true},
    {"optiboot_classic", "optiboot", false, &kClassic, true},
    // The old bootloader waits about 1.3 s after its 65 ms, and after any
    // reset. classic's "\n\n" at 1 s reaches it at the wrong rate: five bytes
    // it does not know make it start the firmware, and the sixth, left in the
    // UART, begins the firmware's line: "RADIO1=" is not at its start.
    {"old_reset_quelta", "old", true, &kQuelta, true},
    {"old_reset_classic", "old", true, &kClassic, true}, // by the unasked OK
    {"old_quelta", "old", false, &kQuelta, true},
    {"old_classic", "old", false, &kClassic, true},
    {"none_reset_quelta", "none", true, &kQuelta, true},
    {"none_reset_classic", "none", true, &kClassic, true},
    {"none_quelta", "none", false, &kQuelta, true},
    {"none_classic", "none", false, &kClassic, true},
};

constexpr double kFilledWithinS = 6; // the search's 3.6 s at most, then the state a second on

class Uno : public testing::TestWithParam<UnoCase> {
protected:
  void SetUp() override {
    if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  }
};

// Found or not as the timing decides; when found, the fields fill without
// a click (the state report after the identification), then a click is answered.
TEST_P(Uno, SearchFindsTheFirmwareAsTheTimingDecides) {
  const UnoCase &c = GetParam();
  std::vector<std::string> args{"--bootloader", c.bootloader};
  if (!c.auto_reset) args.push_back("--no-auto-reset");
  Fields fields({{kStartFrequency, kStartChannel}, {1036, 166}});
  Board board(args);
  ASSERT_TRUE(board.ok()) << board.proc().err();
  Session panel(*c.program, {dev_bind("/dev/ttyUSB0", board.slave())});
  auto started = E2eClock::now();
  ASSERT_TRUE(panel.start());
  if (!c.found) {
    EXPECT_TRUE(panel.when_out("Radio no found \n")) << panel.proc().out() << board.log();
    return;
  }
  ASSERT_TRUE(panel.when_out(found_trace(*c.program, "/dev/ttyUSB0")))
      << panel.proc().out() << board.log();
  ASSERT_TRUE(fields.shown(panel, kStartFrequency, kStartChannel)) << board.log();
  auto filled = std::chrono::duration<double>(E2eClock::now() - started).count();
  std::cout << c.name << ": first filled field " << filled << " s after the panel started\n";
  EXPECT_LT(filled, kFilledWithinS) << "a few seconds, as a user waits";
  // The panel clears HUPCL: its reopen after the search does not reset the board.
  EXPECT_EQ(board.count(kDtrReset, 0, 0), c.auto_reset ? 1 : 0) << board.log();
  panel.click(kUp.x, kUp.y);
  EXPECT_TRUE(board.logged(frecuencia(1036))) << board.log();
  EXPECT_TRUE(fields.shown(panel, 1036, 166));
  EXPECT_EQ(board.proc().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, Uno, testing::ValuesIn(kUnoCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Unplugged and plugged back: the Uno behind optiboot, reset by the panel's
// open, is shown again within 3 s of the plug (the bootloader's 1.5 s
// included), with the station it held. Its EEPROM file carries the station
// from the board pulled out to the one plugged in.
class Replugged : public testing::TestWithParam<Program> {
protected:
  void SetUp() override {
    if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  }
};

constexpr long kReplugShownMs = 3000;

TEST_P(Replugged, ShownAgainWithinThreeSecondsOnTheStationItHeld) {
  const Program &program = GetParam();
  TempDir dir;
  const std::vector<std::string> args{"--eeprom", dir.file("eeprom")};
  Fields fields({{kStartFrequency, kStartChannel}, {1036, 166}});
  Hotplug dev;
  auto board = std::make_unique<Board>(args);
  ASSERT_TRUE(board->ok() && dev.plug("/dev/ttyUSB0", board->slave())) << board->proc().err();
  Session panel(program, dev.entries({"/dev/ttyUSB0"}));
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out(found_trace(program, "/dev/ttyUSB0"))) << panel.proc().out();
  ASSERT_TRUE(fields.shown(panel, kStartFrequency, kStartChannel)) << board->log();
  panel.click(kUp.x, kUp.y);
  ASSERT_TRUE(fields.shown(panel, 1036, 166)) << board->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // it stood: saved

  board->proc().signal(SIGTERM); // its line hangs up, and its node goes
  ASSERT_EQ(board->proc().wait(kWaitMs).code, 0) << board->proc().err();
  ASSERT_TRUE(dev.unplug("/dev/ttyUSB0"));
  const std::string me = std::filesystem::path(program.path).filename();
  std::string err =
      me + ": lost the radio at /dev/ttyUSB0 (the line hung up); waiting for it to come back\n";
  ASSERT_TRUE(panel.proc().wait_err(err, kWaitMs)) << panel.proc().err();
  std::this_thread::sleep_for(std::chrono::seconds(1));

  board = std::make_unique<Board>(args); // powered by the plug, before the panel opens it
  ASSERT_TRUE(board->ok()) << board->proc().err();
  const auto plugged = E2eClock::now();
  ASSERT_TRUE(dev.plug("/dev/ttyUSB0", board->slave()));
  err += me + ": found the radio at /dev/ttyUSB0\n";
  EXPECT_TRUE(panel.proc().wait_err(err, kWaitMs)) << panel.proc().err() << board->log();
  EXPECT_TRUE(fields.shown(panel, 1036, 166)) << board->log();
  const long ms = ms_between(plugged, E2eClock::now());
  std::cout << program.name << ": the board shown again " << ms << " ms after the plug\n";
  EXPECT_LT(ms, kReplugShownMs);
  EXPECT_EQ(board->count(kDtrReset, 1), 1) << "reset once, by the panel's open";
  panel.click(kUp.x, kUp.y);
  EXPECT_TRUE(board->logged(frecuencia(1037))) << board->log();
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(panel.proc().err(), err);
  EXPECT_EQ(board->proc().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, Replugged, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

struct DtrCase {
  const char *name;
  bool auto_reset, hupcl;
  int resets; // over an open, a close and a reopen
};

// DTR rises at the first open, and again at a reopen only after a close with
// HUPCL set; each rise resets the part, unless the reset on open is cut.
TEST(BoardResets, WhenDtrRises) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  const DtrCase cases[] = {
      {"HUPCL clear, as the panel", true, false, 1},
      {"HUPCL set, as a terminal program", true, true, 2},
      {"no reset on open", false, true, 0},
  };
  for (const DtrCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board board(c.auto_reset ? std::vector<std::string>{} : no_reset());
    ASSERT_TRUE(board.ok()) << board.proc().err();
    {
      SlaveLine line(board.slave());
      ASSERT_TRUE(line.hang_up_on_close(c.hupcl));
    }
    SlaveLine again(board.slave());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(board.count(kDtrReset, c.resets), c.resets) << board.log();
    EXPECT_EQ(board.count(kDtrReset, c.resets + 1, 300), c.resets) << board.log();
  }
}

// The module outlives the AVR's resets. A terminal program tunes a station
// and closes the line (HUPCL: its DTR drops); the panel's open then resets
// the board through optiboot, before the station is saved. The firmware
// reads the chip first, finds it playing and leaves it so: not a moment
// without sound, no soft reset, no retune, and the panel shows the station
// that plays.
TEST(BoardResets, OpeningThePortLeavesThePlayingRadioAlone) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Fields fields({{990, 120}});
  Board board({});
  ASSERT_TRUE(board.ok()) << board.proc().err();
  {
    SlaveLine line(board.slave());
    ASSERT_TRUE(line.hang_up_on_close(true));
    ASSERT_TRUE(has_line(line.read_until("Frecuencia=1035\r\n", kWaitMs), "Frecuencia=1035\r\n"));
    ASSERT_TRUE(line.send("ncanal=120\n"));
    ASSERT_TRUE(has_line(line.read_until("Frecuencia=990\r\n", kWaitMs), "Canal=120\r\n"));
  }
  ASSERT_TRUE(board.logged("chip: sound on")) << board.log();
  size_t before_open = board.log().size();
  Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave())});
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();
  EXPECT_TRUE(fields.shown(panel, 990, 120)) << board.log();
  std::this_thread::sleep_for(std::chrono::seconds(2)); // the firmware's checks after its start
  std::string after = board.log().substr(before_open);
  EXPECT_NE(after.find(kDtrReset), std::string::npos) << after;
  for (const char *change : {"chip: sound off", "chip: soft reset", "chip: tuned", "chip: muted"})
    EXPECT_EQ(after.find(change), std::string::npos) << change << "\n" << after;
  EXPECT_EQ(board.proc().err(), "");
}

// Transfers that miss their acknowledge while the radio plays (a glitch on
// long leads, the chip keeping its registers): the firmware tries them
// again, and the radio plays on: no soft reset, not a moment without sound,
// and the panel's next click is served.
TEST(BoardGlitches, MissedAcknowledgesLeaveTheRadioPlaying) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  const struct {
    const char *name;
    std::vector<std::string> args;
    int missed;
  } cases[] = {
      {"one", {"--chip-nack-at", "4"}, 1},
      {"a burst of five", {"--chip-nack-at", "4", "--chip-nacks", "5"}, 5},
  };
  Fields fields({{kStartFrequency, kStartChannel}, {1036, 166}}); // the panel's globals: once
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Board board(no_reset(c.args));
    ASSERT_TRUE(board.ok()) << board.proc().err();
    Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave())});
    ASSERT_TRUE(panel.start());
    ASSERT_TRUE(panel.when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();
    ASSERT_TRUE(fields.shown(panel, kStartFrequency, kStartChannel)) << board.log();
    EXPECT_EQ(board.count("chip: acknowledge missed", c.missed, 3 * kWaitMs), c.missed)
        << board.log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the checks after it
    EXPECT_EQ(board.count("chip: soft reset", 1, 0), 1) << board.log();
    EXPECT_EQ(board.count("chip: sound off", 1, 0), 0) << board.log();
    panel.click(kUp.x, kUp.y);
    EXPECT_TRUE(fields.shown(panel, 1036, 166)) << board.log();
    EXPECT_EQ(board.proc().err(), "");
  }
}

// ---- The firmware survives what the line brings ----------------------------

TEST(BoardSurvives, ASecondPanelRun) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset({"--hold"}));
  ASSERT_TRUE(board.ok()) << board.proc().err();
  for (int run = 1; run <= 2; run++) {
    SCOPED_TRACE("run " + std::to_string(run));
    Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave())});
    ASSERT_TRUE(panel.start());
    EXPECT_TRUE(panel.when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();
    // A report after each OK: the one the firmware sends unasked at its
    // start (the reset on open cuts short the power-up's), and the one to
    // the panel's identification when the firmware, not the bootloader,
    // heard it.
    EXPECT_GE(board.count(kStartReport, run), run) << "a report after each OK";
    panel.escape();
    EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
  }
  EXPECT_GE(board.count("-> OK\\r\\n", 2), 2);
  EXPECT_EQ(board.proc().err(), "");
}

TEST(BoardSurvives, GarbageAndAnOverlongLine) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset());
  ASSERT_TRUE(board.ok()) << board.proc().err();
  ASSERT_TRUE(board.logged(kStartReport)) << board.log(); // see identify_and_close
  SlaveLine line(board.slave());
  ASSERT_TRUE(line.ok());
  std::string garbage;
  for (int b = 0; b < 256; b++)
    if (b != '\n') garbage += static_cast<char>(b);
  ASSERT_TRUE(line.send(garbage + "\n"));
  ASSERT_TRUE(line.send(std::string(500, 'x') + "\n"));
  ASSERT_TRUE(line.send("RADIO1=\n"));
  EXPECT_TRUE(has_line(line.read_line("OK\r\n", kWaitMs), "OK\r\n")) << board.log();
  ASSERT_TRUE(line.send("ncanal=5\n"));
  std::string got = line.read_until("Frecuencia=875\r\n", kWaitMs);
  EXPECT_NE(got.find("Canal=5\r\nFrecuencia=875\r\n"), std::string::npos) << got;
  EXPECT_TRUE(board.logged("<- " + std::string(500, 'x') + "\\n")) << "the long line, whole";
  EXPECT_NE(board.log().find("\\x00\\x01\\x02"), std::string::npos) << "escaped, not raw";
  EXPECT_EQ(board.proc().err(), "");
}

// Lines that come while the chip seeks wait for the seek, then go in order.
TEST(BoardSurvives, CommandsDuringASeek) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset());
  ASSERT_TRUE(board.ok()) << board.proc().err();
  SlaveLine line(board.slave());
  // The state it reports unasked at its start comes first.
  ASSERT_NE(line.read_until("Frecuencia=1035\r\n", kWaitMs).find("Frecuencia=1035"),
            std::string::npos);
  ASSERT_TRUE(line.send("buscar-\nvolume+\nncanal=10\n"));
  std::string want = "Canal=147\r\nFrecuencia=1017\r\nVolumen=9\r\nCanal=10\r\nFrecuencia=880\r\n";
  EXPECT_EQ(line.read_bytes(want.size(), kWaitMs), want) << board.log();
  EXPECT_LT(board.log().find("chip: seek down: 101.7 MHz"), board.log().find("chip: volume 9"));
}

// The chip holds SDA from power-up: the firmware's bus waits time out, it
// frees the bus by hand (clock pulses, a STOP) and then sets the chip up.
TEST(BoardSurvives, AHeldBus) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset({"--bus-stuck"}));
  ASSERT_TRUE(board.ok()) << board.proc().err();
  EXPECT_TRUE(board.logged("chip: bus released")) << board.log();
  EXPECT_TRUE(board.logged("chip: powered up")) << board.log();
  EXPECT_LT(board.log().find("chip: bus released"), board.log().find("chip: powered up"));
  SlaveLine line(board.slave());
  ASSERT_TRUE(line.send("RADIO1=\n"));
  EXPECT_TRUE(has_line(line.read_line("OK\r\n", kWaitMs), "OK\r\n"));
  ASSERT_TRUE(line.send("ncanal=120\n"));
  EXPECT_TRUE(board.logged("chip: tuned 99.0 MHz")) << board.log();
  EXPECT_EQ(board.proc().err(), "");
}

// The module's own faults at a moment: the firmware goes on answering the
// line (its waits on the bus are bounded); whether the chip is tuned again
// afterwards is the firmware's to mend (`tunes_after`: what it does).
struct ModuleFaultCase {
  const char *option;
  const char *logged; // by the board at the moment
  bool tunes_after;   // a tune after the fault reaches the chip
};

TEST(BoardSurvives, ModuleFaults) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  const ModuleFaultCase cases[] = {
      // Its registers lost: the firmware's check finds it and sets it up
      // again, with the channel it holds.
      {"--chip-reset-at", "chip: brown-out: registers lost", true},
      {"--chip-hold-scl-at", "chip: holds SCL low", false},
  };
  for (const ModuleFaultCase &c : cases) {
    SCOPED_TRACE(c.option);
    Board board(no_reset({c.option, "2"})); // after the first tune, at about 1.1 s
    ASSERT_TRUE(board.ok()) << board.proc().err();
    ASSERT_TRUE(board.logged("chip: tuned 103.5 MHz")) << board.log();
    ASSERT_TRUE(board.logged(c.logged, kWaitMs)) << board.log();
    SlaveLine line(board.slave());
    ASSERT_TRUE(line.send("RADIO1=\n"));
    EXPECT_NE(line.read_until("OK\r\n", kWaitMs).find("OK\r\n"), std::string::npos) << board.log();
    ASSERT_TRUE(line.send("ncanal=120\n"));
    EXPECT_NE(line.read_until("Frecuencia=", kWaitMs).find("Frecuencia="), std::string::npos);
    EXPECT_EQ(board.logged("chip: tuned 99.0 MHz", 2000), c.tunes_after) << board.log();
    EXPECT_EQ(board.proc().err(), "");
  }
}

// The chip's options as the board's log shows them, against the firmware's
// own start (it tunes about 0.5 s after ENABLE, before an 800 ms crystal
// runs): each line the option brings, `times` times (0: at least once), and
// none of the line it rules out.
struct ChipOptionCase {
  const char *name;
  std::vector<std::string> args;
  const char *line;
  int times;
  const char *never; // nullptr: nothing ruled out
};

TEST(BoardChipOptions, EachShowsInTheLog) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  constexpr const char *kDeaf = "chip: tune deaf: the crystal is not running yet";
  constexpr const char *kLost = "chip: tune lost: the crystal is not running yet";
  constexpr const char *kMissed = "chip: acknowledge missed";
  constexpr int kSettleMs = 1000; // for a line that must not come again
  const ChipOptionCase cases[] = {
      {"the sound's start", {}, "chip: sound on", 0, nullptr},
      {"an early tune made deaf", {"--chip-crystal-ms", "800"}, kDeaf, 0, kLost},
      {"an early tune lost",
       {"--chip-crystal-ms", "800", "--chip-early-tune", "lost"},
       kLost,
       0,
       kDeaf},
      {"an early tune late",
       {"--chip-crystal-ms", "800", "--chip-early-tune", "late"},
       "chip: tuned 103.5 MHz",
       0,
       ": the crystal is not running yet"},
      {"a burst of missed acknowledges",
       {"--chip-nack-at", "1.5", "--chip-nacks", "5"},
       kMissed,
       5,
       nullptr},
      {"missed acknowledges at random", {"--chip-nack-one-in", "3"}, kMissed, 0, nullptr},
  };
  for (const ChipOptionCase &c : cases) {
    SCOPED_TRACE(c.name);
    Board board(no_reset(c.args));
    ASSERT_TRUE(board.ok()) << board.proc().err();
    int want = std::max(c.times, 1);
    EXPECT_EQ(board.count(c.line, want, 3 * kWaitMs), want) << board.log();
    if (c.times > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
      EXPECT_EQ(board.count(c.line, want + 1, 0), want) << board.log();
    }
    if (c.never) {
      EXPECT_EQ(board.log().find(c.never), std::string::npos) << board.log();
    }
    EXPECT_EQ(board.proc().err(), "");
  }
}

// ---- How the board ends ------------------------------------------------------

// Running, and not a zombie waiting to be reaped.
bool running(Proc &p) {
  std::ifstream stat("/proc/" + std::to_string(p.pid()) + "/stat");
  std::string pid, name, state;
  return stat >> pid >> name >> state && state != "Z";
}

// What a terminal program does: identify, close, and come back later. The
// line is opened once the start the board sends unasked is over (the open
// does not reset it): what a line hears before it is at its speed is
// garbled, and would end no line before the answer.
void identify_and_close(Board &board) {
  ASSERT_TRUE(board.logged(kStartReport)) << board.log();
  SlaveLine line(board.slave());
  ASSERT_TRUE(line.send("RADIO1=\n"));
  EXPECT_TRUE(has_line(line.read_line("OK\r\n", kWaitMs), "OK\r\n")) << board.log();
}

// A user who closes the terminal program and comes back minutes later finds
// the board where it was.
TEST(BoardEnds, NotByItselfWhenTheLineCloses) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset());
  ASSERT_TRUE(board.ok()) << board.proc().err();
  ASSERT_NO_FATAL_FAILURE(identify_and_close(board));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUserPauseMs));
  EXPECT_TRUE(running(board.proc())) << board.log();
  ASSERT_NO_FATAL_FAILURE(identify_and_close(board));
}

// A line reopened after a close the board has seen, then quiet for longer
// than any panel's search: the board is there when the first click comes.
TEST(BoardEnds, NotWhileAQuietLineIsHeld) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset({"--idle-exit", kIdleExit}));
  ASSERT_TRUE(board.ok()) << board.proc().err();
  ASSERT_NO_FATAL_FAILURE(identify_and_close(board));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SlaveLine line(board.slave());
  std::this_thread::sleep_for(std::chrono::milliseconds(kUserPauseMs));
  ASSERT_TRUE(running(board.proc())) << board.log();
  ASSERT_TRUE(line.send("volume+\n"));
  EXPECT_NE(line.read_until("Volumen=9\r\n", kWaitMs).find("Volumen=9\r\n"), std::string::npos)
      << board.log();
}

// --idle-exit: the board ends once no one has held the line that long, and
// only then.
TEST(BoardEnds, OnceTheLineHasBeenFreeForItsIdleTime) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  Board board(no_reset({"--idle-exit", kIdleExit}));
  ASSERT_TRUE(board.ok()) << board.proc().err();
  ASSERT_NO_FATAL_FAILURE(identify_and_close(board));
  auto closed = E2eClock::now();
  EXPECT_TRUE(board.logged(std::string("line free for ") + kIdleExit + " s", kIdleExitMs + kWaitMs))
      << board.log();
  EXPECT_EQ(board.proc().wait(kWaitMs).code, 0);
  EXPECT_GE(E2eClock::now() - closed, std::chrono::milliseconds(kIdleExitMs));
}

TEST(BoardEnds, OnSigterm) {
  Board board({});
  ASSERT_TRUE(board.ok()) << board.proc().err();
  board.proc().signal(SIGTERM);
  ExitStatus s = board.proc().wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(board.proc().err(), "");
}

// SIGINT and SIGTERM end the board at once, whether the part sleeps (the
// firmware idle) or runs flat out (optiboot polling the line after the
// reset that the open made).
TEST(BoardEnds, AtOnceOnSigintAndSigterm) {
  struct Case {
    const char *name;
    int signal;
    bool reset_first;
  };
  const Case cases[] = {{"SIGTERM, the firmware asleep", SIGTERM, false},
                        {"SIGINT, the firmware asleep", SIGINT, false},
                        {"SIGTERM, optiboot polling", SIGTERM, true},
                        {"SIGINT, optiboot polling", SIGINT, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board({});
    ASSERT_TRUE(board.ok()) << board.proc().err();
    std::unique_ptr<SlaveLine> line;
    if (c.reset_first) {
      line = std::make_unique<SlaveLine>(board.slave());
      ASSERT_TRUE(board.logged(kDtrReset)) << board.log();
    }
    auto sent = E2eClock::now();
    board.proc().signal(c.signal);
    ExitStatus s = board.proc().wait(kWaitMs);
    EXPECT_EQ(s.code, 0);
    EXPECT_LT(E2eClock::now() - sent, kPromptly);
    EXPECT_EQ(board.proc().err(), "");
  }
}

// With --idle-exit the board ends its idle time after the last program that
// held the line has closed it, a terminal program or the panel: not before,
// and not seconds later. Each holds the line from the board's first moments,
// before the firmware's start is over, as a user's program opens it.
TEST(BoardEnds, ItsIdleTimeAfterTheLastClose) {
  if (std::string why; !board_usable(why)) GTEST_SKIP() << why;
  struct Case {
    const char *name;
    std::function<void(Board &)> hold_and_close;
  };
  const Case cases[] = {
      {"a terminal program",
       [](Board &board) {
         SlaveLine line(board.slave());
         line.read_until("Frecuencia=1035\r\n", kWaitMs); // the start it sends unasked
         ASSERT_TRUE(line.send("RADIO1=\n"));
         EXPECT_TRUE(has_line(line.read_line("OK\r\n", kWaitMs), "OK\r\n")) << board.log();
       }},
      {"the panel",
       [](Board &board) {
         Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave())});
         ASSERT_TRUE(panel.start());
         ASSERT_TRUE(panel.when_out(found_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();
         panel.escape();
         ASSERT_EQ(panel.proc().wait(kWaitMs).code, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Board board(no_reset({"--idle-exit", kIdleExit}));
    ASSERT_TRUE(board.ok()) << board.proc().err();
    ASSERT_NO_FATAL_FAILURE(c.hold_and_close(board));
    auto closed = E2eClock::now();
    ExitStatus s = board.proc().wait(kIdleExitMs + kWaitMs);
    auto took = E2eClock::now() - closed;
    EXPECT_EQ(s.code, 0) << board.log();
    // The panel's close is seen once it is reaped, a moment after the
    // line closed: the lower bound allows that moment.
    EXPECT_GE(took, std::chrono::milliseconds(kIdleExitMs) - kReapLag);
    EXPECT_LT(took, std::chrono::milliseconds(kIdleExitMs) + kIdleMargin);
    EXPECT_TRUE(board.logged(std::string("line free for ") + kIdleExit + " s", 0)) << board.log();
  }
}

// ---- Its command line -------------------------------------------------------

ExitStatus run_board(const std::vector<std::string> &args, std::string &out, std::string &err) {
  Proc::Options o;
  o.argv = {QUELTA_BOARD_BIN};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  Proc p(o);
  ExitStatus s = p.wait(kWaitMs);
  out = p.out(), err = p.err();
  return s;
}

struct AnswerCase {
  std::vector<std::string> args;
  int code;
  const char *out, *err; // how each begins
};

// --help and --version on standard output with status 0, in the name it is
// installed under; a mistake on standard error with status 2.
TEST(BoardCommandLine, AnswersAsGnuProgramsDo) {
  const AnswerCase cases[] = {
      {{"--help"}, 0, "usage: quelta-board [OPTION]... [FIRMWARE]\n", ""},
      {{"--version"}, 0, "quelta-board (quelta) ", ""},
      {{"--hold", "--version"}, 0, "quelta-board (quelta) ", ""},
      {{"--no-such-option"},
       2,
       "",
       "quelta-board: unknown or incomplete option --no-such-option\n"
       "usage: quelta-board [OPTION]... [FIRMWARE]\n"},
      {{"--idle-exit"}, 2, "", "quelta-board: --idle-exit needs its S\n"},
      {{"--idle-exit", "soon"}, 2, "", "quelta-board: bad time in seconds: soon\n"},
      {{"--chip-early-tune", "never"}, 2, "", "quelta-board: bad choice: never\n"},
      {{"--chip-nacks", "0"}, 2, "", "quelta-board: bad number (1 to 1000): 0\n"},
      {{"--chip-nack-one-in", "-5"}, 2, "", "quelta-board: bad number (2 to 1000000): -5\n"},
      {{"--chip-nacks", "5"}, 2, "", "quelta-board: --chip-nacks needs --chip-nack-at\n"},
      {{"--chip-nack-seed", "7"},
       2,
       "",
       "quelta-board: --chip-nack-seed needs --chip-nack-one-in\n"},
      {{"--no-chip", "--chip-nack-one-in", "50"},
       2,
       "",
       "quelta-board: the chip's faults and variants need the chip\n"},
  };
  for (const AnswerCase &c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string out, err;
    EXPECT_EQ(run_board(c.args, out, err).code, c.code);
    EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    if (!*c.out) {
      EXPECT_EQ(out, "");
    }
    if (!*c.err) {
      EXPECT_EQ(err, "");
    }
  }
}

// Every option the help names is one the board takes, with a value where
// the help gives one (the table that parses them also writes the help, so
// none is taken that the help leaves out).
TEST(BoardCommandLine, TakesEveryOptionItsHelpNames) {
  std::string help, err;
  ASSERT_EQ(run_board({"--help"}, help, err).code, 0);
  TempDir dir;
  const std::map<std::string, std::string> samples = {
      {"B", "none"}, {"S", "1.5"},     {"MS", "50"},      {"LIST", "88.3,99.0"},       {"N", "5"},
      {"K", "50"},   {"WHAT", "late"}, {"WHEN", "drops"}, {"FILE", dir.file("eeprom")}};
  std::istringstream lines(help);
  std::vector<std::string> options;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name, value;
    if (line.rfind("  --", 0) != 0 || !(words >> name >> value)) continue;
    if (name == "--help" || name == "--version") continue;
    options.push_back(name);
    SCOPED_TRACE(name);
    std::vector<std::string> args{name};
    bool placeholder = std::all_of(value.begin(), value.end(), [](char c) { return isupper(c); });
    if (placeholder && !samples.count(value)) {
      ADD_FAILURE() << "no sample value for " << value;
    }
    if (placeholder && samples.count(value)) args.push_back(samples.at(value));
    args.push_back("--version");
    std::string out;
    EXPECT_EQ(run_board(args, out, err).code, 0) << err;
  }
  for (const char *documented : {"--no-auto-reset", "--bootloader", "--idle-exit", "--hold"})
    EXPECT_NE(std::find(options.begin(), options.end(), documented), options.end()) << documented;
}

// A file that is no firmware is refused before anything runs: one line on
// standard error naming it, status 2, no line opened. Told by what the file
// holds, not by its name; a good ELF and a good HEX file still run.
TEST(BoardCommandLine, RefusesAFileThatIsNoFirmware) {
  TempDir dir;
  auto write = [&](const char *name, const std::string &bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
  };
  struct Case {
    const char *name;
    std::string path;
    const char *why; // after "quelta-board: PATH: "; nullptr: it runs
  };
  const Case cases[] = {
      {"a folder", dir.path(), "a folder, not a firmware file"},
      {"a text file", write("passwd", "root:x:0:0:root:/root:/bin/bash\n"),
       "neither an ELF file nor Intel HEX, not a firmware"},
      {"a short junk file",
       write("junk.elf", "\x7f"
                         "EL"),
       "neither an ELF file nor Intel HEX, not a firmware"},
      {"an empty file", write("empty", ""), "neither an ELF file nor Intel HEX, not a firmware"},
      {"a missing file", dir.file("missing.hex"), "No such file or directory"},
      {"an ELF header cut short",
       write("short.elf", std::string("\x7f"
                                      "ELF\x01\x01\x01",
                                      7)),
       "an ELF file, but not an AVR program"},
      {"a program for another machine", QUELTA_BOARD_BIN, "an ELF file, but not an AVR program"},
      {"a HEX file with a bad checksum", write("bad.hex", ":020000000102FC\n:00000001FF\n"),
       "not a whole Intel HEX file (a bad record, or no end record)"},
      {"a HEX file cut short", write("cut.hex", ":020000000102FB\n"),
       "not a whole Intel HEX file (a bad record, or no end record)"},
      {"a HEX file past the flash's end", write("big.hex", ":0280000001027B\n:00000001FF\n"),
       "does not fit in the flash"},
      {"a good ELF", PROBE_ELF, nullptr},
      {"a good HEX file", QUELTA_FIRMWARE_HEX, nullptr},
      {"a good HEX file of another name", write("firmware", ":02000000FFCF30\n:00000001FF\n"),
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    int code = run_board({"--bootloader", "none", "--idle-exit", "0", c.path}, out, err).code;
    if (c.why) {
      EXPECT_EQ(code, 2);
      EXPECT_EQ(err, "quelta-board: " + c.path + ": " + c.why + "\n");
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(code, 0) << err;
      EXPECT_EQ(out.rfind("/dev/pts/", 0), 0u) << out;
    }
  }
}

// ---- Faults of a firmware, with the probe's deliberate ones -----------------

struct FaultCase {
  const char *command;
  const char *report; // on standard error, after "quelta-board: <time> s: "
  int exit_code;      // -1: still running
};

TEST(BoardFaults, AreReportedWithTheSimulatedTime) {
  const FaultCase cases[] = {
      {"u", "undefined instruction 0x0001 at 0x", -1},
      {"g", "watchdog reset", -1},
      {"x", "firmware crashed (pc 0x", 1},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.command);
    Board board(no_reset({"--bootloader", "none"}), PROBE_ELF); // empty flash leads to a bootloader
    ASSERT_TRUE(board.ok()) << board.proc().err();
    SlaveLine line(board.slave());
    ASSERT_TRUE(line.send(std::string(c.command) + "\n"));
    ASSERT_TRUE(board.proc().wait_err("\n", kWaitMs)) << board.proc().err();
    const std::string &err = board.proc().err();
    EXPECT_EQ(err.rfind("quelta-board: 0.", 0), 0u) << err; // well within the first second
    size_t words = err.find(" s: ");
    ASSERT_NE(words, std::string::npos) << err;
    EXPECT_EQ(err.compare(words + 4, strlen(c.report), c.report), 0) << err;
    if (c.exit_code >= 0) {
      EXPECT_EQ(board.proc().wait(kWaitMs).code, c.exit_code);
    }
  }
}

} // namespace
