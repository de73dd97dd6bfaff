// The panel's picture painted with nothing but what it needs: each fill a
// C library fill per row, each glyph row looked up in a table of 8-pixel
// masks once and copied for the vertical scale, no bounds tests (the panel
// lies inside its framebuffer), no widget code and no colour lookups per
// call. The floor that the panel's repaint is measured against.
#pragma once

#include "objetos.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace floor_paint {

constexpr int kBlack = 0, kWhite = 1, kPanel = 6, kDarkGrey = 8;

// Eight elements of T, all ones where the bit is set, for each glyph row.
template <class T> using Masks = std::array<std::array<T, 8>, 256>;
template <class T> Masks<T> masks() {
  Masks<T> m{};
  for (unsigned bits = 0; bits < 256; bits++)
    for (unsigned b = 0; b < 8; b++)
      m[bits][b] = bits & (0x80u >> b) ? static_cast<T>(~T{0}) : T{0};
  return m;
}

template <class T> class Painter {
public:
  // fb: width elements a row; colour: the element of each of the 16 base
  // colours; font: 8 bytes a glyph.
  Painter(T *fb, int width, const T (&colour)[16], const unsigned char *font)
      : fb_(fb), width_(width), font_(font), masks_(masks<T>()) {
    memcpy(colour_, colour, sizeof colour_);
  }

  void fill(int x1, int y1, int x2, int y2, int c) {
    for (int y = y1; y <= y2; y++)
      store(row(y) + x1, x2 - x1 + 1, colour_[c]);
  }

  void frame(int x1, int y1, int x2, int y2, int c) {
    fill(x1, y1, x2, y1, c);
    fill(x1, y2, x2, y2, c);
    const T v = colour_[c];
    for (int y = y1 + 1; y < y2; y++)
      row(y)[x1] = row(y)[x2] = v;
  }

  // A text at a horizontal scale of SX and a vertical one of 2.
  template <int SX> void text(int x, int y, const char *s, int ink, int paper) {
    constexpr int sx = SX;
    const T a = colour_[paper], d = colour_[ink] ^ colour_[paper];
    for (; *s; s++, x += 8 * sx) {
      const unsigned char *glyph = font_ + 8 * static_cast<unsigned char>(*s);
      for (int j = 0; j < 8; j++) {
        T line[16];
        const auto &m = masks_[glyph[j]];
        for (int b = 0; b < 8; b++)
          for (int k = 0; k < sx; k++)
            line[b * sx + k] = static_cast<T>(a ^ (d & m[b]));
        memcpy(row(y + 2 * j) + x, line, 8 * sx * sizeof(T));
        memcpy(row(y + 2 * j + 1) + x, line, 8 * sx * sizeof(T));
      }
    }
  }

  void button(const Boton &b) {
    fill(b.x1, b.y1, b.x2, b.y2, C_BOTONPAPER0);
    frame(b.x1 + 2, b.y1 + 2, b.x2 - 2, b.y2 - 2, kDarkGrey);
    frame(b.x1 + 1, b.y1 + 1, b.x2 - 1, b.y2 - 1, kDarkGrey);
    frame(b.x1, b.y1, b.x2, b.y2, kBlack);
    const int n = static_cast<int>(strlen(b.label));
    text<2>(b.x1 + (b.x2 - b.x1) / 2 - 8 * n, b.y1 + 5, b.label, C_BOTONTEXT0, C_BOTONPAPER0);
  }

  void field(const TextoE &e) {
    fill(e.x1, e.y1, e.x2, e.y2, C_EDITPAPER);
    frame(e.x1, e.y1, e.x2, e.y2, kBlack);
    text<1>(e.x1 + 4, e.y1 + 4, e.texto, C_EDITTEXT, C_EDITPAPER);
  }

  void label(const TextoS &s) { text<2>(s.x, s.y + 3, s.label, C_TEXT, kPanel); }

  // The whole panel, as Repaint paints it, over a framebuffer of height rows.
  void paint(int height) {
    fill(0, 0, width_ - 1, height - 1, kPanel);
    for (const Boton *b :
         {Bexit, Bvolmas, Bvolmenos, Bsintoniamas, Bsintoniamenos, Bbuscarmas, Bbuscarmenos})
      button(*b);
    for (const TextoE *e : {Efrecuencia, Ecanal, Edevice})
      field(*e);
    for (const TextoS *s : {Shercios, Scanal, Snombre})
      label(*s);
  }

private:
  // n copies of v: the C library's fills store widest.
  static void store(T *p, long n, T v) {
    if constexpr (sizeof(T) == 1)
      memset(p, v, n);
    else if constexpr (sizeof(T) == sizeof(wchar_t))
      wmemset(reinterpret_cast<wchar_t *>(p), static_cast<wchar_t>(v), n);
    else
      std::fill_n(p, n, v);
  }

  T *row(int y) { return fb_ + static_cast<long>(y) * width_; }

  T *fb_;
  int width_;
  const unsigned char *font_;
  T colour_[16];
  Masks<T> masks_;
};

} // namespace floor_paint
