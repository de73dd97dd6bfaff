// Small ASCII pictures of a region, for tests that compare pixels.
//
// picture(w, h, f) draws a w x h region row by row, one character per
// pixel as f(x, y) gives it, rows separated by newlines. Compare it with
// an expected picture in EXPECT_EQ: on failure gtest prints both.
#pragma once

#include <string>

template <class F> std::string picture(int w, int h, F f) {
  std::string s;
  for (int y = 0; y < h; y++) {
    s += '\n';
    for (int x = 0; x < w; x++) s += f(x, y);
  }
  return s + '\n';
}
