// The window, its framebuffer, keyboard and pointer input, and the clock.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "internal.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstring>
#include <sys/time.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The library's 430 x 146 window on an Xvfb of the given depth, closed
// afterwards; standard output of the opening is kept in `banner`.
class WindowTest : public DepthWindow {
protected:
  // Takes the server's events for the window until it is quiet, handing
  // key and pointer events to the library as the application's loop does.
  void pump() {
    XSync(Midisplay, False);
    while (XPending(Midisplay)) {
      static XEvent e;
      XNextEvent(Midisplay, &e);
      Mievent = &e;
      switch (e.type) {
      case KeyPress: do_KeyPress(); break;
      case KeyRelease: do_KeyRelease(); break;
      case ButtonPress: mouse(4); break;
      case ButtonRelease: mouse(5); break;
      case MotionNotify: mouse(3); break;
      default: break;
      }
    }
  }

  // Window origin on the root window.
  void origin(int &x, int &y) {
    Window child;
    XTranslateCoordinates(Midisplay, Miventana, DefaultRootWindow(Midisplay), 0, 0, &x, &y,
                          &child);
  }

  void move_pointer(int x, int y) {
    int ox, oy;
    origin(ox, oy);
    XTestFakeMotionEvent(Midisplay, Mipantalla, ox + x, oy + y, 0);
    pump();
  }

  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(Midisplay, b, down, 0);
    pump();
  }

  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(Midisplay, code, down, 0);
    pump();
  }
};

INSTANTIATE_TEST_SUITE_P(Depths, WindowTest, ::testing::Values(8, 16, 24),
                         [](const auto &info) { return "depth" + std::to_string(info.param); });

TEST_P(WindowTest, OpensFixedSizeWindowAndFramebuffer) {
  const int depth = GetParam();
  EXPECT_EQ(banner, "Libreria MURO \ndepth=" + std::to_string(depth) + " 430x146\n");
  const int bytes = depth == 8 ? 1 : depth == 16 ? 2 : 4;
  EXPECT_EQ(Midepth, depth);
  EXPECT_EQ(nbscreen, bytes);
  EXPECT_EQ(tamaBuffer, bytes * 430 * 146); // 62780, 125560, 251120
  EXPECT_EQ(pvx, pixmapBuffer);
  EXPECT_EQ(offscreenBuffer->width, 430);
  EXPECT_EQ(offscreenBuffer->height, 146);

  XWindowAttributes a;
  XGetWindowAttributes(Midisplay, Miventana, &a);
  EXPECT_EQ(a.width, 430);
  EXPECT_EQ(a.height, 146);
  EXPECT_EQ(a.border_width, 10);
  EXPECT_EQ(a.x, 16);
  EXPECT_EQ(a.y, 16);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_EQ(a.your_event_mask, 0x1FBFF7FL);
  EXPECT_EQ(Mimask & 0x80AUL, 0x80AUL);

  XSizeHints hints;
  long supplied;
  ASSERT_TRUE(XGetWMNormalHints(Midisplay, Miventana, &hints, &supplied));
  EXPECT_EQ(hints.flags, PMinSize | PMaxSize | PBaseSize);
  for (auto [w, h] : {std::pair{hints.min_width, hints.min_height},
                      {hints.max_width, hints.max_height},
                      {hints.base_width, hints.base_height}}) {
    EXPECT_EQ(w, 430);
    EXPECT_EQ(h, 146);
  }

  char *name = nullptr;
  XFetchName(Midisplay, Miventana, &name);
  EXPECT_STREQ(name ? name : "", "");
  if (name) XFree(name);

  EXPECT_EQ(FONTXX, 6);
  EXPECT_EQ(FONTYY, 8);
  EXPECT_EQ(FONTX, 1);
  EXPECT_EQ(FONTY, 1);
}

// Values the server keeps unchanged for a pixel of each depth.
unsigned long pattern(int i, int depth) {
  unsigned long v = static_cast<unsigned long>(i) * 2654435761u;
  return v & (depth == 8 ? 0xFF : depth == 16 ? 0xFFFF : 0xFFFFFF);
}

void fill_pattern(int depth) {
  for (int i = 0; i < Wancho * Walto; i++) {
    unsigned long v = pattern(i, depth);
    if (nbscreen == 1) pvx[i] = static_cast<unsigned char>(v);
    if (nbscreen == 2) reinterpret_cast<unsigned short *>(pvx)[i] = static_cast<unsigned short>(v);
    if (nbscreen == 4) reinterpret_cast<unsigned int *>(pvx)[i] = static_cast<unsigned int>(v);
  }
}

void expect_window_shows_pattern(int depth) {
  redraw();
  XSync(Midisplay, False);
  auto got = read_window(Midisplay, Miventana, 0, 0, Wancho, Walto);
  ASSERT_EQ(got.size(), static_cast<size_t>(Wancho) * Walto);
  int wrong = 0, first = -1;
  for (int i = 0; i < Wancho * Walto; i++)
    if (got[i] != pattern(i, depth) && wrong++ == 0) first = i;
  EXPECT_EQ(wrong, 0) << "first wrong pixel at (" << first % Wancho << ", " << first / Wancho
                      << ")";
}

TEST_P(WindowTest, RedrawCopiesTheFramebufferExactly) {
  fill_pattern(GetParam());
  expect_window_shows_pattern(GetParam());
}

TEST_P(WindowTest, OddWidthWindowShowsTheFramebufferExactly) {
  mode(2);
  testing::internal::CaptureStdout();
  init(431, 21);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(tamaBuffer, nbscreen * 431 * 21);
  fill_pattern(GetParam());
  expect_window_shows_pattern(GetParam());
}

TEST_P(WindowTest, ModeSizes) {
  struct Case {
    int n, w, h;
  } cases[] = {{13, 320, 200}, {7, 320, 200}, {10, 640, 480}, {-1, 430, 146}};
  for (auto c : cases) {
    mode(2);
    testing::internal::CaptureStdout();
    mode(c.n);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Wancho, c.w) << "mode(" << c.n << ")";
    EXPECT_EQ(Walto, c.h) << "mode(" << c.n << ")";
    EXPECT_EQ(tamaBuffer, nbscreen * c.w * c.h);
  }
}

TEST_P(WindowTest, ClosingTwiceOrWithNothingOpenDoesNothing) {
  mode(2);
  mode(3);
  redraw(); // nothing to copy to, nothing happens
  testing::internal::CaptureStdout();
  init(430, 146); // TearDown closes this one
  testing::internal::GetCapturedStdout();
  EXPECT_NE(Midisplay, nullptr);
}

TEST_P(WindowTest, SetfontKnownNamesAndFallback) {
  struct Case {
    const char *name;
    int xx, yy, fx, fy;
  } cases[] = {{"8x16", 8, 16, 1, 2}, {"9x15", 9, 15, 1, 2}, {"6x10", 6, 10, 1, 2},
               {"7x14", 7, 14, 1, 2}, {"10x20", 6, 8, 1, 1}, {"-", 6, 8, 1, 1}};
  for (auto c : cases) {
    setfont(c.name);
    XSync(Midisplay, False);
    EXPECT_EQ(FONTXX, c.xx) << c.name;
    EXPECT_EQ(FONTYY, c.yy) << c.name;
    EXPECT_EQ(FONTX, c.fx) << c.name;
    EXPECT_EQ(FONTY, c.fy) << c.name;
  }
}

TEST_P(WindowTest, KeysThroughTheServer) {
  move_pointer(20, 20); // the keyboard follows the pointer: no window manager
  const KeyCode a = XKeysymToKeycode(Midisplay, XK_a);
  const KeyCode shift = XKeysymToKeycode(Midisplay, XK_Shift_L);

  key(a, true);
  EXPECT_EQ(INKEY, 'a');
  EXPECT_EQ(INKEY2, a);
  EXPECT_EQ(inkey(), 'a');
  EXPECT_EQ(inkey(), 0);
  EXPECT_EQ(inkey2(), a);
  EXPECT_EQ(inkey2(), 0);

  key(a, true);
  key(a, false); // a release discards the unread press
  EXPECT_EQ(INKEY, 0);
  EXPECT_EQ(INKEY2, 0);
  EXPECT_EQ(NINKEY, 'a');
  EXPECT_EQ(NINKEY2, a);

  key(shift, true);
  EXPECT_EQ(INKEY, 0);
  EXPECT_EQ(INKEY2, shift);
  key(shift, false);
}

TEST_P(WindowTest, KeyWithByteAbove127ReadsNegative) {
  move_pointer(20, 20);
  int min, max;
  XDisplayKeycodes(Midisplay, &min, &max);
  KeyCode spare = 0;
  for (int k = max; k >= min && !spare; k--)
    if (XkbKeycodeToKeysym(Midisplay, k, 0, 0) == NoSymbol) spare = k;
  ASSERT_NE(spare, 0) << "no unmapped keycode to give a Latin-1 letter";
  KeySym eacute = XK_eacute;
  XChangeKeyboardMapping(Midisplay, spare, 1, &eacute, 1);
  XSync(Midisplay, False);
  pump(); // the mapping notice
  key(spare, true);
  key(spare, false);
  key(spare, true);
  EXPECT_EQ(static_cast<unsigned char>(INKEY), 0xE9);
  EXPECT_LT(inkey(), 0);
  key(spare, false);
}

TEST_P(WindowTest, PointerButtonsAndChangeFlag) {
  move_pointer(30, 40);
  EXPECT_EQ(XMOUSE, 30);
  EXPECT_EQ(YMOUSE, 40);
  EXPECT_EQ(CMOUSE, 1);

  struct Case {
    unsigned button;
    int kmouse;
  } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 5}};
  for (auto c : cases) {
    button(c.button, true);
    EXPECT_EQ(KMOUSE, c.kmouse) << "button " << c.button;
    EXPECT_EQ(CMOUSE, 1) << "button " << c.button;
    EXPECT_EQ(XMOUSE, 30); // a press keeps the last motion's position
    button(c.button, false);
    EXPECT_EQ(KMOUSE, 0);
    EXPECT_EQ(CMOUSE, 1);
  }
}

TEST_P(WindowTest, MotionToTheSamePlaceLeavesNoChange) {
  // The server sends no motion for a move to where the pointer is, so
  // the second event is sent by hand.
  move_pointer(50, 60);
  XEvent e{};
  e.xmotion.type = MotionNotify;
  e.xmotion.window = Miventana;
  e.xmotion.x = 50;
  e.xmotion.y = 60;
  XSendEvent(Midisplay, Miventana, False, PointerMotionMask, &e);
  pump();
  EXPECT_EQ(XMOUSE, 50);
  EXPECT_EQ(CMOUSE, 0);

  mouse(7); // an unknown code changes nothing
  EXPECT_EQ(CMOUSE, 0);
  XMOUSE = 51; // but a caller's change since the last call still shows
  mouse(7);
  EXPECT_EQ(CMOUSE, 1);
}

// Errors that reach the handler in place before the window opened.
int passed_on = 0;
int count_error(Display *, XErrorEvent *) {
  passed_on++;
  return 0;
}

// Another client destroys the window: every kind of request the library
// makes on it fails, and the program goes on. An error on anything else
// still goes to the handler that was there before (Xlib's ends the program).
TEST_P(WindowTest, ErrorsOnItsDestroyedWindowDoNotEndIt) {
  mode(2);
  passed_on = 0;
  XSetErrorHandler(count_error);
  testing::internal::CaptureStdout();
  mode(-1);
  testing::internal::GetCapturedStdout();
  XFreePixmap(Midisplay, Miventana + 1); // no such pixmap: an error of another kind
  XSync(Midisplay, False);
  ASSERT_EQ(passed_on, 1);

  Display *other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, Miventana);
  XCloseDisplay(other);
  memset(pvx, 0x5a, tamaBuffer);
  redraw();
  redrawarea(0, 0, 10, 10);
  SETBUFFER = 0; // straight onto the window
  line(0, 0, 20, 20);
  bar(5, 5, 30, 30);
  printc(0, 0, "gone");
  XEvent resized{};
  resized.xconfigure.type = ConfigureNotify;
  resized.xconfigure.window = Miventana;
  resized.xconfigure.width = resized.xconfigure.height = 1;
  keep_size(resized);
  XSync(Midisplay, False);
  EXPECT_EQ(passed_on, 1);
}

TEST(Clock, CtimeFollowsTheSystemClock) {
  auto centis = [] {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int>(tv.tv_sec % 4096) * 100 + static_cast<int>(tv.tv_usec / 10000);
  };
  int before = centis();
  int t = Ctime();
  int after = centis();
  EXPECT_GE(t, 0);
  EXPECT_LE(t, 409599);
  EXPECT_LE(clock_elapsed(before, t), clock_elapsed(before, after));
}

TEST(Clock, ElapsedAcrossTheWrap) {
  struct Case {
    int from, to, elapsed;
  } cases[] = {{0, 0, 0},           {100, 525, 425},   {409599, 0, 1},
               {409500, 40, 140},   {409599, 409599, 0}, {10, 9, 409599}};
  for (auto c : cases)
    EXPECT_EQ(clock_elapsed(c.from, c.to), c.elapsed) << c.from << " -> " << c.to;
}

TEST(Clock, WaitsThatReturnAtOnce) {
  for (int n : {0, -3, 126, 100000}) {
    auto t = Clock::now();
    waitx(n);
    EXPECT_LT(seconds_since(t), 0.5) << "waitx(" << n << ")";
  }
  auto t = Clock::now();
  waits(6);
  waitm(0);
  waitm(-5);
  EXPECT_LT(seconds_since(t), 0.5);
}

TEST(Clock, WaitsThatWait) {
  auto t = Clock::now();
  waitx(125);
  EXPECT_GE(seconds_since(t), 4.98); // 500 centiseconds, counted in whole ones
  t = Clock::now();
  waitm(1500000);
  EXPECT_GE(seconds_since(t), 1.5);
}

} // namespace
