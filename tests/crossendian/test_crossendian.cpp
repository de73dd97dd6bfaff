// The panel built for a machine of the other byte order (s390x, whose words
// are big-endian), run under user-mode emulation against this machine's X
// server: at depths 8, 16 and 24 its window shows, pixel for pixel, what
// the native build's shows at the same steps (the radio found, a button
// held down, a report, an exposure), it prints the same lines, and it ends
// on Escape with status 0.
//
// QUELTA_FOREIGN_BIN names the foreign build's quelta and QUELTA_EMULATOR
// the program that runs it (qemu-s390x-static); run.sh sets both.

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "e2e.h"
#include "picture.h"

#include <X11/keysym.h>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// Generous: under an emulator everything is slower.
constexpr int kStepMs = 20000;
constexpr int kSearchMs = 40000;
// A frame counts as settled when two readings this far apart agree.
constexpr int kSettleMs = 300;
constexpr int kVolUpX = 284 + 44, kVolUpY = 72 + 12;

std::string env_or_empty(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

using Frame = std::vector<unsigned long>;

// The window once it differs from `unlike` and has stopped changing.
Frame next_frame(Display *d, Window w, const Frame &unlike) {
  Frame now = read_window_unlike(d, w, 0, 0, kPanelWidth, kPanelHeight, unlike, kStepMs);
  auto deadline = E2eClock::now() + std::chrono::milliseconds(kStepMs);
  while (E2eClock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    Frame later = read_window(d, w, 0, 0, kPanelWidth, kPanelHeight);
    if (later == now) break;
    now = later;
  }
  return now;
}

// What one run of a panel showed and printed.
struct PanelRun {
  std::vector<Frame> frames; // one per step, in the order of kSteps
  std::string out;
  ExitStatus status;
};

constexpr const char *kSteps[] = {"radio found", "vol> held down", "after Canal=12",
                                  "after an exposure"};

// Runs argv in a private /dev with a simulated radio at /dev/ttyUSB0 on the
// process's Xvfb of that depth and takes a frame after each step.
void run_panel(std::vector<std::string> argv, int depth, PanelRun &run) {
  Xvfb &server = xvfb(depth);
  ASSERT_TRUE(server.ok()) << "Xvfb did not start";
  DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  Display *d = display.get();
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(radio.ok()) << "radiosim did not start";
  TempDir cwd; // no font file: the built-in font
  Proc panel(in_private_dev_at(argv, {dev_bind("/dev/ttyUSB0", radio.slave())}, cwd.path()));
  ASSERT_TRUE(panel.started()) << panel.error();
  const Window w = find_window(d, kPanelWidth, kPanelHeight, kStepMs);
  ASSERT_NE(w, None) << panel.out() << panel.err();
  ASSERT_TRUE(wait_painted(d, w, kStepMs));
  ASSERT_TRUE(panel.wait_out("YES-- /dev/ttyUSB0 \n", kSearchMs)) << panel.out() << panel.err();
  run.frames.push_back(next_frame(d, w, {}));

  pointer_to(d, w, kVolUpX, kVolUpY);
  button(d, 1, true);
  ASSERT_EQ(radio.wait_received(std::string(kIdentification) + "volume+\n"),
            std::string(kIdentification) + "volume+\n");
  run.frames.push_back(next_frame(d, w, run.frames.back()));
  button(d, 1, false);

  ASSERT_TRUE(radio.type("Canal=12\\r\\n"));
  run.frames.push_back(next_frame(d, w, run.frames.back()));

  XClearArea(d, w, 0, 0, 0, 0, True);
  XSync(d, False);
  const Frame blank(static_cast<size_t>(kPanelWidth) * kPanelHeight,
                    WhitePixel(d, DefaultScreen(d)));
  run.frames.push_back(next_frame(d, w, blank));

  pointer_to(d, w, kPanelWidth / 2, kPanelHeight / 2); // the focus follows the pointer
  ASSERT_TRUE(tap_key(d, XK_Escape));
  run.status = panel.wait(kStepMs);
  run.out = panel.out();
}

// Where two frames differ, or "": how many pixels, and around the first a
// picture with '#' where they differ.
std::string difference(const Frame &a, const Frame &b) {
  if (a.size() != b.size()) return "the frames are of different sizes";
  long wrong = 0;
  int first = -1;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i] && wrong++ == 0) first = static_cast<int>(i);
  if (wrong == 0) return "";
  std::ostringstream s;
  const int fx = first % kPanelWidth, fy = first / kPanelWidth;
  s << wrong << " of " << a.size() << " pixels differ, the first at (" << fx << ", " << fy << ")";
  const int x0 = std::max(fx - 8, 0), y0 = std::max(fy - 4, 0);
  const int w = std::min(40, kPanelWidth - x0), h = std::min(10, kPanelHeight - y0);
  s << picture(w, h, [&](int x, int y) {
    const size_t i = static_cast<size_t>(y0 + y) * kPanelWidth + x0 + x;
    return a[i] == b[i] ? '.' : '#';
  });
  return s.str();
}

class CrossEndian : public testing::TestWithParam<int> {
protected:
  void SetUp() override {
    if (env_or_empty("QUELTA_FOREIGN_BIN").empty() || env_or_empty("QUELTA_EMULATOR").empty())
      GTEST_SKIP() << "QUELTA_FOREIGN_BIN and QUELTA_EMULATOR name no foreign build (run.sh does)";
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(CrossEndian, ForeignBuildShowsWhatTheNativeOneShows) {
  PanelRun native, foreign;
  run_panel({QUELTA_BIN}, GetParam(), native);
  if (HasFatalFailure()) return;
  run_panel({env_or_empty("QUELTA_EMULATOR"), env_or_empty("QUELTA_FOREIGN_BIN")}, GetParam(),
            foreign);
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < std::size(kSteps); i++)
    EXPECT_EQ(difference(foreign.frames[i], native.frames[i]), "") << kSteps[i];
  EXPECT_EQ(foreign.out, native.out);
  EXPECT_EQ(native.status.code, 0);
  EXPECT_EQ(foreign.status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, CrossEndian, testing::Values(8, 16, 24),
                         [](const auto &info) { return "Depth" + std::to_string(info.param); });

} // namespace
