// The library's window for tests that draw, opened quietly (the banner kept
// off the test's output) as a new process would open it, on the Xvfb that
// DISPLAY names; and DepthWindow, a fixture that opens it on the process's
// Xvfb of each depth, with the base palette allocated and drawing going
// into the framebuffer.
//
// The library keeps some state for the whole process: setcolor's cache of
// the GC's colours, clear's of the window's background, mouse's of the last
// pointer event, the glyph table, VARI. A test binary run whole opens many
// windows in one process, so each window starts with that state put back
// as a new process has it, and no case decides the outcome of a later one.
#pragma once

#include <gtest/gtest.h> // before Xlib, whose macros break it

#include "xvfb.h"
#include "xxgrafi.h"

#include <cstring>
#include <string>

namespace fresh_state {

constexpr unsigned char kFirstWindowClear = 100; // what clear's cache starts at

// Before the window opens: the state that needs no display.
inline void before_opening() {
  memset(tabla, 0, sizeof tabla);
  memset(VARI, 0, sizeof VARI);
  SETBUFFER = INK = PAPER = 0;
  INKEY = NINKEY = 0;
  INKEY2 = NINKEY2 = 0;
  // mouse() compares with what its previous call saw: a call with a code
  // it ignores leaves that at the variables' own, all 0.
  XMOUSE = YMOUSE = KMOUSE = 0;
  XEvent none{};
  Mievent = &none;
  mouse(0);
  Mievent = nullptr;
  CMOUSE = 0;
}

// Once it is open: the caches of what was sent to the server.
inline void after_opening() {
  // setcolor's cache ends at INK 0 and PAPER 0 after a real change, and the
  // GC gets back the colours Xlib made it with.
  INK = PAPER = 1;
  setcolor();
  INK = PAPER = 0;
  setcolor();
  XSetForeground(Midisplay, Migc, BlackPixel(Midisplay, Mipantalla));
  XSetBackground(Midisplay, Migc, WhitePixel(Midisplay, Mipantalla));
  // clear's cache ends at its first value, the window's background at the
  // white it was made with.
  clear(kFirstWindowClear);
  XSetWindowBackground(Midisplay, Miventana, WhitePixel(Midisplay, Mipantalla));
  XClearWindow(Midisplay, Miventana);
  XSync(Midisplay, False);
}

} // namespace fresh_state

// Opens the library's w x h window on the server DISPLAY names, as a new
// process would; returns what the library printed.
inline std::string open_window(int w = 430, int h = 146) {
  fresh_state::before_opening();
  testing::internal::CaptureStdout();
  init(w, h);
  const std::string banner = testing::internal::GetCapturedStdout();
  fresh_state::after_opening();
  return banner;
}

class DepthWindow : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    if (!xvfb(GetParam()).ok()) GTEST_SKIP() << "Xvfb could not be started";
    reopen(430, 146);
  }
  void TearDown() override { mode(2); }

  // The window of w x h in place of the one open.
  void reopen(int w, int h) {
    mode(2);
    banner = open_window(w, h);
    ASSERT_EQ(Midepth, GetParam());
    paleta();
    SETBUFFER = 1;
  }

  std::string banner; // what opening the window printed
};
