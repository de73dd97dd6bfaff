// The installed tree, as `cmake --install` lays it out under a prefix: the
// programs, the manual pages and the desktop entry; and the installed demo
// run as a user would run it.

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "line.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/keysym.h>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kInstallMs = 60000;
constexpr int kWaitMs = 10000;
constexpr int kSearchMs = 20000;
constexpr int kWidth = 430, kHeight = 146;
constexpr int kSeekUpX = 144, kSeekUpY = 84;            // the middle of ">>"
const std::string kStartReport = "Frecuencia=1035\r\n"; // the firmware's, on a fresh EEPROM

constexpr const char *kPrograms[] = {
    "quelta",       "quelta-classic", "quelta-radiosim", "quelta-demo",
#ifdef QUELTA_BOARD_BUILT
    "quelta-board",
#endif
};
constexpr const char *kPageAliases[] = {"quelta-classic", "quelta-demo", "quelta-radiosim",
                                        "quelta-board"};

// Installs the build under a fresh prefix; "" on success, else what went wrong.
std::string install(const TempDir &prefix) {
  Proc::Options o;
  o.argv = {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path()};
  Proc p(o);
  ExitStatus s = p.wait(kInstallMs);
  return s.code == 0 ? "" : p.out() + p.err();
}

// text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool executable_file(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_keys(const std::string &text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    size_t eq = line.find('=');
    if (in_group && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(Install, LaysOutProgramsManualPagesAndDesktopEntry) {
  TempDir prefix;
  ASSERT_EQ(install(prefix), "");

  for (const char *p : kPrograms)
    EXPECT_TRUE(executable_file(prefix.file("bin/") + p)) << p;

  // The page names the protocol guide's and the firmware's folders under
  // this prefix.
  std::string page = read_file(prefix.file("share/man/man1/quelta.1"));
  EXPECT_EQ(page, replaced(replaced(read_file(SOURCE_DIR "/docs/quelta.1"), "/usr/share/doc/quelta",
                                    prefix.file("share/doc/quelta")),
                           "/usr/share/quelta/firmware", prefix.file("share/quelta/firmware")));
  EXPECT_EQ(page.rfind(".TH QUELTA 1 ", 0), 0u) << "not a manual page";
  for (const char *alias : kPageAliases)
    EXPECT_EQ(read_file(prefix.file("share/man/man1/") + alias + ".1"), ".so man1/quelta.1\n")
        << alias;

  std::string entry = read_file(prefix.file("share/applications/quelta.desktop"));
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  auto keys = desktop_keys(entry);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_FALSE(keys["Name"].empty());
  EXPECT_EQ(keys["Exec"], "quelta") << "a program that the install puts in bin";
  EXPECT_NE(keys["Categories"].find("HamRadio;"), std::string::npos) << keys["Categories"];
  EXPECT_EQ(keys["Categories"].back(), ';') << "a list ends with a semicolon";

  // The documents link to each other where they are installed.
  EXPECT_EQ(read_file(prefix.file("share/doc/quelta/protocol.md")),
            replaced(read_file(SOURCE_DIR "/docs/protocol.md"), "](../firmware/",
                     "](../../quelta/firmware/"));

#ifdef FIRMWARE_HEX
  // The receiver's firmware, ready for avrdude, with its instructions.
  std::string hex = read_file(prefix.file("share/quelta/firmware/quelta-receiver.hex"));
  EXPECT_EQ(hex, read_file(FIRMWARE_HEX));
  EXPECT_EQ(hex.rfind(":", 0), 0u) << "not Intel HEX";
  EXPECT_EQ(
      read_file(prefix.file("share/quelta/firmware/README.md")),
      replaced(read_file(SOURCE_DIR "/firmware/README.md"), "](../docs/", "](../../doc/quelta/"));
#else
  printf("SKIP: the firmware part: avr-gcc was not found, so it is not built\n");
#endif
}

TEST(Install, RadioRunsFromTheInstalledTree) {
  TempDir prefix;
  ASSERT_EQ(install(prefix), "");
  Proc::Options o;
  o.argv = {prefix.file("bin/quelta-radiosim"), "--fm"};
  Proc radio(o);
  EXPECT_EQ(radio.first_line(kWaitMs).value_or("").rfind("/dev/pts/", 0), 0u) << radio.err();
}

#ifdef QUELTA_BOARD_BUILT
// The installed board finds the installed firmware by itself, and it answers.
TEST(Install, BoardRunsTheInstalledFirmware) {
  TempDir prefix;
  ASSERT_EQ(install(prefix), "");
  Proc::Options o;
  o.argv = {prefix.file("bin/quelta-board"), "--no-auto-reset"};
  Proc board(o);
  std::string slave = board.first_line(kWaitMs).value_or("");
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << board.err();
  SlaveLine line(slave);
  // The open does not reset it: its start (OK at once, its state a second
  // later) may come in part before the line is at its speed, garbled and
  // with no line end. So the start is read off first (a line opened too
  // late hears none of it), and the answer taken only as an OK that starts
  // a line.
  line.read_line(kStartReport, kWaitMs);
  ASSERT_TRUE(line.send("RADIO1=\n"));
  EXPECT_TRUE(has_line(line.read_line("OK\r\n", kWaitMs), "OK\r\n")) << board.out() << board.err();
}

// The installed board takes its files from under its own prefix, never from
// the build: optiboot runs after the reset that opening the line makes, and
// leaves through the watchdog to the firmware; with the prefix's files gone,
// it says which is missing.
TEST(Install, BoardFindsItsFilesUnderItsPrefix) {
  TempDir prefix;
  ASSERT_EQ(install(prefix), "");
  const std::string firmware_dir = prefix.file("share/quelta/firmware/");
  if (access((firmware_dir + "optiboot_atmega328.hex").c_str(), R_OK) != 0)
    GTEST_SKIP() << "optiboot was not built (arduino-core-avr, gcc-avr)";
  auto board = [&](std::vector<std::string> args) {
    Proc::Options o;
    o.argv = {prefix.file("bin/quelta-board")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return std::make_unique<Proc>(o);
  };
  {
    auto p = board({"--bootloader", "optiboot"});
    std::string slave = p->first_line(kWaitMs).value_or("");
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << p->err();
    SlaveLine line(slave);
    EXPECT_TRUE(p->wait_out("\nreset: external (DTR)\n", kWaitMs)) << p->out() << p->err();
    EXPECT_TRUE(p->wait_out("\nreset: watchdog\n", kWaitMs)) << p->out() << p->err();
    EXPECT_EQ(p->err(), "");
  }
  struct Missing {
    const char *file;
    int code;
    const char *err;
  };
  const Missing missing[] = {
      {"optiboot_atmega328.hex", 1,
       "quelta-board: no optiboot bootloader was built or installed\n"},
      {"quelta-receiver.hex", 2,
       "quelta-board: no firmware given, and none was built or installed\n"},
  };
  for (const Missing &m : missing) {
    SCOPED_TRACE(m.file);
    ASSERT_EQ(unlink((firmware_dir + m.file).c_str()), 0);
    auto p = board({});
    ExitStatus s = p->wait(kWaitMs);
    EXPECT_EQ(s.code, m.code);
    EXPECT_EQ(p->err().rfind(m.err, 0), 0u) << p->err();
  }
}
#endif

// The installed demo as a user starts it, on a depth-24 Xvfb from an empty
// working directory: its window painted and the radio found.
class InstalledDemo : public testing::Test {
protected:
  void SetUp() override {
    if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
    ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start"; // and DISPLAY names it
    display = open_display();
    ASSERT_TRUE(display);
    d = display.get();
    if (!has_xtest(d)) GTEST_SKIP() << "the X server has no XTest extension";
    ASSERT_EQ(install(prefix), "");
  }

  void start(std::vector<std::string> args) {
    Proc::Options o;
    o.argv = {prefix.file("bin/quelta-demo")};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.before_exec = [dir = cwd.path()] { return chdir(dir.c_str()) == 0 ? "" : "chdir " + dir; };
    demo = std::make_unique<Proc>(o);
    ASSERT_TRUE(demo->started()) << demo->error();
    w = find_window(d, kWidth, kHeight, kWaitMs);
    ASSERT_NE(w, None) << demo->out() << demo->err();
    ASSERT_TRUE(wait_painted(d, w, kWaitMs));
    ASSERT_TRUE(demo->wait_out("RADIO1= found at /dev/ttyUSB0\n", kSearchMs)) << demo->out();
  }

  void click_seek_up() {
    pointer_to(d, w, kSeekUpX, kSeekUpY);
    button(d, 1, true);
    button(d, 1, false);
  }

  // Escape ends the demo, and all of it ends cleanly.
  void expect_ends_with_escape() {
    pointer_to(d, w, kWidth / 2, kHeight / 2); // the focus follows the pointer
    ASSERT_TRUE(tap_key(d, XK_Escape));
    ExitStatus s = demo->wait(kWaitMs);
    EXPECT_EQ(s.code, 0) << demo->out() << demo->err();
    EXPECT_EQ(demo->err(), "");
  }

  DisplayPtr display;
  Display *d = nullptr;
  TempDir prefix, cwd;
  std::unique_ptr<Proc> demo;
  Window w = None;
};

// The installed programs, the radio's traffic in the demo's output, a click
// that reaches the radio, Escape that ends it all.
TEST_F(InstalledDemo, ConnectsThePanelToTheSimulatedRadio) {
  ASSERT_NO_FATAL_FAILURE(start({}));
  ASSERT_TRUE(demo->wait_out("  radio -> Frecuencia=1035\n", kWaitMs)) << demo->out();
  click_seek_up();
  EXPECT_TRUE(demo->wait_out(
      "  radio <- buscar+\n  radio -> Canal=188\n  radio -> Frecuencia=1058\n", kWaitMs))
      << demo->out();
  expect_ends_with_escape();
  EXPECT_NE(demo->out().find("Fin de programa Quelta\n"), std::string::npos) << demo->out();
}

#ifdef QUELTA_BOARD_BUILT
// The same with --board: the installed firmware on the emulated board, its
// log in the demo's output, a seek that reaches the chip.
TEST_F(InstalledDemo, ConnectsThePanelToTheEmulatedBoard) {
  ASSERT_NO_FATAL_FAILURE(start({"--board", "--no-auto-reset"}));
  ASSERT_TRUE(demo->wait_out("  board -> Frecuencia=1035\\r\\n\n", kWaitMs)) << demo->out();
  click_seek_up();
  EXPECT_TRUE(demo->wait_out("  board chip: seek up: 104.3 MHz\n", kWaitMs)) << demo->out();
  EXPECT_TRUE(demo->wait_out("  board -> Frecuencia=1043\\r\\n\n", kWaitMs)) << demo->out();
  expect_ends_with_escape();
}
#endif

} // namespace
