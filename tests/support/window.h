// The library's window for tests that draw, opened quietly (the banner kept
// off the test's output) as a new process would open it, on the Xvfb that
// DISPLAY names; and DepthWindow, a fixture that opens it on the process's
// Xvfb of each depth, with the base palette allocated and drawing going
// into the framebuffer.
//
// A test binary run whole opens many windows in one process, so each window
// starts with the library's state as a new process has it, and no case
// decides the outcome of a later one. The library puts its own caches back
// as a window opens (graphics/internal.h names them); what is put back here
// is the state its callers set: the glyph table, VARI, the drawing state
// and the input state.
#pragma once

#include <gtest/gtest.h> // before Xlib, whose macros break it

#include "xvfb.h"
#include "xxgrafi.h"

#include <cstring>
#include <string>

namespace fresh_state {

// Before the window opens.
inline void before_opening() {
  memset(tabla, 0, sizeof tabla);
  memset(VARI, 0, sizeof VARI);
  SETBUFFER = INK = PAPER = 0;
  INKEY = NINKEY = 0;
  INKEY2 = NINKEY2 = 0;
  XMOUSE = YMOUSE = KMOUSE = 0;
  Mievent = nullptr;
  CMOUSE = 0;
}

} // namespace fresh_state

// Opens the library's w x h window on the server DISPLAY names, as a new
// process would; returns what the library printed.
inline std::string open_window(int w = 430, int h = 146) {
  fresh_state::before_opening();
  testing::internal::CaptureStdout();
  init(w, h);
  return testing::internal::GetCapturedStdout();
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
