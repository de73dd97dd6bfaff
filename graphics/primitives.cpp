// Points, lines, outlines, filled rectangles and clearing, into the
// framebuffer or straight onto the window.
#include "internal.h"
#include "pixels.h"
#include "present.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <utility>

unsigned char *pv;
unsigned short *pvs;
unsigned int *pvi;
unsigned char beyond_colour;
unsigned char window_clear_colour = kFirstWindowClear;

namespace {

bool to_window() {
  return SETBUFFER != 1;
}

bool inside(int x, int y) {
  return x >= 0 && x < Wancho && y >= 0 && y < Walto;
}

// Distance between two coordinates without signed overflow, cut to the
// 16 bits the line walk works in.
uint16_t span(int a, int b) {
  const unsigned d = a < b ? static_cast<unsigned>(b) - static_cast<unsigned>(a)
                           : static_cast<unsigned>(a) - static_cast<unsigned>(b);
  return static_cast<uint16_t>(d);
}

int clamp_to(int v, int size) {
  return std::clamp(v, 0, size - 1);
}

template <class T> void store_point(int x, int y) {
  T *&p = px::cursor<T>();
  p = px::at<T>(x, y);
  *p = px::value<T>(INK);
}

// Whether every byte of u is the same; memset then writes the same bytes.
template <class U> bool one_byte_pattern(U u) {
  unsigned char b[sizeof u];
  memcpy(b, &u, sizeof u);
  return std::all_of(b, b + sizeof u, [&](unsigned char c) { return c == b[0]; });
}

// Writes runs of copies of one unit u, each run from a start aligned as
// the first one given (the rows of a rectangle are all alike), with the
// writer chosen once. memset is the fastest where it gives the same bytes,
// and the C library's wide-character fill, which stores as wide, where the
// unit is a wchar_t. Otherwise: the compiler turns stores in blocks of a
// fixed length into wide ones (a loop of unknown length it leaves scalar
// at -O2), so whole blocks go first and the rest is one more block ending
// at the end, rewriting some units with the same value. memcpy keeps a
// unit wider than the element clear of aliasing and alignment rules.
template <class U> class RunWriter {
public:
  RunWriter(U u, const void *first) : u_(u) {
    if (one_byte_pattern(u))
      how_ = How::Bytes;
    else if (sizeof(U) == sizeof(wchar_t) &&
             reinterpret_cast<uintptr_t>(first) % alignof(wchar_t) == 0)
      how_ = How::Wide;
  }

  // n copies of u from dst on; returns the end.
  void *operator()(void *dst, long n) const { return runs(dst, n, 1, 0); }

  // `count` runs of n copies of u, `stride` bytes apart, from dst on;
  // returns the end of the last (dst if none).
  void *runs(void *dst, long n, int count, long stride) const {
    unsigned char *b = static_cast<unsigned char *>(dst);
    const long bytes = n * static_cast<long>(sizeof(U));
    if (count <= 0) return b;
    switch (how_) {
    case How::Bytes:
      for (int k = 0; k < count; k++, b += stride)
        memset(b, static_cast<unsigned char>(u_), bytes);
      break;
    case How::Wide:
      for (int k = 0; k < count; k++, b += stride)
        wide(b, n);
      break;
    case How::Blocks:
      for (int k = 0; k < count; k++, b += stride)
        blocks(b, b + bytes);
      break;
    }
    return b - stride + bytes;
  }

private:
  enum class How { Bytes, Wide, Blocks };
  static constexpr long kBlock = 64 / sizeof(U);

  void wide(unsigned char *b, long n) const {
    if constexpr (sizeof(U) == sizeof(wchar_t))
      wmemset(reinterpret_cast<wchar_t *>(b), static_cast<wchar_t>(u_), n);
  }
  void block(unsigned char *at) const {
    for (long j = 0; j < kBlock; j++)
      memcpy(at + j * sizeof(U), &u_, sizeof(U));
  }
  void blocks(unsigned char *b, unsigned char *end) const {
    if (end - b < static_cast<long>(sizeof(U)) * kBlock) {
      for (; b < end; b += sizeof(U))
        memcpy(b, &u_, sizeof(U));
      return;
    }
    for (; end - b >= static_cast<long>(sizeof(U)) * kBlock; b += sizeof(U) * kBlock)
      block(b);
    if (b < end) block(end - sizeof(U) * kBlock);
  }

  U u_;
  How how_ = How::Blocks;
};

// n copies of u from dst on, returning the end.
template <class U> void *fill_run(void *dst, long n, U u) {
  return RunWriter<U>(u, dst)(dst, n);
}

// Rows y1..y2, columns x1..x2, all inside the framebuffer.
template <class T> void fill_rows(int x1, int y1, int x2, int y2) {
  T *p = px::at<T>(x1, y1);
  const RunWriter<T> write(px::value<T>(INK), p);
  const long stride = static_cast<long>(Wancho) * sizeof(T);
  px::cursor<T>() = static_cast<T *>(write.runs(p, x2 - x1 + 1, y2 - y1 + 1, stride));
}

// Two elements in one store where they fit in 32 bits.
template <class T> void fill_all(T v) {
  T *&p = px::cursor<T>();
  p = px::base<T>();
  const long n = tamaBuffer / static_cast<long>(sizeof(T));
  if constexpr (sizeof(T) < 4) {
    using Pair = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    const Pair pair = static_cast<Pair>(v | (static_cast<Pair>(v) << (8 * sizeof(T))));
    fill_run(p, n / 2, pair);
    if (n % 2) p[n - 1] = v; // an odd pixel count leaves one element over
  } else {
    fill_run(p, n, v);
  }
}

// Straight lines into the framebuffer: cut to it once, then written as a
// run, leaving the cursor on the last pixel as plotting each would.
void vertical(int x, int y1, int y2) {
  if (y1 > y2) std::swap(y1, y2);
  y1 = std::max(y1, 0);
  y2 = std::min(y2, Walto - 1);
  if (x < 0 || x >= Wancho || y1 > y2) return;
  px::by_format([&]<class T>() {
    const T v = px::value<T>(INK);
    T *&p = px::cursor<T>();
    p = px::at<T>(x, y1);
    for (int y = y1; y < y2; y++, p += Wancho)
      *p = v;
    *p = v;
  });
}

void horizontal(int y, int x1, int x2) {
  if (x1 > x2) std::swap(x1, x2);
  x1 = std::max(x1, 0);
  x2 = std::min(x2, Wancho - 1);
  if (y < 0 || y >= Walto || x1 > x2) return;
  px::by_format([&]<class T>() {
    fill_run(px::at<T>(x1, y), x2 - x1 + 1, px::value<T>(INK));
    px::cursor<T>() = px::at<T>(x2, y);
  });
}

// The four sides of the rectangle x1..x2, y1..y2 (ordered), each cut to
// the framebuffer as a line is: its two rows as runs, then its two columns
// between them, a row at a time.
template <class T> void outline(int x1, int y1, int x2, int y2) {
  const int left = std::max(x1, 0), right = std::min(x2, Wancho - 1);
  const int top = std::max(y1, 0), bottom = std::min(y2, Walto - 1);
  if (left > right || top > bottom) return;
  const T v = px::value<T>(INK);
  const RunWriter<T> write(v, px::at<T>(left, top));
  for (int y : {y1, y2})
    if (y >= 0 && y < Walto) write(px::at<T>(left, y), right - left + 1);
  const int from = std::max(y1 + 1, 0), to = std::min(y2 - 1, Walto - 1);
  const bool at_left = x1 >= 0 && x1 < Wancho, at_right = x2 >= 0 && x2 < Wancho;
  const long stride = Wancho;
  T *row = px::at<T>(0, from), *const end = px::at<T>(0, to + 1);
  if (at_left && at_right) {
    for (; row < end; row += stride)
      row[x1] = row[x2] = v;
    return;
  }
  const int x = at_left ? x1 : x2;
  if (at_left || at_right)
    for (; row < end; row += stride)
      row[x] = v;
}

// From the upper endpoint down; the minor axis steps only once the
// accumulator reaches the full major extent.
void walk(int x1, int y1, int x2, int y2) {
  if (y1 > y2) {
    std::swap(x1, x2);
    std::swap(y1, y2);
  }
  const int sx = x2 > x1 ? 1 : -1;
  const uint16_t dx = span(x1, x2), dy = span(y1, y2);
  uint16_t acc = 0;
  int x = x1, y = y1;
  plot(x, y);
  if (dx > dy) {
    for (unsigned n = 0; n < dx; n++) {
      x += sx;
      acc = static_cast<uint16_t>(acc + dy);
      if (acc >= dx) {
        acc = static_cast<uint16_t>(acc - dx);
        y++;
      }
      plot(x, y);
    }
  } else {
    for (unsigned n = 0; n < dy; n++) {
      y++;
      acc = static_cast<uint16_t>(acc + dx);
      if (acc >= dy) {
        acc = static_cast<uint16_t>(acc - dy);
        x += sx;
      }
      plot(x, y);
    }
  }
}

} // namespace

void plot(int x, int y) {
  if (!inside(x, y)) return;
  if (to_window()) {
    present_forget();
    setcolor();
    XDrawPoint(Midisplay, Miventana, Migc, x, y);
    return;
  }
  px::by_format([&]<class T>() { store_point<T>(x, y); });
}

void line(int x1, int y1, int x2, int y2) {
  if (to_window()) {
    present_forget();
    setcolor();
    XDrawLine(Midisplay, Miventana, Migc, x1, y1, x2, y2);
    return;
  }
  if (x1 == x2)
    vertical(x1, y1, y2);
  else if (y1 == y2)
    horizontal(y1, x1, x2);
  else
    walk(x1, y1, x2, y2);
}

void box(int x1, int y1, int x2, int y2) {
  setcolor();
  if (to_window()) {
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
    return;
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  px::by_format([&]<class T>() { outline<T>(x1, y1, x2, y2); });
}

void bar(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  setcolor();
  if (to_window()) {
    present_forget();
    // The plain differences: on the window the far column and row stay unfilled.
    XFillRectangle(Midisplay, Miventana, Migc, x1, y1,
                   static_cast<unsigned>(x2) - static_cast<unsigned>(x1),
                   static_cast<unsigned>(y2) - static_cast<unsigned>(y1));
    return;
  }
  // Clamped, not clipped: a bar wholly outside still fills the nearest edge.
  x1 = clamp_to(x1, Wancho);
  x2 = clamp_to(x2, Wancho);
  y1 = clamp_to(y1, Walto);
  y2 = clamp_to(y2, Walto);
  px::by_format([&]<class T>() { fill_rows<T>(x1, y1, x2, y2); });
}

void clear(unsigned char k) {
  if (!to_window()) {
    px::by_format([&]<class T>() { fill_all<T>(px::value<T>(k)); });
    beyond_colour = k;
    return;
  }
  present_forget();
  if (k != window_clear_colour) {
    const unsigned long pixel = Midepth == 8 ? k : static_cast<unsigned long>(ICOLOR[k]);
    XSetWindowBackground(Midisplay, Miventana, pixel);
  }
  XClearWindow(Midisplay, Miventana);
  window_clear_colour = k;
}
