// Uploads to the emulated board with Debian's avrdude and exactly the
// commands of the firmware's README, pointed at the board's line: through
// optiboot at 115200 and the old bootloader at 57600 the upload and
// avrdude's own verify pass, and the new firmware starts and answers (with
// the three harmless TIOCMGET lines the READMEs mention); a wrong speed, and
// a board a running panel holds, fail with avrdude's own words (and the
// READMEs' 20 TIOCMGET lines, two an attempt) and leave the firmware that
// was there (the board's probe firmware).
#include "line.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBoardStartMs = 10000;
constexpr int kAvrdudeMs = 100000; // ten attempts to get in sync, when it cannot
// Longest a bootloader keeps the firmware waiting after a reset (optiboot
// 1.5 s, the old one 1.4 s).
constexpr int kBootloaderMs = 2000;
constexpr int kAnswerMs = 5000;

struct UploadCase {
  const char *name;
  const char *bootloader;
  const char *speed; // the README's -b
  bool panel_holds;  // a panel holds the line (DTR already active) while avrdude runs
  bool uploads;
  const char *words; // what avrdude says
  int ioctl_lines;   // its TIOCMGET complaints, harmless on a pseudo-terminal
};

void PrintTo(const UploadCase &c, std::ostream *os) {
  *os << c.name;
}

const UploadCase kCases[] = {
    {"optiboot_115200", "optiboot", "115200", false, true, "bytes of flash verified", 3},
    {"old_57600", "old", "57600", false, true, "bytes of flash verified", 3},
    // A wrong speed: ten attempts, and the last words the README quotes.
    {"optiboot_57600", "optiboot", "57600", false, false, "attempt 10 of 10: not in sync", 20},
    {"old_115200", "old", "115200", false, false, "attempt 10 of 10: not in sync", 20},
    {"optiboot_held_by_a_panel", "optiboot", "115200", true, false, "programmer is not responding",
     20},
};
constexpr const char *kIoctlLine =
    "avrdude OS error: ioctl(\"TIOCMGET\"): Inappropriate ioctl for device\n";

int occurrences(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    n++;
  return n;
}

class Avrdude : public testing::TestWithParam<UploadCase> {
protected:
  void SetUp() override {
    if (std::string(AVRDUDE_BIN).empty()) GTEST_SKIP() << "avrdude is not installed";
  }
};

// Opens the line as the panel does (HUPCL clear) once the bootloader is done.
std::unique_ptr<SlaveLine> panel_line(const std::string &slave) {
  auto line = std::make_unique<SlaveLine>(slave);
  line->hang_up_on_close(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBootloaderMs));
  return line;
}

TEST_P(Avrdude, UploadsAsTheReadmeSays) {
  const UploadCase &c = GetParam();
  Proc::Options b;
  b.argv = {QUELTA_BOARD_BIN, "--bootloader", c.bootloader, PROBE_ELF};
  Proc board(b);
  std::string slave = board.first_line(kBoardStartMs).value_or("");
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << board.err();
  std::unique_ptr<SlaveLine> panel;
  if (c.panel_holds) panel = panel_line(slave);

  TempDir dir;
  std::filesystem::copy_file(QUELTA_FIRMWARE_HEX, dir.file("quelta-receiver.hex"));
  Proc::Options o;
  o.argv = {AVRDUDE_BIN,
            "-c",
            "arduino",
            "-p",
            "m328p",
            "-P",
            slave,
            "-b",
            c.speed,
            "-U",
            "flash:w:quelta-receiver.hex:i"};
  o.before_exec = [&dir] { return chdir(dir.path().c_str()) == 0 ? "" : "no working directory"; };
  Proc avrdude(o);
  ExitStatus s = avrdude.wait(kAvrdudeMs);
  const std::string said = avrdude.out() + avrdude.err();
  EXPECT_EQ(s.code == 0, c.uploads) << said;
  EXPECT_NE(said.find(c.words), std::string::npos) << said;
  if (!c.uploads && !c.panel_holds) {
    std::string gave_up =
        "avrdude error: unable to open programmer arduino on port " + slave + "\n";
    EXPECT_NE(said.find(gave_up), std::string::npos) << said;
  }
  EXPECT_EQ(occurrences(said, kIoctlLine), c.ioctl_lines) << said;

  // What runs now: the new firmware answers the identification, the probe
  // its echo command (after a line end for what avrdude left in its buffer).
  // The line is opened anew: avrdude leaves its own speed on it.
  panel.reset();
  panel = panel_line(slave);
  ASSERT_TRUE(panel->send(c.uploads ? "RADIO1=\n" : "\ne\n"));
  std::string answer = c.uploads ? "OK\r\n" : "e\r\n";
  EXPECT_NE(panel->read_until(answer, kAnswerMs).find(answer), std::string::npos) << board.out();
  EXPECT_EQ(board.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Readme, Avrdude, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The documents give the counts the cases above take from a real avrdude,
// for an upload that goes through and for one that never gets in sync.
TEST(AvrdudeDocuments, SayHowOftenTheIoctlLineComes) {
  for (const char *path : {README, FIRMWARE_README, MANUAL_PAGE}) {
    SCOPED_TRACE(path);
    std::ifstream in(path);
    ASSERT_TRUE(in) << "cannot read it";
    std::string text, word; // its words, one blank apart, wherever its lines break
    while (in >> word)
      text += word + " ";
    EXPECT_NE(text.find("three times in an upload that goes through"), std::string::npos);
    EXPECT_NE(text.find("20 times (twice an attempt)"), std::string::npos);
  }
  EXPECT_EQ(kCases[0].ioctl_lines, 3);
  EXPECT_EQ(kCases[2].ioctl_lines, 20);
}

} // namespace
