// The sessions the READMEs show, against real ones on the emulated board:
// the board's log of the README's demo (the panel finds the board, and
// ">>" is clicked once), and the terminal of the firmware README's picocom
// session, typed as the README types it. Each must be the README's block,
// line for line.
#include "devns.h"
#include "e2e.h"
#include "pty.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kBoardStartMs = 10000;
constexpr int kReplyMs = 15000;              // a seek may take seconds
constexpr int kStrayMs = 1500;               // long enough for a line nobody asked for to show
constexpr int kAttempts = 3;                 // runs in which the panel came too late are run again
constexpr int kUserPauseMs = 2000;           // a user looks at the panel a moment before clicking
constexpr int kSeekUpX = 144, kSeekUpY = 84; // the middle of ">>"

// The lines of the n-th fenced block (1 for the first) after the line
// `heading`; none when there is no such block.
std::vector<std::string> fenced_block(const char *file, const std::string &heading, int n) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line) && line != heading) {
  }
  std::vector<std::string> block;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      if (inside && --n == 0) return block;
      inside = !inside;
      block.clear();
    } else if (inside) {
      block.push_back(line);
    }
  }
  return {};
}

std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines)
    out += l + "\n";
  return out;
}

// quelta-board as the demo starts it, and its line's path.
struct BoardRun {
  BoardRun() {
    Proc::Options o;
    o.argv = {QUELTA_BOARD_BIN};
    proc = std::make_unique<Proc>(o);
    slave = proc->first_line(kBoardStartMs).value_or("");
  }
  bool ok() const { return slave.rfind("/dev/pts/", 0) == 0; }
  // Its log after the path, each line as the demo shows it.
  std::string as_demo_shows() {
    std::istringstream log(proc->out());
    std::string line, out;
    std::getline(log, line); // the path
    while (std::getline(log, line))
      out += "  board " + line + "\n";
    return out;
  }
  std::unique_ptr<Proc> proc;
  std::string slave;
};

// Whether the panel opened the line later than the demo's usual run: after
// the firmware's first set-up of the chip, or with its identification
// coming after the firmware was up again. The board's log then differs
// from the README's by the timing alone.
bool panel_came_late(const std::string &log) {
  size_t reset = log.find("reset: external (DTR)\n");
  size_t chip = log.find("chip: ");
  size_t started = log.find("-> OK\\r\\n\n", log.find("reset: watchdog\n"));
  size_t asked = log.find("<- RADIO1=\\n\n");
  return reset == std::string::npos || (chip != std::string::npos && chip < reset) ||
         (started != std::string::npos && asked != std::string::npos && asked > started);
}

// One demo run: the board, quelta finding it at /dev/ttyUSB0, one click on
// ">>" a moment after the state is in, at a user's pace; the board's log
// as the demo shows it.
std::string demo_run(BoardRun &board) {
  Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", board.slave)});
  if (!panel.start()) return "the panel did not start";
  if (!panel.when_out("RADIO1= found at /dev/ttyUSB0\n"))
    return "no board found\n" + panel.proc().out();
  if (!board.proc->wait_out("-> Frecuencia=1035\\r\\n\n", kReplyMs)) return board.as_demo_shows();
  std::this_thread::sleep_for(std::chrono::milliseconds(kUserPauseMs));
  panel.click(kSeekUpX, kSeekUpY);
  board.proc->wait_out("-> Frecuencia=1043\\r\\n\n", kReplyMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(kStrayMs));
  panel.escape();
  panel.proc().wait(kWaitMs);
  return board.as_demo_shows();
}

TEST(Documents, TheReadmesBoardLogIsARealRun) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  std::vector<std::string> block =
      fenced_block(README, "### The receiver's firmware on an emulated board", 1);
  ASSERT_FALSE(block.empty()) << "no log in the README's section on the emulated board";
  std::string got;
  for (int attempt = 1; attempt <= kAttempts; attempt++) {
    BoardRun board;
    ASSERT_TRUE(board.ok()) << board.proc->err();
    got = demo_run(board);
    EXPECT_EQ(board.proc->err(), "") << "the firmware must not fault";
    if (!panel_came_late(got)) break;
    std::cout << "run " << attempt << ": the panel opened the line late (a busy machine)\n";
  }
  EXPECT_EQ(got, joined(block)) << "the block for the README, as this run gives it:\n" << got;
}

// The protocol's commands, which the README's session types; its other
// lines come from the board.
bool typed(const std::string &line) {
  for (const char *command : {"RADIO1=", "buscar+", "buscar-", "volume+", "volume-"})
    if (line == command) return true;
  return line.rfind("ncanal=", 0) == 0;
}

// What the terminal shows after picocom's banner, lines ended by LF.
std::string conversation(const std::string &screen) {
  const std::string ready = "Terminal ready\r\n";
  size_t at = screen.find(ready);
  std::string out = at == std::string::npos ? screen : screen.substr(at + ready.size());
  for (size_t cr; (cr = out.find("\r\n")) != std::string::npos;)
    out.erase(cr, 1);
  return out;
}

// Reads the terminal until its conversation holds `text` at its start.
bool shows(Pty &terminal, std::string &screen, const std::string &text, int timeout_ms) {
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  while (conversation(screen).rfind(text, 0) != 0 && E2eClock::now() < deadline)
    screen += terminal.read(50, 200);
  return conversation(screen).rfind(text, 0) == 0;
}

TEST(Documents, TheFirmwareReadmesTerminalSessionIsARealOne) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::string(PICOCOM_BIN).empty()) GTEST_SKIP() << "picocom is not installed";
  const std::string section = "## Checking it with a terminal program";
  std::vector<std::string> command = fenced_block(FIRMWARE_README, section, 1);
  std::vector<std::string> session = fenced_block(FIRMWARE_README, section, 2);
  ASSERT_EQ(command.size(), 1u);
  ASSERT_FALSE(session.empty());
  std::vector<std::string> argv;
  std::istringstream words(command[0]);
  for (std::string w; words >> w;)
    argv.push_back(w);
  ASSERT_EQ(argv.front(), "picocom");
  argv.front() = PICOCOM_BIN;
  const std::string port = argv.back();

  BoardRun board;
  ASSERT_TRUE(board.ok()) << board.proc->err();
  Pty terminal;
  ASSERT_TRUE(terminal.ok() && terminal.raw());
  Proc picocom(
      on_terminal(in_private_dev(argv, {dev_bind(port, board.slave)}), terminal.slave_path()));
  ASSERT_TRUE(picocom.started()) << picocom.error();

  // Each typed line once the terminal shows everything before it.
  std::string screen, before;
  for (const std::string &line : session) {
    if (typed(line)) {
      ASSERT_TRUE(shows(terminal, screen, before, kReplyMs)) << "the README has:\n"
                                                             << before << "the terminal shows:\n"
                                                             << conversation(screen);
      ASSERT_TRUE(terminal.write(line + "\r"));
    }
    before += line + "\n";
  }
  shows(terminal, screen, before, kReplyMs);
  screen += terminal.read(kStrayMs, kStrayMs + 500);
  EXPECT_EQ(conversation(screen), before) << board.proc->out();
  ASSERT_TRUE(terminal.write("\x01\x18")); // Ctrl-A Ctrl-X
  EXPECT_EQ(picocom.wait(kWaitMs).code, 0) << picocom.err();
  EXPECT_EQ(board.proc->err(), "");
}

} // namespace
