// The firmware on the emulated board as a user's board treats it: a hung
// loop under each bootloader, and the terminal program of the firmware's
// README, run exactly as the README gives it.
#include "devns.h"
#include "e2e.h"
#include "line.h"
#include "proc.h"
#include "pty.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBoardStartMs = 10000;
const std::string kStartReport = "Frecuencia=1035\r\n"; // a fresh EEPROM's state

// quelta-board with args, and its line's path.
struct BoardRun {
  explicit BoardRun(std::vector<std::string> args) {
    Proc::Options o;
    o.argv = {QUELTA_BOARD_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    proc = std::make_unique<Proc>(o);
    slave = proc->first_line(kBoardStartMs).value_or("");
  }
  bool ok() const { return slave.rfind("/dev/pts/", 0) == 0; }
  int count(const std::string &line) {
    int n = 0;
    const std::string &log = proc->out();
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
      n++;
    return n;
  }
  std::unique_ptr<Proc> proc;
  std::string slave;
};

struct HangCase {
  const char *bootloader;
  char hang;       // kHang: the loop hangs; kHangInterruptsOff: with interrupts off too
  bool comes_back; // serves again, from its start
};
constexpr char kHang = 0x07, kHangInterruptsOff = 0x7F; // as tests/board/firmware/hang.c

// The watchdog's interrupt restarts a hung loop without a reset, so no
// bootloader is in the way, not even the old one that a watchdog reset
// leaves looping for ever. Only a loop hung with interrupts off, where the
// interrupt cannot run, gets the reset of the next time-out: optiboot then
// starts the firmware again, the old bootloader never does.
TEST(Watchdog, AHungLoopComesBackUnderEachBootloader) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const HangCase cases[] = {
      {"optiboot", kHang, true},
      {"old", kHang, true},
      {"none", kHang, true},
      {"optiboot", kHangInterruptsOff, true},
      {"old", kHangInterruptsOff, false},
      {"none", kHangInterruptsOff, true},
  };
  for (const HangCase &c : cases) {
    SCOPED_TRACE(std::string(c.bootloader) + (c.hang == kHang ? ", loop" : ", interrupts off"));
    BoardRun board({"--bootloader", c.bootloader, HANG_ELF});
    ASSERT_TRUE(board.ok()) << board.proc->err();
    SlaveLine line(board.slave);
    ASSERT_TRUE(has_line(line.read_until(kStartReport, kWaitMs), kStartReport))
        << board.proc->out();
    ASSERT_TRUE(line.send("volume+\n"));
    ASSERT_TRUE(has_line(line.read_until("Volumen=9\r\n", kWaitMs), "Volumen=9\r\n"));
    int resets = board.count("reset: watchdog");
    ASSERT_TRUE(line.send(std::string(1, c.hang)));
    // Back: OK unasked, and the state a second later, within 3 s.
    std::string got = line.read_until(kStartReport, 5000);
    EXPECT_EQ(has_line(got, "OK\r\n") && has_line(got, kStartReport), c.comes_back)
        << got << board.proc->out();
    int watchdog_resets = board.count("reset: watchdog") - resets;
    if (!c.comes_back) {
      EXPECT_GE(watchdog_resets, 10) << "reset for ever\n" << board.proc->out();
      continue;
    }
    ASSERT_TRUE(line.send("volume+\n")); // from the settings: volume 8 again
    EXPECT_TRUE(has_line(line.read_until("Volumen=9\r\n", kWaitMs), "Volumen=9\r\n"));
    EXPECT_EQ(watchdog_resets, c.hang == kHang ? 0 : 1) << board.proc->out();
  }
}

// The log's text after the first `after`, or "".
std::string log_after(BoardRun &board, const std::string &after) {
  const std::string &log = board.proc->out();
  size_t at = log.find(after);
  return at == std::string::npos ? "" : log.substr(at + after.size());
}

// Waits until the log holds `what` after `after`.
bool logged_after(BoardRun &board, const std::string &after, const std::string &what,
                  int timeout_ms) {
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  while (log_after(board, after).find(what) == std::string::npos && E2eClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return log_after(board, after).find(what) != std::string::npos;
}

// The module loses its registers (and its voice for 0.3 s) while the
// firmware idles: within about a second it is set up again with the channel
// and volume held, with nothing said on the line; then it serves as before.
// The same loss before the firmware's first try is a late chip: retried
// until it answers, and then it plays the saved station by itself.
TEST(ChipFaults, AChipThatLosesItsRegistersOrAnswersLateIsSetUpByItself) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string kLoss = "chip: brown-out: registers lost";
  const struct {
    const char *name;
    std::vector<std::string> args;
    int channel; // tuned before the loss
  } cases[] = {
      {"while idle, on the default board", {"--chip-reset-at", "4"}, 120},
      {"late at the start",
       {"--bootloader", "none", "--no-auto-reset", "--chip-reset-at", "0.45"},
       165},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BoardRun board(c.args);
    ASSERT_TRUE(board.ok()) << board.proc->err();
    SlaveLine line(board.slave);
    if (c.channel != 165) {
      ASSERT_TRUE(has_line(line.read_until(kStartReport, kWaitMs), kStartReport));
      ASSERT_TRUE(line.send("ncanal=" + std::to_string(c.channel) + "\n"));
      ASSERT_TRUE(has_line(line.read_until("Frecuencia=990\r\n", kWaitMs), "Canal=120\r\n"));
    }
    const std::string tuned = c.channel == 165 ? "chip: tuned 103.5 MHz" : "chip: tuned 99.0 MHz";
    EXPECT_TRUE(logged_after(board, kLoss, tuned, 8000)) << board.proc->out();
    EXPECT_TRUE(logged_after(board, kLoss, "chip: unmuted", 0)) << board.proc->out();
    // Silent about it: after an idle loss, nothing at all is sent until
    // asked (at the start, the report after the OK may come after it).
    std::string after = log_after(board, kLoss);
    if (c.channel != 165) {
      EXPECT_EQ(after.find("-> "), std::string::npos) << board.proc->out();
    }
    line.read_for(1200); // what the start sent
    ASSERT_TRUE(line.send("RADIO1=\nvolume+\n"));
    const std::string want = "OK\r\nVolumen=9\r\nCanal=" + std::to_string(c.channel) +
                             "\r\nFrecuencia=" + std::to_string(870 + c.channel) + "\r\n";
    EXPECT_EQ(line.read_until(want, kWaitMs), want) << board.proc->out();
    EXPECT_TRUE(logged_after(board, kLoss, "chip: volume 9", kWaitMs)) << board.proc->out();
    EXPECT_EQ(board.proc->err(), "");
  }
}

// A byte heard with a framing error (sent at half the rate: a NUL's low
// bits run over the stop bit) drops the line it falls in, up to the next
// LF; the lines around it are served.
TEST(NoisyLine, AByteWithAFramingErrorDropsItsLine) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  BoardRun board({"--bootloader", "none"});
  ASSERT_TRUE(board.ok()) << board.proc->err();
  SlaveLine line(board.slave);
  ASSERT_TRUE(has_line(line.read_until(kStartReport, kWaitMs), kStartReport));
  const struct {
    std::string before, after; // at 9600 baud, around the damaged byte
    std::string expected;
  } cases[] = {
      {"volume+", "\nvolume-\n", "Volumen=7\r\n"},        // the line it falls in is dropped
      {"volume+", "volume+\nvolume+\n", "Volumen=8\r\n"}, // with what follows up to the LF
      {"", "\nvolume+\n", "Volumen=9\r\n"},               // at a line's start: that line
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before + "#" + c.after);
    ASSERT_TRUE(line.send(c.before));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // out at 9600 baud
    {
      SlaveLine slow(board.slave, B4800); // the line's rate for both: one byte
      ASSERT_TRUE(slow.send(std::string(1, '\0')));
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // out at 4800 baud
    }
    SlaveLine back(board.slave, B9600);
    ASSERT_TRUE(line.send(c.after));
    std::string got = line.read_until(c.expected, 3000);
    got += line.read_for(300);
    EXPECT_EQ(got, c.expected) << board.proc->out();
  }
  EXPECT_EQ(board.proc->err(), "");
}

// The EEPROM over a power cycle (the board's --eeprom file kept from one
// run to the next): the setting that stood 3 s is where the next run
// starts, and the record of the first firmware's layout is carried over.
TEST(PowerCycle, KeepsTheSetting) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string eeprom = dir.file("eeprom");
  auto power_on = [&] { return BoardRun({"--bootloader", "none", "--eeprom", eeprom}); };
  auto starts_at = [](BoardRun &board, SlaveLine &line, int channel) {
    std::string report = "Frecuencia=" + std::to_string(870 + channel) + "\r\n";
    std::string got = line.read_until(report, kWaitMs);
    EXPECT_TRUE(has_line(got, "Canal=" + std::to_string(channel) + "\r\n") && has_line(got, report))
        << got << board.proc->out();
  };
  auto power_off = [](BoardRun &board) {
    board.proc->signal(SIGTERM);
    EXPECT_EQ(board.proc->wait(kWaitMs).code, 0) << board.proc->err();
  };
  {
    BoardRun board = power_on(); // a new board: the default station
    ASSERT_TRUE(board.ok()) << board.proc->err();
    SlaveLine line(board.slave);
    starts_at(board, line, 165);
    ASSERT_TRUE(line.send("ncanal=120\n"));
    ASSERT_TRUE(has_line(line.read_until("Frecuencia=990\r\n", kWaitMs), "Canal=120\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500)); // it stood: saved
    power_off(board);
  }
  {
    BoardRun board = power_on();
    ASSERT_TRUE(board.ok()) << board.proc->err();
    SlaveLine line(board.slave);
    starts_at(board, line, 120);
    EXPECT_TRUE(board.proc->wait_out("chip: tuned 99.0 MHz", kWaitMs)) << board.proc->out();
    power_off(board);
  }
  // The first layout: channel, volume and their check at address 0.
  {
    std::ofstream(eeprom, std::ios::binary | std::ios::trunc)
        << std::string{char(47), char(8), char(47 ^ 8 ^ 0xA5)} << std::string(1021, '\xff');
    BoardRun board = power_on();
    ASSERT_TRUE(board.ok()) << board.proc->err();
    SlaveLine line(board.slave);
    starts_at(board, line, 47);
    power_off(board);
  }
}

// The terminal program's line of the firmware's README, split at blanks.
std::vector<std::string> readme_command(const std::string &program) {
  std::ifstream readme(FIRMWARE_README);
  std::string text;
  while (std::getline(readme, text))
    if (text.rfind(program + " ", 0) == 0) break;
  std::vector<std::string> words;
  std::istringstream split(text);
  for (std::string w; split >> w;)
    words.push_back(w);
  return words;
}

// What the terminal shows, until it holds text or the time is up.
std::string shows(Pty &terminal, std::string &seen, const std::string &text, int timeout_ms) {
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  while (seen.find(text) == std::string::npos && E2eClock::now() < deadline)
    seen += terminal.read(50, 200);
  return seen;
}

// The README's picocom command against the default board (an Uno with
// optiboot, reset on open) at /dev/ttyACM0: Enter sends CR, which the
// option maps to the LF the firmware waits for.
TEST(TerminalProgram, TheReadmesCommandTalksToTheBoard) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::string(PICOCOM_BIN).empty()) GTEST_SKIP() << "picocom is not installed";
  std::vector<std::string> argv = readme_command("picocom");
  ASSERT_EQ(argv, (std::vector<std::string>{"picocom", "-b", "9600", "--omap", "crlf", "--echo",
                                            "/dev/ttyACM0"}));
  argv[0] = PICOCOM_BIN;
  BoardRun board({});
  ASSERT_TRUE(board.ok()) << board.proc->err();
  Pty terminal;
  ASSERT_TRUE(terminal.ok() && terminal.raw());
  Proc picocom(on_terminal(in_private_dev(argv, {dev_bind("/dev/ttyACM0", board.slave)}),
                           terminal.slave_path()));
  ASSERT_TRUE(picocom.started()) << picocom.error();
  std::string seen;
  // Opening the port resets the board: its OK and state come by themselves.
  EXPECT_NE(shows(terminal, seen, kStartReport, kWaitMs).find("OK\r\n"), std::string::npos)
      << seen << picocom.err();
  ASSERT_TRUE(terminal.write("RADIO1=\r"));
  EXPECT_NE(shows(terminal, seen, "RADIO1=\r\nOK\r\n", kWaitMs).find("RADIO1=\r\nOK\r\n"),
            std::string::npos)
      << seen; // the echo, then the answer
  ASSERT_TRUE(terminal.write("volume+\r"));
  EXPECT_NE(shows(terminal, seen, "Volumen=9\r\n", kWaitMs).find("Volumen=9\r\n"),
            std::string::npos)
      << seen;
  EXPECT_NE(board.proc->out().find("<- volume+\\n\n"), std::string::npos) << board.proc->out();
  ASSERT_TRUE(terminal.write("\x01\x18")); // Ctrl-A Ctrl-X
  EXPECT_EQ(picocom.wait(kWaitMs).code, 0) << picocom.err();
}

} // namespace
