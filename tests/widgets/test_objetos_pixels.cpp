// The widgets' pixels, read from the framebuffer of a window opened on Xvfb.
//
// Pictures show one palette index per pixel as a hex digit ('?' for a value
// that is none of the 16 base colours). Everything is drawn on a framebuffer
// cleared to blue (4), so a '4' in a picture is a pixel the widget left alone.

// gtest first: Xlib defines None and Bool as macros that gtest uses as names.
#include <gtest/gtest.h>

#include "elements.h"
#include "objetos.h"
#include "picture.h"
#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Expectations fall back to this index wherever a widget should leave the screen alone, so no
// widget under test may be expected to paint with it.
constexpr int kGround = 4; // what the framebuffer holds before a widget draws
constexpr char kHex[] = "0123456789abcdef";

// The fixture saves and restores these variables through this list, so a test may assign any of
// them. The loops and saved_ use a literal 16, which must grow with the list.
int *const kScheme[] = {&C_PAPER,       &C_TEXT,        &C_BOTONPAPER0,  &C_BOTONPAPER1,
                        &C_BOTONTEXT0,  &C_BOTONTEXT1,  &C_CBOTONPAPER0, &C_CBOTONPAPER1,
                        &C_CBOTONTEXT0, &C_CBOTONTEXT1, &C_CHEQUEO0,     &C_CHEQUEO1,
                        &C_EDITPAPER,   &C_EDITTEXT,    &C_SPINPAPER,    &C_SPINTEXT};

// The base colour framebuffer pixel (x, y) holds, as a hex digit.
char colour(int x, int y) {
  // Outside the window the answer is a blank, which no expected picture contains, so a region that
  // runs off the framebuffer fails its comparison instead of reading past the buffer.
  if (x < 0 || y < 0 || x >= Wancho || y >= Walto) return ' ';
  char c = '?';
  // The search goes down and does not stop at a match, so the lowest index wins if two base
  // colours have the same pixel value.
  for (int k = 15; k >= 0; k--)
    if (element(x, y) == value_of(k)) c = kHex[k];
  return c;
}

std::string shot(int x, int y, int w, int h) {
  return picture(w, h, [&](int i, int j) { return colour(x + i, y + j); });
}

// The picture of a region as `want(x, y)` gives each pixel's palette index.
template <class F> std::string expect(int x, int y, int w, int h, F want) {
  // The mask keeps the lookup inside kHex, but it also turns -1 into 'f'. A `want` built on
  // Text::at or Framed::at must therefore replace their -1 with a real colour first.
  return picture(w, h, [&](int i, int j) { return kHex[want(x + i, y + j) & 15]; });
}

// Pixels anywhere in the framebuffer that differ from `want`.
template <class F> int mismatches(F want) {
  // Scans the whole window, so it also catches stray pixels far from the widget, which a
  // comparison of one region would miss. Zero means that every pixel is as wanted.
  int n = 0;
  for (int y = 0; y < Walto; y++)
    for (int x = 0; x < Wancho; x++)
      n += colour(x, y) != kHex[want(x, y) & 15];
  return n;
}

// A text drawn at (x, y) in the built-in font at the current scale.
struct Text {
  int x, y;
  const char *s;
  int ink, paper;

  // Colour of pixel (px, py) in the text's cells, or -1 outside them.
  int at(int px, int py) const {
    // The scale is read at each call, not kept in the Text, so FONTX and FONTY must still be what
    // they were when the widget drew.
    const int cw = 8 * FONTX, ch = 8 * FONTY, n = static_cast<int>(strlen(s));
    // Pixels left of or above the text leave here, so the divisions below never see a negative
    // offset. An empty string has n = 0 and so covers no pixel at all.
    if (px < x || py < y || px >= x + cw * n || py >= y + ch) return -1;
    // Unsigned, because a character above 127 could otherwise become a negative index into tabla.
    const unsigned char c = s[(px - x) / cw];
    // Undoes the scaling: at FONTX 2, a pixel 19 to the right of x is in character 19 / 16 = 1, at
    // bit 19 % 16 / 2 = 1, which the mask 0x80 >> 1 tests. Bit 0 is the leftmost.
    const int bit = (px - x) % cw / FONTX, row = (py - y) / FONTY;
    return tabla[8 * c + row] & (0x80 >> bit) ? ink : paper;
  }
};

// A rectangle filled in `face` and outlined in black, both corners inclusive.
struct Framed {
  int x1, y1, x2, y2, face;

  // Answers 0, black, on the outline and -1 outside, so callers have to test for >= 0 and not for
  // non-zero.
  int at(int x, int y) const {
    if (x < x1 || x > x2 || y < y1 || y > y2) return -1;
    return x == x1 || x == x2 || y == y1 || y == y2 ? 0 : face;
  }
};

// Text over a framed rectangle over the untouched ground.
int layered(const Text &t, const Framed &f, int x, int y) {
  // Text comes first because it is drawn last: where a long text crosses the frame, its cells hide
  // the outline. Both ink and paper count as covered, so the paper strip hides it too.
  if (int c = t.at(x, y); c >= 0) return c;
  if (int c = f.at(x, y); c >= 0) return c;
  return kGround;
}

// Opens the window at the wanted depth and gives each test the same start: built-in font, scale 2
// by 2, blue ground. The colour scheme is saved in the constructor, before a test can change it,
// and put back in TearDown.
class Widgets : public testing::Test {
protected:
  explicit Widgets(int depth = 24) : depth_(depth) {
    for (int i = 0; i < 16; i++)
      saved_[i] = *kScheme[i];
  }

  void SetUp() override {
    // A skip here keeps the test body from running, but gtest still calls TearDown, which can
    // restore the scheme because the constructor has already filled saved_.
    if (!xvfb(depth_).ok()) GTEST_SKIP() << "Xvfb did not start at depth " << depth_;
    open_window();
    ASSERT_EQ(Midepth, depth_);
    paleta();
    loadfont("/nonexistent/quelta-font"); // no such file: the built-in font
    SETBUFFER = 1;
    // The positions and sizes in most tests assume this scale, at which a character is 16 by 16
    // pixels. A test that needs another sets it in its own body, and the next SetUp brings this
    // one back.
    FONTX = FONTY = 2;
    clear(kGround);
  }

  void TearDown() override {
    // The tests assign scheme variables freely, and others expect literal colours from the
    // starting scheme, so without this the outcome would depend on the order of the tests.
    for (int i = 0; i < 16; i++)
      *kScheme[i] = saved_[i];
    mode(2);
  }

private:
  int depth_;
  int saved_[16];
};

// The same fixture on an 8-bit screen, where a pixel is a palette index and not a colour value.
class Widgets8 : public Widgets {
protected:
  Widgets8() : Widgets(8) {}
};

// ---- Buttons ----------------------------------------------------------------

// Each look at (20, 20), with a pixel of ground around it: r, r(1), r(2) and
// the face, and for a 2 x 2 button the order in which the frames overlap.
void check_looks() {
  // In the 2 x 2 cases r(1) shrinks to the single pixel (21, 21) and r(2) has its corners swapped,
  // so it falls on r again. The outer ring then shows which of the two came last: 0 for the
  // released Boton, where r wins, but 1 for the pressed one and 8 for the CBoton, where r(2) does.
  const struct {
    const char *what;
    void (*draw)(int w, int h);
    int w, h;
    const char *want;
  } cases[] = {
      {"Boton released", [](int w, int h) { Boton(20, 20, w, h, "").Dibujar(false); }, 8, 6,
       R"(
44444444444
40000000004
40888888804
40888888804
40881118804
40888888804
40888888804
40000000004
44444444444
)"},
      {"Boton pressed", [](int w, int h) { Boton(20, 20, w, h, "").Dibujar(true); }, 8, 6,
       R"(
44444444444
40000000004
40111111104
40111111104
40119991104
40111111104
40111111104
40000000004
44444444444
)"},
      {"CBoton on",
       [](int w, int h) {
         CBoton b(20, 20, w, h, "");
         b.SetValue(true);
         b.Dibujar();
       },
       8, 6,
       R"(
44444444444
40000000004
40888888804
40888888804
40883338804
40888888804
40888888804
40000000004
44444444444
)"},
      {"CBoton off (new)", [](int w, int h) { CBoton(20, 20, w, h, "").Dibujar(); }, 8, 6,
       R"(
44444444444
40000000004
40111111104
40188888104
40181118104
40188888104
40111111104
40000000004
44444444444
)"},
      {"Boton released 2x2", [](int w, int h) { Boton(20, 20, w, h, "").Dibujar(false); }, 2, 2,
       R"(
44444
40004
40804
40004
44444
)"},
      {"Boton pressed 2x2", [](int w, int h) { Boton(20, 20, w, h, "").Dibujar(true); }, 2, 2,
       R"(
44444
41114
41114
41114
44444
)"},
      {"CBoton off 2x2", [](int w, int h) { CBoton(20, 20, w, h, "").Dibujar(); }, 2, 2,
       R"(
44444
48884
48184
48884
44444
)"},
  };
  for (const auto &c : cases) {
    clear(kGround);
    c.draw(c.w, c.h);
    // Both corners belong to the button, so a width of 8 covers 9 pixels, 20 to 28. One pixel of
    // ground on either side makes 11, hence the + 3.
    EXPECT_EQ(shot(19, 19, c.w + 3, c.h + 3), c.want) << c.what;
  }
}

TEST_F(Widgets, ButtonLooks) {
  check_looks();
}

TEST_F(Widgets8, ButtonLooksStorePaletteIndices) {
  // The read through unsigned char below is right only with one byte per pixel, so the test stops
  // here otherwise.
  ASSERT_EQ(nbscreen, 1);
  check_looks();
  // With r, r(1) and r(2) taking three pixels on every side, (23, 23) is the first pixel of the
  // face.
  Boton(20, 20, 8, 6, "").Dibujar(true);
  EXPECT_EQ(*px::at<unsigned char>(23, 23), 9) << "the pressed face, as the index itself";
}

// The label starts at x1 + (x2 - x1) / 2 - 8n, row y1 + 5, whatever the
// scale, on a strip of face colour; compared over the face inside r(2).
TEST_F(Widgets, LabelsSitOnTheFace) {
  // EXIT starts at 284 + 89 / 2 - 8 * 4 = 296. Of the 25 characters only 19 are shown, and n is
  // that 19, so the start is 40 + 160 - 152 = 48 and not 0. The last case has no cells, so its
  // start does not matter.
  const struct {
    const char *what;
    int x, y, w, h;
    const char *label, *shown;
    int start, fontx, fonty;
  } cases[] = {
      {"EXIT", 284, 104, 89, 24, "EXIT", "EXIT", 296, 2, 2},
      {"one character", 8, 60, 89, 24, "<", "<", 44, 2, 2},
      {"wider than the button", 60, 10, 100, 24, "ABCDEFGHIJKL", "ABCDEFGHIJKL", 14, 2, 2},
      {"25 characters", 40, 100, 320, 24, "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRS", 48, 2,
       2},
      {"scale 1", 8, 60, 89, 24, "AB", "AB", 36, 1, 1},
      {"scale 3 by 2", 100, 60, 89, 24, "AB", "AB", 128, 3, 2},
      {"empty", 8, 60, 89, 24, "", "", 0, 2, 2},
  };
  for (const auto &c : cases) {
    // Set before drawing and left alone until the comparison, since both the widget and Text::at
    // depend on it. 8n is half the label's width only at FONTX 2, so at other scales the label is
    // off centre.
    FONTX = c.fontx;
    FONTY = c.fonty;
    clear(kGround);
    Boton(c.x, c.y, c.w, c.h, c.label).Dibujar(false);
    const Text label{c.start, c.y + 5, c.shown, C_BOTONTEXT0, C_BOTONPAPER0};
    auto want = [&](int x, int y) {
      int t = label.at(x, y);
      return t >= 0 ? t : C_BOTONPAPER0;
    };
    // The face runs from x1 + 3 to x2 - 3, which is w - 5 pixels. Whatever a wide label does
    // beyond the face is not compared here.
    const int x = c.x + 3, y = c.y + 3, w = c.w - 5, h = c.h - 5;
    EXPECT_EQ(shot(x, y, w, h), expect(x, y, w, h, want)) << c.what;
  }
}

// Every look reads its own face and text variables at the moment it draws.
TEST_F(Widgets, EachLookPaintsWithItsOwnScheme) {
  // Eight different values, none of them the ground's 4, so a look that took a neighbour's
  // variable would show in the picture.
  C_BOTONPAPER0 = 5;
  C_BOTONPAPER1 = 7;
  C_BOTONTEXT0 = 10;
  C_BOTONTEXT1 = 11;
  C_CBOTONPAPER0 = 2;
  C_CBOTONPAPER1 = 6;
  C_CBOTONTEXT0 = 12;
  C_CBOTONTEXT1 = 13;
  const struct {
    const char *what;
    void (*draw)();
    int face, ink;
  } cases[] = {
      {"Boton released", [] { Boton(20, 20, 89, 24, "AB").Dibujar(false); }, 5, 10},
      {"Boton pressed", [] { Boton(20, 20, 89, 24, "AB").Dibujar(true); }, 7, 11},
      {"CBoton off", [] { CBoton(20, 20, 89, 24, "AB").Dibujar(); }, 2, 12},
      {"CBoton on",
       [] {
         CBoton b(20, 20, 89, 24, "AB");
         b.SetValue(true);
         b.Dibujar();
       },
       6, 13},
  };
  for (const auto &c : cases) {
    clear(kGround);
    c.draw();
    // The label's start for two characters on a button 89 wide: 20 + 44 - 8 * 2 = 48.
    const Text label{20 + 44 - 16, 25, "AB", c.ink, c.face};
    auto want = [&](int x, int y) {
      int t = label.at(x, y);
      return t >= 0 ? t : c.face;
    };
    EXPECT_EQ(shot(23, 23, 84, 19), expect(23, 23, 84, 19, want)) << c.what;
    // Drawing also leaves the look's own pair in the global text colours, which a later text would
    // use.
    EXPECT_EQ(INK, c.ink) << c.what;
    EXPECT_EQ(PAPER, c.face) << c.what;
  }
}

// Redraws without clearing in between, as a button in use is redrawn: a pixel of the pressed look
// that the released one failed to cover would remain and break the comparison.
TEST_F(Widgets, ReleasedOverPressedLeavesExactlyTheReleasedLook) {
  const Boton b(20, 20, 89, 24, "vol>");
  b.Dibujar(false);
  const std::string released = shot(19, 19, 92, 27);
  clear(kGround);
  b.Dibujar(true);
  b.Dibujar(false);
  EXPECT_EQ(shot(19, 19, 92, 27), released);

  CBoton t(20, 20, 89, 24, "scan");
  t.Dibujar();
  const std::string off = shot(19, 19, 92, 27);
  t.SetValue(true);
  t.Dibujar();
  t.SetValue(false);
  t.Dibujar();
  EXPECT_EQ(shot(19, 19, 92, 27), off);
}

TEST_F(Widgets, DibujarLeavesTheTextColours) {
  // The numbers are the starting scheme's, written out and not read from the C_ variables, so a
  // changed default shows up here.
  const struct {
    const char *what;
    void (*draw)();
    int ink, paper;
  } cases[] = {
      {"Boton released", [] { Boton(0, 0, "x").Dibujar(false); }, 0, 1},
      {"Boton pressed", [] { Boton(0, 0, "x").Dibujar(true); }, 0, 9},
      {"CBoton off", [] { CBoton(0, 0, "x").Dibujar(); }, 0, 1},
      {"TextoE", [] { TextoE(0, 0, "x").Dibujar(); }, 0, 5},
      {"TextoS", [] { TextoS(0, 0, "x").Dibujar(); }, 0, 1},
      {"TextoS in colour", [] { TextoS(0, 0, "x").DibujarColor(7, 3); }, 7, 3},
      {"Chequeo", [] { Chequeo(0, 0, "x", true).Dibujar(); }, 0, 1},
      {"SpinBox", [] { SpinBox(0, 0).Dibujar(); }, 0, 2},
  };
  for (const auto &c : cases) {
    // No case expects 11, so a widget that left either variable untouched would fail.
    INK = PAPER = 11;
    c.draw();
    EXPECT_EQ(INK, c.ink) << c.what;
    EXPECT_EQ(PAPER, c.paper) << c.what;
  }
}

// ---- Text field, label, check box -------------------------------------------

// At the panel's scale: characters 8 wide, 16 tall, from (x1 + 4, y1 + 4),
// not clipped to the field.
TEST_F(Widgets, TextFieldFrameAndText) {
  // The longest text is cut to 19 characters, 152 pixels from x = 12, and ends at 163. Its picture
  // is therefore 160 wide, 7 to 166, to take in some ground after it; the others need only the
  // field, 8 to 93, and a pixel on either side.
  const struct {
    const char *what;
    void (*set)(TextoE &);
    const char *shown;
    int width;
  } cases[] = {
      {"constructed", [](TextoE &) {}, "Frecu", 88},
      {"number", [](TextoE &e) { e.Value(103.5f); }, "103.50", 88},
      {"empty", [](TextoE &e) { e.Value(""); }, "", 88},
      {"runs past x2", [](TextoE &e) { e.Value("abcdefghijklmnopqrstuvwxyz"); },
       "abcdefghijklmnopqrs", 160},
  };
  // SetUp left 2 by 2, so this is needed before both the drawing and the expected picture.
  FONTX = 1;
  FONTY = 2;
  for (const auto &c : cases) {
    clear(kGround);
    TextoE e(8, 6, 85, 24, "Frecu");
    c.set(e);
    e.Dibujar();
    const Text text{12, 10, c.shown, C_EDITTEXT, C_EDITPAPER};
    const Framed field{8, 6, 93, 30, C_EDITPAPER};
    auto want = [&](int x, int y) { return layered(text, field, x, y); };
    EXPECT_EQ(shot(7, 5, c.width, 27), expect(7, 5, c.width, 27, want)) << c.what;
  }
}

TEST_F(Widgets, LabelPaintsOnlyItsCells) {
  // In the last case the scheme differs from the colours passed in, so the test would notice if
  // DibujarColor used the scheme instead.
  const struct {
    const char *what;
    int scheme_text, scheme_paper;
    void (*draw)(const TextoS &);
    int ink, paper;
  } cases[] = {
      {"scheme", 0, 1, [](const TextoS &s) { s.Dibujar(); }, 0, 1},
      {"changed scheme", 3, 6, [](const TextoS &s) { s.Dibujar(); }, 3, 6},
      {"own colours", 3, 6, [](const TextoS &s) { s.DibujarColor(7, 1); }, 7, 1},
  };
  for (const auto &c : cases) {
    C_TEXT = c.scheme_text;
    C_PAPER = c.scheme_paper;
    clear(kGround);
    c.draw(TextoS(100, 8, "MHz"));
    // The text hangs 3 pixels below the y given to the constructor: 8 + 3 = 11.
    const Text text{100, 11, "MHz", c.ink, c.paper};
    auto want = [&](int x, int y) {
      int t = text.at(x, y);
      return t >= 0 ? t : kGround;
    };
    EXPECT_EQ(shot(98, 9, 52, 20), expect(98, 9, 52, 20, want)) << c.what;
    // The picture above makes a failure readable; this count extends the check to the rest of the
    // window, where the label must not have painted.
    EXPECT_EQ(mismatches(want), 0) << c.what;
  }
}

TEST_F(Widgets, CheckBoxSquareMarkAndCaption) {
  // The mark is a 9 by 9 block from (14, 14) to (22, 22), four pixels in from the outline, which
  // runs from 10 to 26.
  const char *const marked = R"(
4444444444444444444
4000000000000000004
4011111111111111104
4011111111111111104
4011111111111111104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011177777777711104
4011111111111111104
4011111111111111104
4011111111111111104
4000000000000000004
4444444444444444444
)";
  const char *const clear_box = R"(
4444444444444444444
4000000000000000004
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4011111111111111104
4000000000000000004
4444444444444444444
)";
  const struct {
    const char *what;
    bool clear_after_drawing;
    const char *square;
  } cases[] = {
      {"marked", false, marked},
      {"marked, then set(false)", true, clear_box},
  };
  for (const auto &c : cases) {
    clear(kGround);
    Chequeo box(10, 10, "Canal", true);
    box.Dibujar();
    if (c.clear_after_drawing) {
      // The marked box is still on the screen, so the second drawing has to paint paper over the
      // old mark to give the empty square.
      box.set(false);
      box.Dibujar();
    }
    EXPECT_EQ(shot(9, 9, 19, 19), c.square) << c.what;
    // The caption hangs from the square's top row, 3 pixels right of its outline.
    const Text caption{30, 10, "Canal", C_TEXT, C_PAPER};
    // The gap between square and caption is expected to stay ground, so a caption strip that
    // started too early would fail.
    auto want = [&](int x, int y) {
      int t = caption.at(x, y);
      return t >= 0 ? t : kGround;
    };
    EXPECT_EQ(shot(27, 9, 86, 18), expect(27, 9, 86, 18, want)) << c.what;
  }
}

// ---- Spin boxes -------------------------------------------------------------

TEST_F(Widgets, SpinBoxArrowColumn) {
  // The picture stops at x1 + 19, just before the text. Its black lines fix the divider at x1 + 18
  // and the split between the two arrows at y1 + 12.
  SpinBox(10, 10).Dibujar();
  EXPECT_EQ(shot(10, 10, 20, 25), R"(
00000000000000000000
02222222202222222202
02222222020222222202
02222220222022222202
02222202222202222202
02222202222202222202
02222022222220222202
02220222222222022202
02202222222222202202
02202222222222202202
02022222222222220202
00222222222222222002
00000000000000000002
02222222222222222202
00222222222222222002
02022222222222220202
02202222222222202202
02202222222222202202
02220222222222022202
02222022222220222202
02222202222202222202
02222202222202222202
02222220222022222202
02222222020222222202
00000000000000000000
)");
}

// Right of the arrow column: the frame, the paper and the text from
// (x1 + 20, y1 + 5), which is not clipped to the box.
TEST_F(Widgets, SpinBoxesDrawTheirText) {
  // Static, because the lambdas below must capture nothing to convert to plain function pointers,
  // and they can still name static locals.
  static char borrowed[] = "abc";
  static const char *const empty = "";
  const struct {
    const char *what;
    void (*draw)();
    int x1, y1, x2, y2;
    const char *shown;
  } cases[] = {
      {"number", [] { SpinBox(10, 10).Dibujar(); }, 10, 10, 60, 34, "0"},
      {"negative number",
       [] {
         SpinBox s(10, 10);
         s.SetValue(-7);
         s.Dibujar();
       },
       10, 10, 60, 34, "-7"},
      {"INT_MIN runs past x2",
       [] {
         SpinBox s(10, 10);
         s.SetValue(INT_MIN);
         s.Dibujar();
       },
       10, 10, 60, 34, "-2147483648"},
      {"copied item",
       [] {
         // The list has a single item, so Increm has nowhere to go and the same text must still be
         // shown.
         SpinBoxD d(10, 40);
         d.Append("Uno");
         d.Increm();
         d.Dibujar();
       },
       10, 40, 110, 64, "Uno"},
      {"25 characters copied",
       [] {
         SpinBoxD d(0, 70, 420, 24);
         d.Append("ABCDEFGHIJKLMNOPQRSTUVWXY");
         d.Dibujar();
       },
       0, 70, 420, 94, "ABCDEFGHIJKLMNOPQRS"},
      {"borrowed item as it is at drawing time",
       [] {
         SpinBoxS s(10, 100);
         s.Append(borrowed);
         s.Dibujar();
         // SpinBoxS keeps the caller's pointer, so new text in the same array appears at the next
         // drawing without another Append. The caller's string must therefore outlive the box.
         strcpy(borrowed, "xyz");
         clear(kGround);
         s.Dibujar();
       },
       10, 100, 110, 124, "xyz"},
      {"borrowed empty text",
       [] {
         SpinBoxS s(10, 100);
         s.Append(empty);
         s.Dibujar();
       },
       10, 100, 110, 124, ""},
  };
  for (const auto &c : cases) {
    clear(kGround);
    c.draw();
    const Text text{c.x1 + 20, c.y1 + 5, c.shown, C_SPINTEXT, C_SPINPAPER};
    const Framed box{c.x1, c.y1, c.x2, c.y2, C_SPINPAPER};
    auto want = [&](int x, int y) { return layered(text, box, x, y); };
    // Starts after the divider at x1 + 18, because Framed knows nothing of the arrows.
    const int x = c.x1 + 19, y = c.y1 - 1;
    // Reaches one pixel past the box or the text, whichever ends later. INT_MIN has 11 characters,
    // so its text ends before 30 + 176 = 206 and w is 206 + 2 - 29 = 179. The 16 is a character's
    // width at FONTX 2.
    const int w = std::max(c.x2, text.x + 16 * static_cast<int>(strlen(c.shown))) + 2 - x;
    EXPECT_EQ(shot(x, y, w, c.y2 - c.y1 + 3), expect(x, y, w, c.y2 - c.y1 + 3, want)) << c.what;
  }
}

// No item at valor, or valor naming no slot at all: no pixel, no colour change.
TEST_F(Widgets, TextSpinBoxesWithoutAnItemDrawNothing) {
  // The values lie on both sides of the valid range: -1 and 15 are the nearest misses around
  // fifteen items, numbered 0 to 14, and INT_MIN and INT_MAX the farthest. The value 3 with two
  // items names an empty place.
  const struct {
    const char *what;
    void (*draw)();
  } cases[] = {
      {"new SpinBoxD", [] { SpinBoxD(10, 10).Dibujar(); }},
      {"SpinBoxD past its items",
       [] {
         SpinBoxD d(10, 10);
         d.Append("uno");
         d.Append("dos");
         d.SetValue(3);
         d.Dibujar();
       }},
      {"SpinBoxD at -1",
       [] {
         SpinBoxD d(10, 10);
         d.Append("uno");
         d.SetValue(-1);
         d.Dibujar();
       }},
      {"SpinBoxD at 15",
       [] {
         SpinBoxD d(10, 10);
         for (int i = 0; i < 15; i++)
           d.Append("item");
         d.SetValue(15);
         d.Dibujar();
       }},
      {"SpinBoxD at INT_MIN",
       [] {
         SpinBoxD d(10, 10);
         d.Append("uno");
         d.SetValue(INT_MIN);
         d.Dibujar();
       }},
      {"new SpinBoxS", [] { SpinBoxS(10, 10).Dibujar(); }},
      {"SpinBoxS at -1",
       [] {
         SpinBoxS s(10, 10);
         s.Append("uno");
         s.SetValue(-1);
         s.Dibujar();
       }},
      {"SpinBoxS at INT_MAX",
       [] {
         SpinBoxS s(10, 10);
         for (int i = 0; i < 15; i++)
           s.Append("item");
         s.SetValue(INT_MAX);
         s.Dibujar();
       }},
  };
  for (const auto &c : cases) {
    clear(kGround);
    // A marker no drawing here should replace: a box without an item has to return before it sets
    // the text colours, not merely before it paints.
    INK = PAPER = 11;
    c.draw();
    EXPECT_EQ(mismatches([](int, int) { return kGround; }), 0) << c.what;
    EXPECT_EQ(INK, 11) << c.what;
    EXPECT_EQ(PAPER, 11) << c.what;
  }
}

} // namespace
