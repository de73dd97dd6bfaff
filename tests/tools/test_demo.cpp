// The demo's path end to end: quelta on an X server, finding the simulated
// FM radio at /dev/ttyUSB0 of a private /dev, and a click on ">>" that
// reaches the radio and comes back as a new frequency on the screen.

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/keysym.h>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWidth = 430, kHeight = 146;
constexpr int kWaitMs = 10000;
constexpr int kSearchMs = 20000;
// The frequency field, its frame included, and the middle of ">>".
constexpr int kFieldX = 8, kFieldY = 6, kFieldW = 86, kFieldH = 25;
constexpr int kSeekUpX = 144, kSeekUpY = 84;

TEST(Demo, SeekUpChangesTheFrequencyShown) {
  if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
  ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start";
  DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  Display *d = display.get();
  if (!has_xtest(d)) GTEST_SKIP() << "the X server has no XTest extension";

  TempDir dir;
  Proc::Options ro;
  ro.argv = {RADIOSIM_BIN, "--fm", "--log", dir.file("log")};
  Proc radio(ro);
  std::string slave = radio.first_line(kWaitMs).value_or("");
  ASSERT_FALSE(slave.empty()) << radio.err();

  Proc panel(in_private_dev_at({QUELTA_BIN}, {dev_bind("/dev/ttyUSB0", slave)}, dir.path()));
  ASSERT_TRUE(panel.started()) << panel.error();
  Window w = find_window(d, kWidth, kHeight, kWaitMs);
  ASSERT_NE(w, None) << panel.out();
  ASSERT_TRUE(wait_painted(d, w, kWaitMs));
  ASSERT_TRUE(panel.wait_out("RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n", kSearchMs))
      << panel.out();
  // The radio reports its tuning a second after the search, long after the
  // panel's own repaint; 103.5 MHz is what the panel shows already.
  ASSERT_TRUE(radio.wait_out("-> Frecuencia=1035\n", kWaitMs)) << radio.out();
  std::vector<unsigned long> before = read_window(d, w, kFieldX, kFieldY, kFieldW, kFieldH);

  pointer_to(d, w, kSeekUpX, kSeekUpY);
  button(d, 1, true);
  button(d, 1, false);
  ASSERT_TRUE(radio.wait_out("<- buscar+\n-> Canal=188\n-> Frecuencia=1058\n", kWaitMs))
      << radio.out();
  EXPECT_NE(read_window_unlike(d, w, kFieldX, kFieldY, kFieldW, kFieldH, before, kWaitMs), before)
      << "the frequency field did not change";
  EXPECT_EQ(read_file(dir.file("log")), "\n\nRADIO1=\nbuscar+\n");

  pointer_to(d, w, kWidth / 2, kHeight / 2); // the focus follows the pointer
  ASSERT_TRUE(tap_key(d, XK_Escape));
  EXPECT_EQ(panel.wait(kWaitMs).code, 0) << panel.out();
}

} // namespace
