// The library's window on the process's Xvfb of a test's depth, for tests
// that draw: opened quietly (the banner kept off the test's output), with
// the base palette allocated and drawing going into the framebuffer.
#pragma once

#include <gtest/gtest.h> // before Xlib, whose macros break it

#include "xvfb.h"
#include "xxgrafi.h"

class DepthWindow : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    if (!xvfb(GetParam()).ok()) GTEST_SKIP() << "Xvfb could not be started";
    testing::internal::CaptureStdout();
    init(430, 146);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(Midepth, GetParam());
    paleta();
    SETBUFFER = 1;
  }
  void TearDown() override { mode(2); }
};
