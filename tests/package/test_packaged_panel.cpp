// The Debian package's own programs, unpacked with dpkg -x into a private
// root (never installed): its panel, in a private /dev, finds its simulated
// radio, or its emulated board running its firmware, at /dev/ttyUSB0,
// shows the radio's report, and ends on Escape.
//
// QUELTA_DEB names the package. QUELTA_EMULATOR, when set, is the program
// that runs the package's binaries (qemu-aarch64-static for an arm64
// package on another machine).

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/keysym.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWidth = 430, kHeight = 146;
// Generous: under an emulator everything is slower.
constexpr int kWaitMs = 20000;
constexpr int kSearchMs = 40000;
constexpr int kUnpackMs = 60000;
// After the state report, time for the panel to show it (it reads the line
// every 0.11 s) before the field is taken as it stands.
constexpr int kSettleMs = 500;
// The frequency field, its frame included, and the middle of ">>".
constexpr int kFieldX = 8, kFieldY = 6, kFieldW = 86, kFieldH = 25;
constexpr int kSeekUpX = 144, kSeekUpY = 84;

std::string env_or_empty(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// argv for one of the package's programs, through the emulator if any.
std::vector<std::string> packaged(const TempDir &root, const std::string &program,
                                  std::vector<std::string> args = {}) {
  std::vector<std::string> argv;
  if (std::string emulator = env_or_empty("QUELTA_EMULATOR"); !emulator.empty())
    argv.push_back(emulator);
  argv.push_back(root.file("usr/bin/") + program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Unpacks the package into root; "" on success, else what went wrong.
std::string unpack(const std::string &deb, const TempDir &root) {
  Proc::Options o;
  o.argv = {"dpkg", "-x", deb, root.path()};
  Proc p(o);
  ExitStatus s = p.wait(kUnpackMs);
  return s.code == 0 ? "" : "dpkg -x " + deb + ": " + p.err();
}

// What a radio of the package says on its line once it has answered the
// identification with its state, and once it has answered a seek up.
struct RadioTalk {
  const char *state;
  const char *seek;
};

// The package's panel in a private /dev with the radio's line at
// /dev/ttyUSB0: it finds the radio, shows the report of a seek up, and
// ends on Escape with its closing line.
void panel_drives(const TempDir &root, Proc &radio, const RadioTalk &talk) {
  if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
  ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start";
  DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  Display *d = display.get();
  if (!has_xtest(d)) GTEST_SKIP() << "the X server has no XTest extension";

  std::string slave = radio.first_line(kWaitMs).value_or("");
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << slave << radio.err();
  TempDir cwd;
  Proc panel(
      in_private_dev_at(packaged(root, "quelta"), {dev_bind("/dev/ttyUSB0", slave)}, cwd.path()));
  ASSERT_TRUE(panel.started()) << panel.error();
  Window w = find_window(d, kWidth, kHeight, kWaitMs);
  ASSERT_NE(w, None) << panel.out() << panel.err();
  ASSERT_TRUE(wait_painted(d, w, kWaitMs));
  ASSERT_TRUE(panel.wait_out("RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n", kSearchMs))
      << panel.out() << panel.err() << radio.out();
  // The state report that follows the search may show what the panel shows
  // already; a seek's report changes the field.
  ASSERT_TRUE(radio.wait_out(talk.state, kWaitMs)) << radio.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  std::vector<unsigned long> before = read_window(d, w, kFieldX, kFieldY, kFieldW, kFieldH);
  pointer_to(d, w, kSeekUpX, kSeekUpY);
  button(d, 1, true);
  button(d, 1, false);
  ASSERT_TRUE(radio.wait_out(talk.seek, kWaitMs)) << radio.out();
  EXPECT_NE(read_window_unlike(d, w, kFieldX, kFieldY, kFieldW, kFieldH, before, kWaitMs), before)
      << "the frequency field did not change";

  pointer_to(d, w, kWidth / 2, kHeight / 2); // the focus follows the pointer
  ASSERT_TRUE(tap_key(d, XK_Escape));
  ExitStatus s = panel.wait(kWaitMs);
  EXPECT_EQ(s.code, 0) << panel.out() << panel.err();
  EXPECT_NE(panel.out().find("Fin de programa Quelta\n"), std::string::npos) << panel.out();
}

// The package unpacked once for all its tests.
class Package : public testing::Test {
protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    std::string deb = env_or_empty("QUELTA_DEB");
    unpacked_ = deb.empty() ? "QUELTA_DEB names no package" : unpack(deb, *root_);
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(unpacked_, ""); }
  static const TempDir &root() { return *root_; }

private:
  static inline TempDir *root_ = nullptr;
  static inline std::string unpacked_;
};

TEST_F(Package, PanelDrivesItsSimulatedRadio) {
  Proc::Options o;
  o.argv = packaged(root(), "quelta-radiosim", {"--fm"});
  Proc radio(o);
  panel_drives(root(), radio,
               {"-> Frecuencia=1035\n", "<- buscar+\n-> Canal=188\n-> Frecuencia=1058\n"});
}

// The emulated board with the package's firmware, which it finds beside
// itself: the receiver as a user would build it (an Uno whose reset on open
// is cut: today's firmware starts too late after optiboot for the search).
TEST_F(Package, PanelDrivesTheEmulatedBoardOnItsInstalledFirmware) {
  Proc::Options o;
  o.argv = packaged(root(), "quelta-board");
  o.argv.push_back("--no-auto-reset");
  Proc board(o);
  panel_drives(root(), board, {"-> Frecuencia=", "<- buscar+\\n\n"});
}

} // namespace
