// The framebuffer as the graphics tests read it: its elements whatever
// their size, the element a palette index is stored as, and the picture of
// a region.
#pragma once

#include "picture.h"
#include "pixels.h"

#include <string>

// Element `index` of the framebuffer, as stored.
inline unsigned long element(long index) {
  unsigned long v = 0;
  px::by_format([&]<class T>() { v = px::base<T>()[index]; });
  return v;
}

// The element of pixel (x, y).
inline unsigned long element(int x, int y) {
  return element(static_cast<long>(y) * Wancho + x);
}

// The element that palette index c is stored as.
inline unsigned long value_of(int c) {
  unsigned long v = 0;
  px::by_format([&]<class T>() { v = px::value<T>(c); });
  return v;
}

// The w x h region from (x, y), one character a pixel as shade(element)
// gives it (see picture.h).
template <class F> std::string region_picture(int x, int y, int w, int h, F shade) {
  return picture(w, h, [&](int i, int j) { return shade(element(x + i, y + j)); });
}
