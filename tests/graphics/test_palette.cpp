// The palette, its colours on the server, and the GC colour cache.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "elements.h"
#include "internal.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 430, kH = 146;

// The 430 x 146 window on an Xvfb of the given depth, with the base
// palette allocated and drawing going into the framebuffer.
class Palette : public DepthWindow {
protected:
  bool deep() const { return GetParam() != 8; }

  // What the GC holds for palette index c: the index itself at depth 8.
  unsigned long gc_pixel(int c) const {
    return deep() ? static_cast<unsigned long>(ICOLOR[c]) : static_cast<unsigned long>(c);
  }

  static XGCValues gc() {
    XGCValues v{};
    XGetGCValues(Midisplay, Migc, GCForeground | GCBackground, &v);
    return v;
  }

  static XColor shown(unsigned long pixel) {
    XColor c{};
    c.pixel = pixel;
    XQueryColor(Midisplay, Mimapa, &c);
    return c;
  }

  // A 16-bit X component against a 6-bit palette one, within the coarsest
  // channel the test screens have (5 bits).
  static bool near(unsigned short x, unsigned char six) {
    return std::abs(static_cast<int>(x) - (six << 10)) <= 2048;
  }

  static bool shows(const XColor &c, const unsigned char *rgb) {
    return near(c.red, rgb[0]) && near(c.green, rgb[1]) && near(c.blue, rgb[2]);
  }
};

INSTANTIATE_TEST_SUITE_P(Depths, Palette, ::testing::Values(8, 16, 24),
                         [](const auto &info) { return "depth" + std::to_string(info.param); });

TEST_P(Palette, AllocatesEveryEntryWithShiftedComponents) {
  EXPECT_EQ(memcmp(pal, tleta, sizeof tleta), 0);
  for (int j = 16; j < 256; j++)
    ASSERT_EQ(pal[3 * j] | pal[3 * j + 1] | pal[3 * j + 2], 0) << j;
  EXPECT_EQ(Micolor.flags, DoRed | DoGreen | DoBlue);

  // 63 << 10 = 64512 for white; a shift of 8 would ask for 16128.
  const XColor white = shown(ICOLOR[1]);
  EXPECT_GE(white.red, 64512 - 2048);
  for (int j = 0; j < 256; j++) {
    const XColor c = shown(ICOLOR[j]);
    EXPECT_TRUE(shows(c, &pal[3 * j]))
        << "entry " << j << " shows " << c.red << "," << c.green << "," << c.blue;
  }
}

TEST_P(Palette, FramebufferTableMatchesPixelTable) {
  for (int j = 0; j < 256; j++) {
    EXPECT_EQ(I2COLOR[j], ICOLOR[j]) << j;
    if (GetParam() == 16) {
      EXPECT_LT(static_cast<unsigned>(I2COLOR[j]), 65536u) << j;
    }
  }
}

// A strip of each base colour, then lines across them: the window shows
// the framebuffer's elements, and each element shows its base colour.
TEST_P(Palette, BaseColoursReachTheScreen) {
  constexpr int kStrip = 26;
  clear(0); // the strips leave the right edge; a new framebuffer holds anything
  for (int j = 0; j < 16; j++) {
    INK = j;
    bar(j * kStrip, 0, j * kStrip + kStrip - 1, kH - 1);
  }
  INK = 3;
  line(0, 0, kW - 1, kH - 1);
  INK = 12;
  line(0, 70, kW - 1, 70);
  redraw();
  XSync(Midisplay, False);

  const std::vector<unsigned long> screen = read_window(Midisplay, Miventana, 0, 0, kW, kH);
  ASSERT_EQ(screen.size(), static_cast<size_t>(kW * kH));
  for (int i = 0; i < kW * kH; i++)
    ASSERT_EQ(screen[i], element(i)) << "pixel (" << i % kW << ", " << i / kW << ")";

  for (int j = 0; j < 16; j++) {
    const int x = j * kStrip + 1, y = 5;
    const unsigned long want = deep() ? static_cast<unsigned long>(I2COLOR[j]) : j;
    const unsigned long got = screen[y * kW + x];
    EXPECT_EQ(got, want) << "base colour " << j;
    // At depth 8 the index is the pixel and the cell shows what it holds.
    if (deep()) {
      EXPECT_TRUE(shows(shown(got), &tleta[3 * j])) << "base colour " << j;
    }
  }
}

TEST_P(Palette, FirstSetcolorWithZeroSendsNothing) {
  const unsigned long black = BlackPixel(Midisplay, Mipantalla);
  const unsigned long white = WhitePixel(Midisplay, Mipantalla);
  ASSERT_NE(white, gc_pixel(0)); // so that a change would show
  INK = PAPER = 0;
  setcolor();
  EXPECT_EQ(gc().foreground, black);
  EXPECT_EQ(gc().background, white);
}

TEST_P(Palette, SetcolorSendsOnlyWhenInkOrPaperChanges) {
  constexpr unsigned long kMarker = 0x2A; // put into the GC behind the cache's back

  INK = 5;
  setcolor();
  EXPECT_EQ(gc().foreground, gc_pixel(5));
  EXPECT_EQ(gc().background, gc_pixel(0));

  XSetForeground(Midisplay, Migc, kMarker);
  setcolor();
  EXPECT_EQ(gc().foreground, kMarker) << "the second call sent a change";

  PAPER = 3;
  setcolor();
  EXPECT_EQ(gc().foreground, gc_pixel(5)) << "a paper change carries the ink too";
  EXPECT_EQ(gc().background, gc_pixel(3));
}

TEST_P(Palette, NewPaletteReachesGcOnlyWhenInkChanges) {
  if (!deep()) GTEST_SKIP() << "at depth 8 the GC holds the index, which no palette changes";
  INK = 5;
  setcolor();
  const unsigned long old_pixel = ICOLOR[5];

  pal[15] = 0, pal[16] = 0, pal[17] = 63; // entry 5: yellow to blue
  paletapal();
  ASSERT_NE(static_cast<unsigned long>(ICOLOR[5]), old_pixel);
  setcolor();
  EXPECT_EQ(gc().foreground, old_pixel);

  INK = 6;
  setcolor();
  INK = 5;
  setcolor();
  EXPECT_EQ(gc().foreground, static_cast<unsigned long>(ICOLOR[5]));
  memcpy(pal, tleta, sizeof tleta);
}

// With every free cell of an 8-bit colormap taken, new colours cannot be
// had: allocation goes on through all 256 entries, and those that fail
// keep the last pixel that was allocated.
TEST_P(Palette, FullColormapKeepsGoing) {
  if (deep()) GTEST_SKIP() << "only an 8-bit colormap fills up";
  unsigned long cell;
  for (int n = 0; n < 256 && XAllocColorCells(Midisplay, Mimapa, False, nullptr, 0, &cell, 1);
       n++) {
  }
  const std::vector<unsigned char> saved(pal, pal + sizeof pal);
  const std::vector<int> base(ICOLOR, ICOLOR + 16);
  for (int j = 16; j < 256; j++) { // colours no base entry has
    pal[3 * j] = static_cast<unsigned char>(1 + j % 60);
    pal[3 * j + 1] = static_cast<unsigned char>(1 + j / 60);
    pal[3 * j + 2] = 5;
  }
  paletapal();
  for (int j = 0; j < 16; j++)
    EXPECT_EQ(ICOLOR[j], base[j]) << "shared base colour " << j;
  for (int j = 16; j < 256; j++)
    EXPECT_EQ(ICOLOR[j], ICOLOR[15]) << j;
  memcpy(pal, saved.data(), sizeof pal);
}

} // namespace
