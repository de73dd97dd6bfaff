// Points, lines, outlines, bars and clearing, in the framebuffer and on
// the window.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "elements.h"
#include "picture.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both the bounds and the row stride of every index worked out here, so they must match the window
// that gets opened. The case tables carry them as literals too: 429 and 145 are the last column
// and row, 430 and 146 the first ones outside.
constexpr int kW = 430, kH = 146;
constexpr int kInk = 7;   // red: differs from the background at every depth
constexpr int kPaper = 0; // what each case starts from

// A top left corner and a size, unlike the two corners that rect and ring take. It bounds only the
// picture printed on failure; the counts run over all 430 x 146 pixels.
struct Region {
  int x, y, w, h;
};
using Points = std::set<std::pair<int, int>>;

// A case: the call, a region to show, the points it must set (and no other).
struct Case {
  const char *call;
  // A plain function pointer, so the lambdas in the tables cannot capture anything and hold their
  // coordinates as literals.
  void (*draw)();
  Region region;
  Points points;
};

// Both corners are included: rect(0, 0, 9, 0) holds ten points. With x2 < x1 or y2 < y1 the loops
// do not run and the set is empty, which ring relies on.
Points rect(int x1, int y1, int x2, int y2) {
  Points p;
  for (int y = y1; y <= y2; y++)
    for (int x = x1; x <= x2; x++)
      p.insert({x, y});
  return p;
}

// The full rectangle less its interior: ring(5, 5, 10, 10) is 36 - 16 = 20 points. At a width or
// height of 1 or 2 the interior is empty and nothing is erased. Corners must come in ascending
// order.
Points ring(int x1, int y1, int x2, int y2) {
  Points p = rect(x1, y1, x2, y2);
  for (const auto &q : rect(x1 + 1, y1 + 1, x2 - 1, y2 - 1))
    p.erase(q);
  return p;
}

// The points of p that lie on the 430 x 146 framebuffer.
Points on_framebuffer(const Points &p) {
  // Filtering the finished ring differs from clamping its corners: ring(-3, 5, 4, 9) has 22 points
  // and keeps 13, with nothing in column 0 between rows 5 and 9. A clamped outline would have a
  // left side there.
  Points on;
  for (const auto &q : p)
    if (q.first >= 0 && q.first < kW && q.second >= 0 && q.second < kH) on.insert(q);
  return on;
}

std::string expected_picture(const Region &r, const Points &p) {
  // x and y count from the region's corner, so it is added back before the lookup. Points outside
  // the region are silently not shown.
  return picture(r.w, r.h, [&](int x, int y) { return p.count({r.x + x, r.y + y}) ? '#' : '.'; });
}

// The 430 x 146 window on an Xvfb of the given depth, with the base
// palette allocated and drawing going into the framebuffer.
class Draw : public DepthWindow {
protected:
  bool deep() const { return GetParam() != 8; }
  // The pixel the server draws palette index c with.
  unsigned long pixel(int c) const { return deep() ? static_cast<unsigned long>(ICOLOR[c]) : c; }

  // XGetGCValues answers from Xlib's own copy of the GC, so no XSync is needed before it.
  static unsigned long gc_foreground() {
    XGCValues v{};
    XGetGCValues(Midisplay, Migc, GCForeground, &v);
    return v.foreground;
  }

  // ink is a framebuffer element, as value_of gives it; screen_picture takes a server pixel, as
  // pixel() gives it.
  std::string framebuffer_picture(const Region &r, unsigned long ink) const {
    return region_picture(r.x, r.y, r.w, r.h,
                          [&](unsigned long e) { return e == ink ? '#' : '.'; });
  }

  static long framebuffer_count(unsigned long v) {
    long n = 0;
    for (long i = 0; i < static_cast<long>(kW) * kH; i++)
      n += element(i) == v;
    return n;
  }

  static std::vector<unsigned long> screen() {
    // Sends the queued requests and waits until the server has handled them, so the picture read
    // next includes them. False keeps pending events in the queue.
    XSync(Midisplay, False);
    return read_window(Midisplay, Miventana, 0, 0, kW, kH);
  }

  // Indexes s without a check, so the size must be asserted first.
  static std::string screen_picture(const std::vector<unsigned long> &s, const Region &r,
                                    unsigned long ink) {
    return picture(r.w, r.h,
                   [&](int x, int y) { return s[(r.y + y) * kW + r.x + x] == ink ? '#' : '.'; });
  }

  // An empty vector counts 0, so a failed read cannot pass a comparison with the full kW * kH.
  static long screen_count(const std::vector<unsigned long> &s, unsigned long v) {
    long n = 0;
    for (unsigned long p : s)
      n += p == v;
    return n;
  }

  // Paints the window's background in pixel p without the library.
  static void paint_window(unsigned long p) {
    // Setting the background changes no pixel by itself; XClearWindow then fills the window with
    // it.
    XSetWindowBackground(Midisplay, Miventana, p);
    XClearWindow(Midisplay, Miventana);
  }
};

INSTANTIATE_TEST_SUITE_P(Depths, Draw, ::testing::Values(8, 16, 24),
                         [](const auto &info) { return "depth" + std::to_string(info.param); });

// One point for each step along the longer axis, the other coordinate rounded down: here y = x /
// 2, so x = 3 gives 1. The same set serves both directions, so swapping a line's ends must not
// move a point.
const Points kSlopeDown = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
const Points kSlopeUp = {{4, 0}, {3, 0}, {2, 1}, {1, 1}, {0, 2}};
// Rounding is down, not towards zero: at y = 0 the line is at x = -3 + 5 * 13 / 25 = -0.4, which
// becomes -1 and is off the framebuffer. That is why the first point is (0, 1) and not (0, 0).
const Points kAcrossCorner = {{0, 1},  {0, 2},  {1, 3},  {1, 4},  {2, 5},  {2, 6},  {3, 7},
                              {3, 8},  {4, 9},  {4, 10}, {5, 11}, {5, 12}, {6, 13}, {6, 14},
                              {7, 15}, {7, 16}, {8, 17}, {8, 18}, {9, 19}, {10, 20}};

// Outside the edges the primitives differ: plot, line and box drop what lies beyond, while bar
// pulls its corners to the nearest edge. So bar(500, 10, 600, 20) still paints column 429, and
// bar(-20, -20, -5, -5) paints (0, 0).
const Case kFramebufferCases[] = {
    {"plot(429, 145)", [] { plot(429, 145); }, {424, 140, 6, 6}, {{429, 145}}},
    {"plot just off each edge",
     [] {
       // Without a bounds check, element 0 * 430 + 430 would be (0, 1), which the region shows.
       // Likewise (0, 146) would be element 62780, one past the last.
       plot(430, 0);
       plot(0, 146);
       plot(-1, 0);
       plot(0, -1);
     },
     {0, 0, 4, 3},
     {}},
    {"line(0, 0, 4, 2)", [] { line(0, 0, 4, 2); }, {0, 0, 6, 4}, kSlopeDown},
    {"line(4, 2, 0, 0)", [] { line(4, 2, 0, 0); }, {0, 0, 6, 4}, kSlopeDown},
    {"line(0, 2, 4, 0)", [] { line(0, 2, 4, 0); }, {0, 0, 6, 4}, kSlopeUp},
    {"line(4, 0, 0, 2)", [] { line(4, 0, 0, 2); }, {0, 0, 6, 4}, kSlopeUp},
    {"line(0, 0, 2, 4)",
     [] { line(0, 0, 2, 4); },
     {0, 0, 4, 6},
     {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
    {"line(0, 0, 7, 3)",
     [] { line(0, 0, 7, 3); },
     {0, 0, 9, 5},
     {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 3}}},
    {"line(0, 0, 10, 1)",
     [] { line(0, 0, 10, 1); },
     {0, 0, 12, 3},
     [] {
       // y = x / 10 rounded down stays 0 up to x = 9 and reaches 1 only at the end point.
       Points p = rect(0, 0, 9, 0);
       p.insert({10, 1});
       return p;
     }()},
    {"line(0, 0, 3, 3)", [] { line(0, 0, 3, 3); }, {0, 0, 5, 5}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    {"line(3, 0, 0, 3)", [] { line(3, 0, 0, 3); }, {0, 0, 5, 5}, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
    {"line(5, 5, 5, 5)", [] { line(5, 5, 5, 5); }, {3, 3, 5, 5}, {{5, 5}}},
    {"line(7, -10, 7, 500)", [] { line(7, -10, 7, 500); }, {5, 0, 5, kH}, rect(7, 0, 7, 145)},
    {"line(5, -2, 5, -10)", [] { line(5, -2, 5, -10); }, {3, 0, 5, 3}, {}},
    {"line(3, 140, 3, 146)", [] { line(3, 140, 3, 146); }, {1, 138, 5, 8}, rect(3, 140, 3, 145)},
    {"line(430, 0, 430, 10): a column right of the edge",
     [] { line(430, 0, 430, 10); },
     {0, 0, 3, 13},
     {}},
    {"line(1000, 3, 425, 3)", [] { line(1000, 3, 425, 3); }, {420, 1, 10, 5}, rect(425, 3, 429, 3)},
    {"line(-50, 3, 4, 3)", [] { line(-50, 3, 4, 3); }, {0, 1, 7, 5}, rect(0, 3, 4, 3)},
    {"line(0, 146, 5, 146): the row below the edge",
     [] { line(0, 146, 5, 146); },
     {0, 0, 7, 2},
     {}},
    {"line(10, 20, -3, -5)", [] { line(10, 20, -3, -5); }, {0, 0, 12, 22}, kAcrossCorner},
    {"line(-3, -5, 10, 20)", [] { line(-3, -5, 10, 20); }, {0, 0, 12, 22}, kAcrossCorner},
    {"line(425, 140, 435, 150): off the corner",
     [] { line(425, 140, 435, 150); },
     {422, 137, 8, 9},
     {{425, 140}, {426, 141}, {427, 142}, {428, 143}, {429, 144}}},
    {"box(0, 0, 429, 145)", [] { box(0, 0, 429, 145); }, {0, 0, kW, kH}, ring(0, 0, 429, 145)},
    {"box(5, 5, 10, 10)", [] { box(5, 5, 10, 10); }, {3, 3, 10, 10}, ring(5, 5, 10, 10)},
    {"box(10, 10, 5, 5)", [] { box(10, 10, 5, 5); }, {3, 3, 10, 10}, ring(5, 5, 10, 10)},
    // An outline across an edge keeps what each of its sides keeps.
    {"box(-3, 5, 4, 9): across the left edge",
     [] { box(-3, 5, 4, 9); },
     {0, 3, 7, 9},
     on_framebuffer(ring(-3, 5, 4, 9))},
    {"box(425, 5, 432, 9): across the right edge",
     [] { box(425, 5, 432, 9); },
     {422, 3, 8, 9},
     on_framebuffer(ring(425, 5, 432, 9))},
    {"box(5, -3, 9, 4): across the top",
     [] { box(5, -3, 9, 4); },
     {3, 0, 9, 7},
     on_framebuffer(ring(5, -3, 9, 4))},
    {"box(5, 142, 9, 150): across the bottom",
     [] { box(5, 142, 9, 150); },
     {3, 140, 9, 6},
     on_framebuffer(ring(5, 142, 9, 150))},
    {"box(3, 3, 3, 3): one point", [] { box(3, 3, 3, 3); }, {0, 0, 6, 6}, {{3, 3}}},
    {"box(2, 7, 9, 7): one row", [] { box(2, 7, 9, 7); }, {0, 5, 12, 5}, rect(2, 7, 9, 7)},
    {"box(-5, -5, -1, -1): wholly outside", [] { box(-5, -5, -1, -1); }, {0, 0, 4, 4}, {}},
    {"bar(10, 20, 5, 15)", [] { bar(10, 20, 5, 15); }, {3, 13, 10, 10}, rect(5, 15, 10, 20)},
    {"bar(400, 100, 1000, 1000)",
     [] { bar(400, 100, 1000, 1000); },
     {396, 96, 34, 50},
     rect(400, 100, 429, 145)},
    {"bar(-20, -20, -5, -5)", [] { bar(-20, -20, -5, -5); }, {0, 0, 4, 4}, {{0, 0}}},
    {"bar(500, 10, 600, 20): right of the edge",
     [] { bar(500, 10, 600, 20); },
     {425, 8, 5, 15},
     rect(429, 10, 429, 20)},
    {"bar(20, -30, 25, -10): above the edge",
     [] { bar(20, -30, 25, -10); },
     {18, 0, 10, 3},
     rect(20, 0, 25, 0)},
    {"bar(2000, 2000, 1000, 1000): beyond the corner",
     [] { bar(2000, 2000, 1000, 1000); },
     {426, 142, 4, 4},
     {{429, 145}}},
    // Far outside the framebuffer: no overflow, nothing outside.
    {"line(INT_MIN, 3, INT_MAX, 3)",
     [] { line(INT_MIN, 3, INT_MAX, 3); },
     {0, 0, kW, 5},
     rect(0, 3, 429, 3)},
    {"line(INT_MIN, INT_MIN, INT_MAX, INT_MAX)",
     [] { line(INT_MIN, INT_MIN, INT_MAX, INT_MAX); },
     {0, 0, 6, 6},
     {}},
    {"line(INT_MAX, -5, INT_MIN, 5)", [] { line(INT_MAX, -5, INT_MIN, 5); }, {0, 0, 6, 8}, {}},
    {"bar(INT_MIN, INT_MIN, INT_MIN, INT_MAX)",
     [] { bar(INT_MIN, INT_MIN, INT_MIN, INT_MAX); },
     {0, 0, 3, kH},
     rect(0, 0, 0, 145)},
    {"box(INT_MIN, 2, INT_MAX, 4)",
     [] { box(INT_MIN, 2, INT_MAX, 4); },
     {0, 0, kW, 7},
     [] {
       // Both upright sides lie far outside, so only the top and bottom rows remain and row 3
       // keeps the background.
       Points p = rect(0, 2, 429, 2);
       p.merge(rect(0, 4, 429, 4));
       return p;
     }()},
};

TEST_P(Draw, FramebufferCasesSetExactlyTheirPoints) {
  for (const Case &c : kFramebufferCases) {
    SCOPED_TRACE(c.call);
    clear(kPaper);
    INK = kInk;
    c.draw();
    EXPECT_EQ(framebuffer_picture(c.region, value_of(kInk)), expected_picture(c.region, c.points));
    // Together with the picture this makes the match exact: a stray point anywhere else raises the
    // count, and a case with no points demands 0.
    EXPECT_EQ(framebuffer_count(value_of(kInk)), static_cast<long>(c.points.size()))
        << "points set outside the region shown";
  }
}

TEST_P(Draw, DrawnElementIsTheStoredValue) {
  for (int c : {1, 5, 9, 15}) {
    INK = c;
    plot(20, 30);
    EXPECT_EQ(element(20, 30), deep() ? static_cast<unsigned long>(I2COLOR[c]) : c) << c;
  }
}

// An index past the palette is taken by its low byte, in the framebuffer
// and in the GC alike.
TEST_P(Draw, InkPastThePaletteTakesItsLowByte) {
  INK = 256 + 5;
  plot(20, 30);
  // plot leaves the GC alone, so the bar is what carries the ink to it. 261 has the low byte 5.
  bar(0, 0, 1, 1);
  EXPECT_EQ(element(20, 30), value_of(5));
  EXPECT_EQ(gc_foreground(), pixel(5));
}

TEST_P(Draw, ClearFramebufferSetsEveryElement) {
  INK = 4;
  PAPER = 9;
  // Fills everything with 4 first, so an element that clear skips would show. 4 and 9 also differ
  // from 6, so clearing in the ink or the paper would be noticed.
  bar(0, 0, kW - 1, kH - 1);
  clear(6);
  EXPECT_EQ(framebuffer_count(value_of(6)), static_cast<long>(kW) * kH);
  EXPECT_EQ(INK, 4);
  EXPECT_EQ(PAPER, 9);
}

// Into the framebuffer only box and bar reach the GC, through setcolor.
TEST_P(Draw, FramebufferDrawingChangesGcOnlyInBoxAndBar) {
  INK = 6;
  plot(1, 1);
  line(0, 0, 5, 9);
  clear(3);
  // The foreground is still the starting one; 6 or 3 here would mean that plot, line or clear had
  // sent its colour.
  EXPECT_EQ(gc_foreground(), pixel(0));
  bar(1, 1, 2, 2);
  EXPECT_EQ(gc_foreground(), pixel(6));
  // A new ink is needed: setcolor sends nothing when ink and paper are unchanged, so a box in 6
  // would prove nothing.
  INK = 7;
  box(1, 1, 4, 4);
  EXPECT_EQ(gc_foreground(), pixel(7));
}

// On the window bar leaves out its right column and bottom row: corners 5, 15 and 10, 20 give 5 x
// 5 points, not the framebuffer's 6 x 6. box and line still include both ends.
const Case kWindowCases[] = {
    {"plot(3, 4)", [] { plot(3, 4); }, {0, 0, 8, 8}, {{3, 4}}},
    {"line(2, 5, 8, 5)", [] { line(2, 5, 8, 5); }, {0, 3, 11, 5}, rect(2, 5, 8, 5)},
    {"line(4, 7, 4, 1)", [] { line(4, 7, 4, 1); }, {2, 0, 5, 10}, rect(4, 1, 4, 7)},
    {"box(8, 6, 2, 2)", [] { box(8, 6, 2, 2); }, {0, 0, 11, 9}, ring(2, 2, 8, 6)},
    {"bar(10, 20, 5, 15): one column and row short",
     [] { bar(10, 20, 5, 15); },
     {3, 13, 10, 10},
     rect(5, 15, 9, 19)},
    {"bar(5, 5, 5, 9): no width", [] { bar(5, 5, 5, 9); }, {3, 3, 5, 9}, {}},
};

TEST_P(Draw, WindowCasesDrawWhatTheServerShows) {
  SETBUFFER = 0;
  for (const Case &c : kWindowCases) {
    SCOPED_TRACE(c.call);
    // Painted directly, since the library's clear may skip setting a background it believes is
    // already there.
    paint_window(pixel(kPaper));
    INK = kInk;
    c.draw();
    const std::vector<unsigned long> s = screen();
    ASSERT_EQ(s.size(), static_cast<size_t>(kW * kH));
    EXPECT_EQ(screen_picture(s, c.region, pixel(kInk)), expected_picture(c.region, c.points));
    EXPECT_EQ(screen_count(s, pixel(kInk)), static_cast<long>(c.points.size()));
  }
}

// Painting the background behind the library's back shows whether a clear
// set it again: the window is then cleared to the painted colour.
TEST_P(Draw, WindowClearSetsBackgroundOnlyOnChange) {
  SETBUFFER = 0;
  // Two different colours, so that the clear in 3 is a change whatever colour was remembered
  // before.
  clear(2);
  clear(3);
  EXPECT_EQ(screen_count(screen(), pixel(3)), static_cast<long>(kW) * kH);

  // The pixels stay 3 until the next clear, so a window full of 5 proves both that the clear ran
  // and that it left the background alone.
  XSetWindowBackground(Midisplay, Miventana, pixel(5));
  clear(3);
  EXPECT_EQ(screen_count(screen(), pixel(5)), static_cast<long>(kW) * kH)
      << "the repeated clear set the background again, or did not clear";
}

TEST_P(Draw, FramebufferClearLeavesWindowCache) {
  SETBUFFER = 0;
  clear(2);
  SETBUFFER = 1;
  // Were this colour remembered for the window, the later clear(2) would count as a change and set
  // background 2 again, and the window would not show 5.
  clear(3);
  SETBUFFER = 0;
  XSetWindowBackground(Midisplay, Miventana, pixel(5));
  clear(2);
  EXPECT_EQ(screen_count(screen(), pixel(5)), static_cast<long>(kW) * kH);
}

TEST_P(Draw, FirstWindowClearIn100KeepsTheWhiteBackground) {
  const unsigned long white = WhitePixel(Midisplay, Mipantalla);
  // If 100 looked white, the result would be the same whether or not the background was set.
  ASSERT_NE(pixel(100), white);
  SETBUFFER = 0;
  XSetForeground(Midisplay, Migc, BlackPixel(Midisplay, Mipantalla));
  // Black everywhere first, so that any white found afterwards comes from the clear.
  XFillRectangle(Midisplay, Miventana, Migc, 0, 0, kW, kH);
  clear(100);
  EXPECT_EQ(screen_count(screen(), white), static_cast<long>(kW) * kH);
}

// clear on small in-memory framebuffers: with an odd number of pixels the
// two-pixel stores leave one over, and nothing outside may be written.
TEST(ClearInMemory, SetsEveryElementAndNothingOutside) {
  struct Size {
    int w, h;
  };
  // Differs from every byte clear stores here (0x06, 0x78, 0x56, 0x34, 0x12), so a write into the
  // margins shows.
  constexpr unsigned char kGuard = 0xA5;
  constexpr int kMargin = 16;
  // The restore at the end goes by position, so the order here and there must agree.
  const int saved[] = {nbscreen, Midepth, Wancho, Walto, tamaBuffer, SETBUFFER};
  unsigned char *saved_pvx = pvx;
  const int saved_color = I2COLOR[6];
  I2COLOR[6] = 0x12345678; // a 2-byte element keeps 0x5678

  for (int bytes : {1, 2, 4}) {
    // 5x3, 1x1, 3x1 and 431x147 have odd pixel counts (431 * 147 = 63357); 4x2 is the even one.
    // 1x1 is the leftover pixel alone, without a pair before it.
    for (Size s : {Size{5, 3}, Size{1, 1}, Size{3, 1}, Size{4, 2}, Size{431, 147}}) {
      SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(s.w) + "x" +
                   std::to_string(s.h));
      nbscreen = bytes;
      Midepth = bytes == 1 ? 8 : bytes == 2 ? 16 : 24;
      Wancho = s.w;
      Walto = s.h;
      tamaBuffer = bytes * s.w * s.h;
      SETBUFFER = 1;
      std::vector<unsigned char> mem(tamaBuffer + 2 * kMargin, kGuard);
      // Points into a vector that dies with this iteration, so pvx must be set again before
      // anything else draws.
      pvx = mem.data() + kMargin;
      clear(6);
      const unsigned long want = bytes == 1 ? 6 : bytes == 2 ? 0x5678 : 0x12345678;
      long wrong = 0;
      for (long i = 0; i < static_cast<long>(s.w) * s.h; i++)
        wrong += element(i) != want;
      EXPECT_EQ(wrong, 0);
      for (int i = 0; i < kMargin; i++) {
        EXPECT_EQ(mem[i], kGuard) << "byte " << i - kMargin;
        EXPECT_EQ(mem[kMargin + tamaBuffer + i], kGuard) << "byte " << tamaBuffer + i;
      }
    }
  }
  // Reached even after a failed check, because the loop uses EXPECT only; an ASSERT there would
  // return early and leave these globals changed for later tests.
  nbscreen = saved[0], Midepth = saved[1], Wancho = saved[2], Walto = saved[3];
  tamaBuffer = saved[4], SETBUFFER = saved[5];
  pvx = saved_pvx;
  I2COLOR[6] = saved_color;
}

} // namespace
