// The palette, its allocation in the screen's colormap and the GC colours.
#include "internal.h"
#include "xxgrafi.h"

#include <cstring>

unsigned char pal[800];
const unsigned char tleta[48] = {
    0,  0,  0,  // black
    63, 63, 63, // white
    0,  63, 63, // cyan
    63, 0,  63, // magenta
    0,  0,  63, // blue
    63, 63, 0,  // yellow
    0,  63, 0,  // green
    63, 0,  0,  // red
    32, 32, 32, // dark grey
    47, 47, 47, // light grey
    0,  47, 47, // dark cyan
    47, 0,  47, // dark magenta
    0,  0,  47, // dark blue
    47, 47, 0,  // dark yellow
    0,  47, 0,  // dark green
    47, 0,  0,  // dark red
};
int ICOLOR[256];
int I2COLOR[256];
unsigned char ink_sent, paper_sent;

namespace {

constexpr int kEntries = 256;       // palette entries allocated
constexpr int kComponentShift = 10; // 6-bit component into the top of a 16-bit X one

unsigned short x_component(unsigned char c) {
  return static_cast<unsigned short>(c << kComponentShift);
}

} // namespace

// The GC pixel for palette index c: at depth 8 the index is the pixel.
// An index outside 0..255 is taken by its low byte, as the framebuffer
// writers take it.
unsigned long gc_pixel(int c) {
  const int index = c & 0xFF;
  if (Midepth == 8) return static_cast<unsigned long>(index);
  return static_cast<unsigned long>(ICOLOR[index]);
}

void paleta() {
  memcpy(pal, tleta, sizeof tleta);
  igetcolors();
}

void paletapal() {
  igetcolors();
}

// A colour the colormap cannot supply is not reported: its entries take
// the pixel Micolor still holds from the last allocation that worked.
void igetcolors() {
  for (int j = 0; j < kEntries; j++) {
    Micolor.flags = DoRed | DoGreen | DoBlue;
    Micolor.red = x_component(pal[3 * j]);
    Micolor.green = x_component(pal[3 * j + 1]);
    Micolor.blue = x_component(pal[3 * j + 2]);
    XAllocColor(Midisplay, Mimapa, &Micolor);
    ICOLOR[j] = static_cast<int>(Micolor.pixel);
    I2COLOR[j] = Midepth == 16 ? static_cast<unsigned short>(ICOLOR[j]) : ICOLOR[j];
  }
}

void setcolor() {
  if (paper_sent == PAPER && ink_sent == INK) return;
  // Without a display there is no GC; the cache stays as it was, so the
  // colours are sent once a window is open.
  if (!Midisplay) return;
  Migcv.foreground = gc_pixel(INK);
  Migcv.background = gc_pixel(PAPER);
  XChangeGC(Midisplay, Migc, GCForeground | GCBackground, &Migcv);
  paper_sent = static_cast<unsigned char>(PAPER);
  ink_sent = static_cast<unsigned char>(INK);
}
