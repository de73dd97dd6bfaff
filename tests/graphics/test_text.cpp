// Bitmap text: the built-in font, character cells in the framebuffer and on
// the window, strings, numbers, messages and the font loader.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "elements.h"
#include "picture.h"
#include "pixels.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kInk = 1;   // white: '#'
constexpr int kPaper = 4; // blue: '.'
constexpr int kBack = 7;  // red, what the framebuffer held before: 'r'

using Rows = std::vector<unsigned char>;

Rows glyph_rows(const unsigned char *table, int code) {
  return Rows(table + 8 * code, table + 8 * code + 8);
}

// ---- The framebuffer seen through the open screen's element type ----------

void fill(int c) {
  px::by_format(
      [&]<class T>() { std::fill(px::base<T>(), px::base<T>() + px::count(), px::value<T>(c)); });
}

char shade(unsigned long v) {
  if (v == value_of(kInk)) return '#';
  if (v == value_of(kPaper)) return '.';
  if (v == value_of(kBack)) return 'r';
  return '?';
}

std::string region(int x, int y, int w, int h) {
  return region_picture(x, y, w, h, shade);
}

// Fails, with the actual and expected pictures around it, at the first
// element of the framebuffer that is not as expected.
void expect_framebuffer(const std::vector<unsigned long> &expected) {
  long wrong = -1;
  for (long i = 0; i < px::count() && wrong < 0; i++)
    if (element(i) != expected[i]) wrong = i;
  if (wrong < 0) return;
  const int wx = static_cast<int>(wrong % Wancho), wy = static_cast<int>(wrong / Wancho);
  const int rx = std::max(0, wx - 8), ry = std::max(0, wy - 4);
  const int rw = std::min(Wancho - rx, 24), rh = std::min(Walto - ry, 12);
  ADD_FAILURE() << "first wrong element at (" << wx << ", " << wy
                << ")\nactual:" << region(rx, ry, rw, rh)
                << "expected:" << picture(rw, rh, [&](int i, int j) {
                     return shade(expected[static_cast<long>(ry + j) * Wancho + rx + i]);
                   });
}

// Framebuffer pixels that no longer hold the background.
long drawn() {
  long n = 0;
  for (long i = 0; i < px::count(); i++)
    n += element(i) != value_of(kBack);
  return n;
}

// What a text looks like from (0, 0) at scale 1, read bit by bit from the
// built-in font.
std::string text_picture(const std::string &s) {
  return picture(8 * static_cast<int>(s.size()), 8, [&](int x, int y) {
    const unsigned char row = dataFont[8 * static_cast<unsigned char>(s[x / 8]) + y];
    return (row << (x % 8)) & 0x80 ? '#' : '.';
  });
}

// n cells of PAPER side by side at scale 1.
std::string paper_cells(int n) {
  return picture(8 * n, 8, [](int, int) { return '.'; });
}

// The library on an Xvfb of the parameter's depth, drawing into the
// framebuffer at scale 1 with the built-in font once a test opens it.
class TextTest : public DepthWindow {
protected:
  void open(int w = 430, int h = 146, bool with_font = true) {
    if (w != Wancho || h != Walto) reopen(w, h);
    FONTX = FONTY = 1;
    INK = kInk;
    PAPER = kPaper;
    if (with_font) memcpy(tabla, dataFont, sizeof tabla);
    fill(kBack);
  }
};

INSTANTIATE_TEST_SUITE_P(Depths, TextTest, ::testing::Values(8, 16, 24),
                         [](const auto &info) { return "Depth" + std::to_string(info.param); });

// ---- The built-in font -----------------------------------------------------

TEST(BuiltInFont, HoldsThePcGlyphsAndOurThirteen) {
  struct Case {
    int code;
    Rows rows;
  };
  const Case cases[] = {
      // kept from the PC font
      {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {48, {0x7C, 0xC6, 0xCE, 0xDE, 0xF6, 0xE6, 0x7C, 0x00}},
      {65, {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
      {97, {0x00, 0x00, 0x78, 0x0C, 0x7C, 0xCC, 0x76, 0x00}},
      {176, {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},
      {219, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {254, {0x00, 0x00, 0x3C, 0x3C, 0x3C, 0x3C, 0x00, 0x00}},
      // drawn our own way
      {1, {0x3C, 0x7E, 0xFF, 0xDB, 0xFF, 0xC3, 0xFF, 0xA5}},
      {2, {0x3C, 0x7E, 0xFB, 0xFF, 0xFF, 0xF0, 0xFF, 0xA5}},
      {3, {0x3C, 0x7E, 0xDF, 0xFF, 0xFF, 0x0F, 0xFF, 0xA5}},
      {4, {0x3C, 0x7E, 0xFB, 0xFF, 0xE0, 0xFF, 0x7E, 0x3C}},
      {5, {0x3C, 0x7E, 0xDF, 0xFF, 0x0F, 0x1F, 0xFE, 0x3C}},
      {6, {0x3C, 0x7E, 0xDF, 0xFF, 0x07, 0xFF, 0x7E, 0x3C}},
      {7, {0x3C, 0x7E, 0xFB, 0xFF, 0xE0, 0xFC, 0x7F, 0x3C}},
      {8, {0x3C, 0x7E, 0xFF, 0xDB, 0xFF, 0xC3, 0x7E, 0x3C}},
      {15, {0x00, 0x00, 0x00, 0x18, 0x18, 0x00, 0x00, 0x00}},
      {18, {0x00, 0x00, 0x3C, 0x7E, 0x7E, 0x3C, 0x00, 0x00}},
      {128, {0x78, 0xCC, 0xC0, 0xC0, 0xCC, 0x78, 0x0C, 0x78}},
      {153, {0xC6, 0x38, 0x6C, 0xC6, 0xC6, 0x6C, 0x38, 0x00}},
      {173, {0x18, 0x00, 0x18, 0x18, 0x3C, 0x3C, 0x18, 0x00}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(glyph_rows(dataFont, c.code), c.rows) << "code " << c.code;
}

// ---- Character cells in the framebuffer ------------------------------------

TEST_P(TextTest, CellIsTheGlyphAtItsScale) {
  struct Case {
    int fontx, fonty;
    unsigned char code;
    const char *expected; // the cell drawn at (1, 1), with a border of background
  };
  const Case cases[] = {
      {1, 1, 'A', R"(
rrrrrrrrrr
r..##....r
r.####...r
r##..##..r
r##..##..r
r######..r
r##..##..r
r##..##..r
r........r
rrrrrrrrrr
)"},
      {2, 2, 'A', R"(
rrrrrrrrrrrrrrrrrr
r....####........r
r....####........r
r..########......r
r..########......r
r####....####....r
r####....####....r
r####....####....r
r####....####....r
r############....r
r############....r
r####....####....r
r####....####....r
r####....####....r
r####....####....r
r................r
r................r
rrrrrrrrrrrrrrrrrr
)"},
      {1, 2, 18, R"(
rrrrrrrrrr
r........r
r........r
r........r
r........r
r..####..r
r..####..r
r.######.r
r.######.r
r.######.r
r.######.r
r..####..r
r..####..r
r........r
r........r
r........r
r........r
rrrrrrrrrr
)"},
      {3, 1, 15, R"(
rrrrrrrrrrrrrrrrrrrrrrrrrr
r........................r
r........................r
r........................r
r.........######.........r
r.........######.........r
r........................r
r........................r
r........................r
rrrrrrrrrrrrrrrrrrrrrrrrrr
)"},
  };
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.fontx) + "x" + std::to_string(c.fonty));
    fill(kBack);
    FONTX = c.fontx;
    FONTY = c.fonty;
    impri(1, 1, c.code);
    EXPECT_EQ(region(0, 0, 8 * c.fontx + 2, 8 * c.fonty + 2), c.expected);
    EXPECT_EQ(drawn(), 64L * c.fontx * c.fonty);
    EXPECT_EQ(pv1, pvx + tamaBuffer);
  }
}

TEST_P(TextTest, CellRunsOnAcrossTheSidesAndIsCutAtTopAndBottom) {
  struct Part {
    int x, y, w, h;
    const char *expected;
  };
  struct Case {
    const char *name;
    int fontx, fonty, x, y;
    long drawn;
    std::vector<Part> parts;
  };
  const Case cases[] = {
      {"right edge: the right half lands on the next row",
       1,
       1,
       426,
       0,
       64,
       {{422, 0, 8, 9, R"(
rrrr..##
rrrr.###
rrrr##..
rrrr##..
rrrr####
rrrr##..
rrrr##..
rrrr....
rrrrrrrr
)"},
        {0, 0, 8, 9, R"(
rrrrrrrr
....rrrr
#...rrrr
##..rrrr
##..rrrr
##..rrrr
##..rrrr
##..rrrr
....rrrr
)"}}},
      {"top left: the row above runs on from the end of row 0, two pixels are before the first",
       1,
       1,
       -2,
       0,
       62,
       {{426, 0, 4, 8, R"(
rr.#
rr##
rr##
rr##
rr##
rr##
rr..
rrrr
)"},
        {0, 0, 8, 9, R"(
##....rr
###...rr
..##..rr
..##..rr
####..rr
..##..rr
..##..rr
......rr
rrrrrrrr
)"}}},
      {"bottom: glyph rows 0 to 3 only", 1, 1, 1, 142, 32, {{0, 138, 10, 8, R"(
rrrrrrrrrr
rrrrrrrrrr
rrrrrrrrrr
rrrrrrrrrr
r..##....r
r.####...r
r##..##..r
r##..##..r
)"}}},
      {"bottom right: what runs on past the last row is cut",
       1,
       1,
       426,
       142,
       28,
       {{422, 141, 8, 5, R"(
rrrrrrrr
rrrr..##
rrrr.###
rrrr##..
rrrr##..
)"},
        {0, 142, 8, 4, R"(
rrrrrrrr
....rrrr
#...rrrr
##..rrrr
)"}}},
      {"top: glyph rows 4 to 7 only", 1, 1, 1, -4, 32, {{0, 0, 10, 5, R"(
r######..r
r##..##..r
r##..##..r
r........r
rrrrrrrrrr
)"}}},
      {"bottom, scaled: each glyph row twice, three of them", 1, 2, 1, 140, 48, {{0, 139, 10, 7, R"(
rrrrrrrrrr
r..##....r
r..##....r
r.####...r
r.####...r
r##..##..r
r##..##..r
)"}}},
  };
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fill(kBack);
    FONTX = c.fontx;
    FONTY = c.fonty;
    impri(c.x, c.y, 'A');
    for (const Part &p : c.parts)
      EXPECT_EQ(region(p.x, p.y, p.w, p.h), p.expected);
    EXPECT_EQ(drawn(), c.drawn);
  }
}

// A cell as the pixel rule places it, bit by bit: element (y + j) * Wancho
// + x + i for pixel (i, j) of the cell, where that element exists.
std::vector<unsigned long> cell_by_the_rule(int x, int y, unsigned char code) {
  std::vector<unsigned long> fb(px::count(), value_of(kBack));
  const long w = 8L * FONTX, h = 8L * FONTY;
  for (long j = 0; j < h; j++)
    for (long i = 0; i < w; i++) {
      const long at = (y + j) * Wancho + x + i;
      const bool lit = (dataFont[8 * code + j / FONTY] << (i / FONTX)) & 0x80;
      if (at >= 0 && at < px::count()) fb[at] = value_of(lit ? kInk : kPaper);
    }
  return fb;
}

// Cells wholly inside (built a row at a time) and across each edge and
// corner (the part of the row inside copied), at the panel's scales and
// others, wider than a built row too, as the rule has them.
TEST_P(TextTest, CellFollowsThePixelRuleInsideAndAcrossEveryEdge) {
  struct Scale {
    int fontx, fonty;
  };
  const Scale scales[] = {{1, 1}, {1, 2}, {2, 2}, {3, 1}, {2, 3}, {16, 1}, {17, 2}, {64, 1}, {65, 2}};
  struct Place {
    const char *name;
    int x, y; // from the cell's width w and height h
  };
  open();
  for (const Scale &s : scales) {
    FONTX = s.fontx;
    FONTY = s.fonty;
    const int w = 8 * s.fontx, h = 8 * s.fonty;
    const Place places[] = {
        {"top left corner, inside", 0, 0},
        {"bottom right corner, inside", 430 - w, 146 - h},
        {"inside", 100, 50},
        {"across the left edge", -1, 50},
        {"across the right edge", 430 - w + 1, 50},
        {"across the top", 100, -1},
        {"across the bottom", 100, 146 - h + 1},
        {"across the top left corner", -3, -3},
        {"across the bottom right corner", 429, 145},
    };
    for (const Place &p : places) {
      SCOPED_TRACE(std::to_string(s.fontx) + "x" + std::to_string(s.fonty) + ", " + p.name);
      fill(kBack);
      impri(p.x, p.y, 'R');
      const std::vector<unsigned long> expected = cell_by_the_rule(p.x, p.y, 'R');
      expect_framebuffer(expected);
    }
  }
}

// Cells wholly outside, scales of 0 or below, and positions and scales at
// the ends of int: nothing is written, nothing overruns.
TEST_P(TextTest, CellOutsideOrUnscaledDrawsNothing) {
  struct Case {
    int fontx, fonty, x, y;
  };
  const Case cases[] = {
      {1, 1, 0, 146},
      {1, 1, 0, 1000},
      {1, 1, 0, -8},
      {1, 1, -3440, 0},
      {2, 2, 0, -16},
      {1, 1, INT_MAX, INT_MAX},
      {1, 1, INT_MIN, INT_MIN},
      {3, 3, INT_MAX, 0},
      {1, 1, 0, INT_MIN},
      {0, 1, 5, 5},
      {1, 0, 5, 5},
      {0, 0, 5, 5},
      {-1, 1, 5, 5},
      {1, -3, 5, 5},
      {INT_MIN, INT_MIN, 5, 5},
  };
  open();
  for (const Case &c : cases) {
    FONTX = c.fontx;
    FONTY = c.fonty;
    impri(c.x, c.y, 219);
    printc(c.x, c.y, "AB");
    EXPECT_EQ(drawn(), 0) << "scale " << c.fontx << "x" << c.fonty << " at " << c.x << ", " << c.y;
  }
  mode(2); // with no framebuffer left there is nothing to draw into
  FONTX = FONTY = 1;
  impri(0, 0, 'A');
  printc(0, 0, "AB");
}

TEST_P(TextTest, HugeScalesStayInsideTheFramebuffer) {
  open();
  FONTX = FONTY = INT_MAX;
  impri(0, 0, 'A'); // the cell's first pixel (bit 7 of 0x30) covers it all
  EXPECT_EQ(drawn(), px::count());
  EXPECT_EQ(region(0, 0, 4, 2), "\n....\n....\n");
  fill(kBack);
  // 8 * FONTX leaves int: the second cell is past reach. Each pixel row of
  // the first one runs on to the end of the framebuffer in the colour of
  // its glyph row's bit 7, the rows below it taking the last such row.
  FONTX = INT_MAX / 8 + 1;
  FONTY = 1;
  printc(0, 0, "AAAA");
  EXPECT_EQ(drawn(), px::count());
  EXPECT_EQ(region(0, 0, 1, 9), "\n.\n.\n#\n#\n#\n#\n#\n.\n.\n");
  EXPECT_EQ(region(429, 145, 1, 1), "\n.\n");
}

TEST_P(TextTest, Code255IsABlankCell) {
  open();
  memset(tabla, 0xFF, sizeof tabla); // any glyph read would show as ink
  impri(1, 1, 255);
  EXPECT_EQ(region(1, 1, 8, 8), paper_cells(1));
  EXPECT_EQ(drawn(), 64);
}

TEST_P(TextTest, TextBeforeAnyFontIsPaperOnly) {
  open(430, 146, false); // the table as a new process has it, all zero
  printc(0, 0, "A0\xdb");
  EXPECT_EQ(region(0, 0, 24, 8), paper_cells(3));
  EXPECT_EQ(drawn(), 3 * 64);
}

// The framebuffer as the server shows it after redraw.
TEST_P(TextTest, RedrawShowsTheCell) {
  open();
  impri(1, 1, 'A');
  redraw();
  XSync(Midisplay, False);
  const std::vector<unsigned long> shown = read_window(Midisplay, Miventana, 0, 0, 10, 3);
  ASSERT_EQ(shown.size(), 30u);
  EXPECT_EQ(picture(10, 3, [&](int x, int y) { return shade(shown[y * 10 + x]); }), R"(
rrrrrrrrrr
r..##....r
r.####...r
)");
}

// ---- Strings, numbers, messages ------------------------------------------

TEST_P(TextTest, PrintcPlacesCellsOneCellApart) {
  open();
  FONTX = 2;
  FONTY = 1;
  printc(10, 20, "AB");
  // A is 0x30 in its top row, B 0xFC: their first ink columns at 10 + 4, 26 + 0
  EXPECT_EQ(region(8, 20, 36, 1), "\nrr....####........############....rr\n");
  EXPECT_EQ(drawn(), 2 * 128);
}

// A text's cells inside are written as one run: the picture is exactly
// that of its cells drawn one by one, left to right, wherever the text
// starts and ends (cells cut at either side run on into the rows around).
TEST_P(TextTest, PrintcIsItsCellsDrawnOneByOne) {
  struct Case {
    const char *name;
    int x, y, length;
  };
  const Case cases[] = {
      {"inside", 40, 30, 5},
      {"from across the left edge", -3, 30, 12},
      {"to across the right edge", 300, 30, 30},
      {"across both edges", -5, 40, 60},
      {"across the top", 20, -2, 6},
      {"across the bottom", 20, 140, 6},
  };
  const int scales[][2] = {{1, 1}, {1, 2}, {2, 2}, {3, 1}, {2, 3}};
  open();
  std::string text;
  for (int k = 0; k < 60; k++)
    text += static_cast<char>('A' + k % 26);
  for (const auto &scale : scales)
    for (const Case &c : cases) {
      FONTX = scale[0];
      FONTY = scale[1];
      SCOPED_TRACE(std::to_string(FONTX) + "x" + std::to_string(FONTY) + ", " + c.name);
      const std::string s = text.substr(0, c.length);
      fill(kBack);
      for (int k = 0; k < c.length; k++)
        impri(c.x + 8 * FONTX * k, c.y, static_cast<unsigned char>(s[k]));
      std::vector<unsigned long> expected(px::count());
      for (long i = 0; i < px::count(); i++)
        expected[i] = element(i);
      fill(kBack);
      printc(c.x, c.y, s.c_str());
      expect_framebuffer(expected);
    }
}

TEST_P(TextTest, PrintcDrawsAtMost80Characters) {
  open(800, 10); // room for all 100 cells on one row
  const std::string text(100, '\xdb');
  printc(0, 0, text.c_str());
  EXPECT_EQ(region(636, 0, 8, 9), R"(
####rrrr
####rrrr
####rrrr
####rrrr
####rrrr
####rrrr
####rrrr
####rrrr
rrrrrrrr
)");
  EXPECT_EQ(drawn(), 80 * 64);
}

TEST_P(TextTest, PrintnFormatsInVari) {
  struct Case {
    long n;
    const char *text;
  };
  const Case cases[] = {
      {-42, "-42"},
      {0, "0"},
      {7, "7"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
      {LONG_MIN, "-9223372036854775808"},
  };
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    memset(VARI, 'x', sizeof VARI);
    fill(kBack);
    printn(0, 0, c.n);
    const std::string vari(VARI, sizeof VARI);
    EXPECT_EQ(vari, std::string(c.text) + std::string(80 - strlen(c.text), '\0'));
    EXPECT_EQ(region(0, 0, 8 * static_cast<int>(strlen(c.text)), 8), text_picture(c.text));
    EXPECT_EQ(drawn(), 64L * static_cast<long>(strlen(c.text)));
  }
}

TEST_P(TextTest, ErrorDrawsItsMessage) {
  struct Case {
    int code;
    const char *message;
  };
  const Case cases[] = {
      {2, "Fichero no encontrado"}, {8, "Memoria insuficiente"}, {13, "Dato invalido"},
      {0, "Error desconocido"},     {12, "Error desconocido"},   {-1, "Error desconocido"},
  };
  open();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    fill(kBack);
    error(c.code);
    const int w = 8 * static_cast<int>(strlen(c.message));
    EXPECT_EQ(region(0, 0, w, 8), text_picture(c.message));
    EXPECT_EQ(drawn(), 8L * w);
  }
}

// ---- Text on the window ------------------------------------------------------

// The server draws window text in the core font of Migc, baseline FONTYY
// below the given top, glyph in INK on a cell of PAPER, the whole string.
// The same request made by hand on another part of the window must give
// the same pixels.
TEST_P(TextTest, WindowTextIsTheCoreFontAtTheBaseline) {
  open(640, 146);
  SETBUFFER = 0;
  INK = 7;
  PAPER = 4;
  std::string text;
  for (int k = 0; k < 100; k++)
    text += static_cast<char>('A' + k % 26);
  printc(5, 5, text.c_str());
  impri(5, 100, 'Q');

  const auto pixel = [](int c) { return Midepth == 8 ? static_cast<unsigned long>(c) : ICOLOR[c]; };
  GC gc = XCreateGC(Midisplay, Miventana, 0, nullptr);
  XSetFont(Midisplay, gc, Mifont);
  XSetForeground(Midisplay, gc, pixel(7));
  XSetBackground(Midisplay, gc, pixel(4));
  XDrawImageString(Midisplay, Miventana, gc, 5, 50 + FONTYY, text.c_str(), 100);
  XDrawImageString(Midisplay, Miventana, gc, 305, 100 + FONTYY, "Q", 1);
  XFreeGC(Midisplay, gc);
  XSync(Midisplay, False);

  const auto ours = read_window(Midisplay, Miventana, 0, 0, 640, 40);
  EXPECT_EQ(ours, read_window(Midisplay, Miventana, 0, 45, 640, 40));
  EXPECT_EQ(read_window(Midisplay, Miventana, 0, 95, 20, 30),
            read_window(Midisplay, Miventana, 300, 95, 20, 30));
  // Past the 80th character there is still text, in both colours.
  const int past = 5 + 80 * FONTXX;
  const auto tail = read_window(Midisplay, Miventana, past, 0, 20 * FONTXX, 20);
  EXPECT_NE(std::count(tail.begin(), tail.end(), pixel(7)), 0);
  EXPECT_NE(std::count(tail.begin(), tail.end(), pixel(4)), 0);
  // The row just above the baseline is inside the cell, row 0 above it.
  const unsigned long above_baseline = ours[(5 + FONTYY - 1) * 640 + 5];
  EXPECT_TRUE(above_baseline == pixel(7) || above_baseline == pixel(4));
  EXPECT_EQ(std::count(ours.begin(), ours.begin() + 640, pixel(7)), 0);
}

// ---- Loading a font --------------------------------------------------------

// Files in a private directory, removed at the end.
class FontFiles : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quelta-text-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    for (const std::string &f : files)
      unlink(f.c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
  }
  std::string write(const std::string &name, const std::string &content) {
    const std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    files.push_back(path);
    return path;
  }
  // Loads path with the table holding the built-in font and VARI 'x's;
  // returns loadfont's result and what it printed.
  int load(const std::string &path, std::string &out) {
    memcpy(tabla, dataFont, sizeof tabla);
    memset(VARI, 'x', sizeof VARI);
    testing::internal::CaptureStdout();
    const int r = loadfont(path.c_str());
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string dir;
  std::vector<std::string> files;
};

// n bytes of glyph data; never starts with the header mark.
std::string glyph_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++)
    s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

const std::string kHeader = "S123456789";

TEST_F(FontFiles, LoadsWhatTheFileHoldsAndKeepsTheRest) {
  struct Case {
    const char *name;
    std::string content;
    std::string loaded; // the table's first bytes afterwards; the rest is the old font
    std::string vari;   // VARI's first bytes afterwards; the rest untouched
  };
  const Case cases[] = {
      {"header, full", kHeader + glyph_bytes(2040), glyph_bytes(2040), kHeader},
      {"header, long", kHeader + glyph_bytes(5000), glyph_bytes(2040), kHeader},
      {"header, short", kHeader + glyph_bytes(1000), glyph_bytes(1000), kHeader},
      {"header only", kHeader, "", kHeader},
      {"header cut", kHeader.substr(0, 9), "", kHeader.substr(0, 9)},
      {"header mark alone", "S", "", "S"},
      {"no header, full", glyph_bytes(2040), glyph_bytes(2040), glyph_bytes(1)},
      {"no header, 1000 bytes", glyph_bytes(1000), glyph_bytes(1000), glyph_bytes(1)},
      {"no header, 2050 bytes", glyph_bytes(2050), glyph_bytes(2040), glyph_bytes(1)},
      {"no header, 100000 bytes", glyph_bytes(100000), glyph_bytes(2040), glyph_bytes(1)},
      {"no header, 9 bytes", glyph_bytes(9), glyph_bytes(9), glyph_bytes(1)},
      {"one byte", "\x01", "\x01", "\x01"},
      {"empty", "", "", ""},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(load(write("font" + std::to_string(k++), c.content), out), 0);
    EXPECT_EQ(out, "");
    std::string table(dataFont, dataFont + sizeof tabla);
    table.replace(0, c.loaded.size(), c.loaded);
    EXPECT_EQ(std::string(tabla, tabla + sizeof tabla), table);
    EXPECT_EQ(std::string(VARI, sizeof VARI), c.vari + std::string(80 - c.vari.size(), 'x'));
    EXPECT_EQ(pf, nullptr);
  }
}

TEST_F(FontFiles, MissingFileTakesTheBuiltInFont) {
  memset(tabla, 0xAA, sizeof tabla);
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadfont((dir + "/nada").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cargando default font\n");
  EXPECT_EQ(memcmp(tabla, dataFont, sizeof tabla), 0);
  EXPECT_EQ(pf, nullptr);
}

// A directory opens but cannot be read: no font file, the built-in font.
TEST_F(FontFiles, DirectoryTakesTheBuiltInFont) {
  const std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  memset(tabla, 0x55, sizeof tabla);
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadfont(sub.c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cargando default font\n");
  EXPECT_EQ(memcmp(tabla, dataFont, sizeof tabla), 0);
  EXPECT_EQ(pf, nullptr);
}

} // namespace
