// The framebuffer's pixel formats and the one pixel writer over them.
//
// A framebuffer element is 1, 2 or 4 bytes (nbscreen). Each writer is
// written once as a template over the element type T and instantiated for
// the three formats; by_format() picks the instance for the open screen,
// once per drawing call.
#pragma once

#include "xxgrafi.h"

namespace px {

// The library's working pointer over elements of type T: pv, pvs or pvi.
template <class T> T *&cursor();
template <> inline unsigned char *&cursor<unsigned char>() { return pv; }
template <> inline unsigned short *&cursor<unsigned short>() { return pvs; }
template <> inline unsigned int *&cursor<unsigned int>() { return pvi; }

// The end of the framebuffer as elements of type T: pv1, pvs1 or pvi1.
template <class T> T *&end_cursor();
template <> inline unsigned char *&end_cursor<unsigned char>() { return pv1; }
template <> inline unsigned short *&end_cursor<unsigned short>() { return pvs1; }
template <> inline unsigned int *&end_cursor<unsigned int>() { return pvi1; }

// The element value stored for palette index c: the index itself at one
// byte per pixel, the mapped pixel value (cut to the element) otherwise.
template <class T> inline T value(int c) {
  if constexpr (sizeof(T) == 1)
    return static_cast<T>(c);
  else
    return static_cast<T>(I2COLOR[c & 0xFF]);
}

// The framebuffer base as elements of type T.
template <class T> inline T *base() { return reinterpret_cast<T *>(pvx); }

// Number of elements in the framebuffer.
inline long count() { return static_cast<long>(Wancho) * Walto; }

// Address of element (x, y); the caller has bounded x and y.
template <class T> inline T *at(int x, int y) {
  return base<T>() + static_cast<long>(y) * Wancho + x;
}

// Run f.template operator()<T>() with T the open screen's element type.
template <class F> inline void by_format(F &&f) {
  switch (nbscreen) {
  case 1:
    f.template operator()<unsigned char>();
    break;
  case 2:
    f.template operator()<unsigned short>();
    break;
  default:
    f.template operator()<unsigned int>();
    break;
  }
}

} // namespace px
