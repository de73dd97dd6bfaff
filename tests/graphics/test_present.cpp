// The copy to the window: after any drawing and redraw the window holds
// the framebuffer exactly, through shared memory and through the
// connection, at every depth, on servers that offer no shared memory, and
// on one whose pixels are 24 bits wide.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "elements.h"
#include "picture.h"
#include "present.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <random>
#include <sstream>
#include <string>

namespace {

// A server to copy to and the way the copy must go there.
struct Route {
  const char *name;
  Reach reach;
  CopyPath path;
  bool shared; // whether the framebuffer must end up in shared memory
};
const Route kRoutes[] = {
    {"Shared", Reach::Local, CopyPath::Shared, true},
    {"SharedForLargeAreas", Reach::Local, CopyPath::Best, true},
    {"Plain", Reach::Local, CopyPath::Plain, false},
    {"ServerWithoutShm", Reach::WithoutShm, CopyPath::Best, false},
    {"OverTcp", Reach::OverTcp, CopyPath::Best, false},
    {"PackedPixels", Reach::PackedPixels, CopyPath::Best, false}, // at depth 24 only
};

struct Case {
  int depth;
  Route route;
};
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.route.name << " at depth " << c.depth;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Route &r : kRoutes)
    for (int depth : {8, 16, 24})
      if (r.reach != Reach::PackedPixels || depth == 24) all.push_back({depth, r});
  return all;
}

// The framebuffer element at pixel i, as the server's pixel value: at
// 4 bytes, the top one (which drawing by hand may set) is no part of it.
unsigned long pixel_of(int i) {
  return nbscreen == 4 ? element(i) & 0xFFFFFF : element(i);
}

class Present : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    const Case &c = GetParam();
    Xvfb &server = xvfb(c.depth, c.route.reach);
    if (!server.ok()) GTEST_SKIP() << "Xvfb could not be started";
    // The window is read where the server has it, past any relay.
    reader = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(reader);
    setenv("DISPLAY", server.client_display().c_str(), 1);
    copy_path = c.route.path;
    testing::internal::CaptureStderr();
    open_window();
    paleta();
    XSync(Midisplay, False);
    opening_errors = testing::internal::GetCapturedStderr();
    SETBUFFER = 1;
  }
  void TearDown() override {
    if (Midisplay) mode(2);
    if (reader) XCloseDisplay(reader);
    copy_path = CopyPath::Best;
  }

  // Where the window differs from the framebuffer, or "".
  std::string window_differs() {
    XSync(Midisplay, False);
    auto got = read_window(reader, Miventana, 0, 0, Wancho, Walto);
    if (got.size() != static_cast<size_t>(Wancho) * Walto) return "the window could not be read";
    long wrong = 0;
    int first = -1;
    for (int i = 0; i < Wancho * Walto; i++)
      if (got[i] != pixel_of(i) && wrong++ == 0) first = i;
    if (wrong == 0) return "";
    std::ostringstream s;
    const int fx = first % Wancho, fy = first / Wancho;
    s << wrong << " pixels differ, the first at (" << fx << ", " << fy << ")";
    // Around it: '.' where window and framebuffer agree, '#' where not.
    const int x0 = std::max(fx - 8, 0), y0 = std::max(fy - 4, 0);
    const int w = std::min(32, Wancho - x0), h = std::min(8, Walto - y0);
    s << picture(w, h, [&](int x, int y) {
      const int i = (y0 + y) * Wancho + x0 + x;
      return got[i] == pixel_of(i) ? '.' : '#';
    });
    return s.str();
  }

  std::string opening_errors;
  Display *reader = nullptr; // the test's own connection to the server
};

// One drawing step chosen by the generator: colours, scales, primitives,
// text, clears, pixels written by hand, and redraws between them.
void random_step(std::mt19937 &rng, int step) {
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto x = [&] { return any(-20, Wancho + 20); };
  auto y = [&] { return any(-20, Walto + 20); };
  INK = any(0, 15);
  PAPER = any(0, 15);
  switch (any(0, 9)) {
  case 0: plot(x(), y()); break;
  case 1: line(x(), y(), x(), y()); break;
  case 2: box(x(), y(), x(), y()); break;
  case 3: {
    const int x1 = x(), y1 = y();
    bar(x1, y1, x1 + any(0, 60), y1 + any(0, 30));
    break;
  }
  case 4:
    FONTX = any(1, 3);
    FONTY = any(1, 3);
    printc(x(), y(), ("step " + std::to_string(step)).c_str());
    break;
  case 5:
    if (any(0, 9) == 0) clear(static_cast<unsigned char>(any(0, 15)));
    break;
  case 6: pvx[any(0, tamaBuffer - 1)] ^= static_cast<unsigned char>(any(1, 255)); break;
  default: break; // the redraw below comes more often than drawing
  }
}

TEST_P(Present, WindowEqualsTheFramebufferAfterEveryRedraw) {
  EXPECT_EQ(present_shared(), GetParam().route.shared);
  EXPECT_EQ(opening_errors, "");
  clear(6);
  redraw();
  ASSERT_EQ(window_differs(), "") << "after the first redraw";
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    for (int step = 0; step < 300; step++) {
      random_step(rng, step);
      if (std::uniform_int_distribution<int>(0, 2)(rng) != 0) continue;
      redraw();
      ASSERT_EQ(window_differs(), "") << "seed " << seed << ", step " << step;
    }
  }
}

TEST_P(Present, ExposureRestoresWhatItExposes) {
  clear(4);
  INK = 5;
  bar(20, 20, 200, 100);
  redraw();
  // Damage the window behind the program's back, then announce it.
  struct Area {
    int x, y, w, h;
  } areas[] = {{0, 0, 430, 146}, {10, 15, 100, 40}, {400, 120, 60, 60}, {-5, -5, 20, 20}};
  for (Area a : areas) {
    XClearArea(Midisplay, Miventana, a.x, a.y, a.w, a.h, False);
    redrawarea(a.x, a.y, a.w, a.h);
    EXPECT_EQ(window_differs(), "") << a.x << ", " << a.y << " " << a.w << " x " << a.h;
  }
  // What was drawn since the last redraw shows where the exposure is, and
  // the next redraw still sends the rest.
  bar(0, 0, 429, 145);
  redrawarea(0, 0, 100, 50);
  redraw();
  EXPECT_EQ(window_differs(), "");
}

// The window cleared to its background behind the program's back shows,
// after a redraw, which pixels that redraw sent: the changed ones only.
TEST_P(Present, RedrawSendsOnlyTheChangedRectangle) {
  clear(4);
  redraw();
  XClearArea(Midisplay, Miventana, 0, 0, 0, 0, False);
  INK = 5;
  bar(100, 50, 109, 59);
  plot(120, 62); // joins the band: within a few rows, and widens it
  redraw();
  XSync(Midisplay, False);
  auto got = read_window(reader, Miventana, 96, 46, 30, 20);
  ASSERT_EQ(got.size(), 30u * 20);
  const unsigned long white = WhitePixel(Midisplay, Mipantalla);
  const std::string expected = picture(30, 20, [](int x, int y) {
    const int wx = 96 + x, wy = 46 + y;
    return wx >= 100 && wx <= 120 && wy >= 50 && wy <= 62 ? '#' : '.';
  });
  EXPECT_EQ(picture(30, 20, [&](int x, int y) { return got[y * 30 + x] == white ? '.' : '#'; }),
            expected);
}

TEST_P(Present, DrawingOnTheWindowIsReplacedByTheNextRedraw) {
  clear(1);
  redraw();
  SETBUFFER = 0;
  INK = 0;
  bar(10, 10, 300, 100);
  printc(20, 120, "on the window");
  SETBUFFER = 1;
  redraw(); // nothing changed in the framebuffer, yet the window must match it
  EXPECT_EQ(window_differs(), "");
}

INSTANTIATE_TEST_SUITE_P(Routes, Present, testing::ValuesIn(cases()), [](const auto &info) {
  return std::string(info.param.route.name) + "Depth" + std::to_string(info.param.depth);
});

} // namespace
