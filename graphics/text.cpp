// Bitmap text: the glyph table, character cells, strings, numbers and the
// font loader.
#include "pixels.h"
#include "present.h"
#include "xxgrafi.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

unsigned char tabla[2040];
FILE *pf;
unsigned char *pv1;
unsigned short *pvs1;
unsigned int *pvi1;

namespace {

constexpr int kGlyphRows = 8;                 // a glyph is 8 rows of 8 bits
constexpr int kGlyphs = 255;                  // codes 0..254 have a glyph
constexpr int kMaxChars = 80;                 // printc draws at most this many into the framebuffer
constexpr int kHeaderSize = 10;               // "S" and nine bytes not interpreted
constexpr unsigned char kHeaderMark = 'S';    // first byte of a file with header
constexpr unsigned char kBlank[kGlyphRows]{}; // what code 255 draws: all PAPER

struct Message {
  int code;
  const char *text;
};
constexpr Message kMessages[] = {
    {2, "Fichero no encontrado"},
    {8, "Memoria insuficiente"},
    {13, "Dato invalido"},
};
constexpr const char *kUnknownError = "Error desconocido";

const unsigned char *glyph(unsigned char c) {
  return c < kGlyphs ? tabla + kGlyphRows * c : kBlank;
}

void set_end_cursors() {
  pv1 = pvx + tamaBuffer;
  pvs1 = reinterpret_cast<unsigned short *>(pv1);
  pvi1 = reinterpret_cast<unsigned int *>(pv1);
}

// The pixels of a glyph row, as masks: kLit<T>[bits] has the elements all
// ones where bits has its bit set, bit 7 first. A row of pixels is then
// paper with the difference to ink masked in.
template <class T>
constexpr auto kLit = [] {
  std::array<std::array<T, 8>, 256> t{};
  for (unsigned bits = 0; bits < 256; bits++)
    for (unsigned b = 0; b < 8; b++)
      t[bits][b] = bits & (0x80u >> b) ? static_cast<T>(~T{0}) : T{0};
  return t;
}();

// A cell's colours as the row builder takes them.
template <class T> struct Colours {
  T paper, diff; // diff: ink ^ paper
  Colours() : paper(px::value<T>(PAPER)), diff(static_cast<T>(px::value<T>(INK) ^ paper)) {}
};

// Builds the pixel row of glyph row `bits` at horizontal scale sx into
// line[0 .. 8 * sx): paper, with the difference to ink masked in where a
// bit is set. The inside writer gives the scale as a constant, and its
// instance unrolls into stores of values held in registers.
template <class T, class Scale>
void build_row(T *line, unsigned bits, Scale sx, const Colours<T> &c) {
  const auto &lit = kLit<T>[bits];
  for (int b = 0; b < 8; b++)
    for (long k = 0; k < sx; k++)
      line[b * sx + k] = static_cast<T>(c.paper ^ (c.diff & lit[b]));
}

// The widest row the edge writer builds: cells of a scale up to this.
constexpr long kRowScale = 64;

// Writes any cell, the first pixel at element `first`, from the top pixel
// row down. The cell is addressed linearly, so it runs on into the next row
// at the right edge and into the row above at the left: each pixel row is
// the part of its glyph row that lies inside the framebuffer, copied from
// the row built whole. The writer for cells at an edge, and for scales the
// inside writer has no instance of; a cell wider than kRowScale, which no
// text is drawn at, fills each bit's part instead.
template <class T> void write_cell(long first, const unsigned char *rows) {
  const long sx = FONTX, sy = FONTY;
  const long width = 8 * sx, height = kGlyphRows * sy, n = px::count();
  const Colours<T> c;
  T *&p = px::cursor<T>();
  T line[8 * kRowScale];
  long built = -1; // the glyph row in line
  // Rows wholly above the framebuffer are skipped without a walk.
  long j = first + width > 0 ? 0 : (-first - width) / Wancho + 1;
  for (; j < height; j++) {
    const long start = first + j * Wancho;
    if (start >= n) break;
    const long from = std::clamp(-start, 0L, width), to = std::clamp(n - start, 0L, width);
    const unsigned bits = rows[j / sy];
    p = px::base<T>() + start + from;
    if (sx <= kRowScale) {
      if (j / sy != built) build_row(line, bits, sx, c), built = j / sy;
      p = std::copy(line + from, line + to, p);
      continue;
    }
    for (long i = from; i < to; i++)
      *p++ = static_cast<T>(c.paper ^ (c.diff & kLit<T>[bits][i / sx]));
  }
}

// Writes n cells side by side, wholly inside the framebuffer, the first at
// element `first`, at scale SX x SY: each glyph row is built once and
// copied onto its SY pixel rows, the scale known to the compiler so that
// the row stays in registers. The cursor is left below the last cell, as
// writing the cells one by one leaves it.
template <class T, int SX, int SY> void write_inside(long first, const unsigned char *s, int n) {
  const long stride = Wancho; // held here: the copies below could alias the globals
  const Colours<T> c;
  T *p = nullptr;
  for (int k = 0; k < n; k++) {
    const unsigned char *rows = glyph(s[k]);
    p = px::base<T>() + first + 8L * SX * k;
    for (int r = 0; r < kGlyphRows; r++) {
      T line[8 * SX];
      build_row(line, rows[r], std::integral_constant<int, SX>{}, c);
      for (int y = 0; y < SY; y++, p += stride)
        memcpy(p, line, sizeof line);
    }
  }
  px::cursor<T>() = p;
}

// The scales the inside writer has instances for: 1 and 2 each way, the
// panel's and the library's usual ones. Cells at others take the edge writer.
bool inside_scale() {
  return (FONTX == 1 || FONTX == 2) && (FONTY == 1 || FONTY == 2);
}

template <class T> void write_inside_at_scale(long first, const unsigned char *s, int n) {
  switch (FONTX * 10 + FONTY) {
  case 11: write_inside<T, 1, 1>(first, s, n); break;
  case 12: write_inside<T, 1, 2>(first, s, n); break;
  case 21: write_inside<T, 2, 1>(first, s, n); break;
  default: write_inside<T, 2, 2>(first, s, n); break;
  }
}

// The last column at which a cell at row y lies wholly inside the
// framebuffer, at a scale the inside writer takes; -1 where none does.
long last_inside_column(int y) {
  const long w = 8L * FONTX, h = 8L * FONTY;
  if (!inside_scale() || y < 0 || y + h > Walto) return -1;
  return Wancho - w;
}

// Whether cells can be drawn: a framebuffer is open and the scale draws.
bool cells_drawable() {
  if (!pvx) return false;
  set_end_cursors();
  return FONTX > 0 && FONTY > 0 && Wancho > 0;
}

// Character c with its cell at (x, y), which lies wholly inside or not.
template <class T> void write_char(int x, int y, unsigned char c, bool inside) {
  const long first = static_cast<long>(y) * Wancho + x;
  if (inside)
    write_inside_at_scale<T>(first, &c, 1);
  else
    write_cell<T>(first, glyph(c));
}

void draw_cell(int x, int y, unsigned char c) {
  if (!cells_drawable()) return;
  const bool inside = x >= 0 && x <= last_inside_column(y);
  px::by_format([&]<class T>() { write_char<T>(x, y, c, inside); });
}

// The cells of s from (x, y) to the right, each as impri draws it: at most
// kMaxChars of them, and none whose column no longer fits an int (it is
// past anything drawable). The cells wholly inside, one run of them, are
// written together; cells do not overlap there, and the order of the
// cells at the edges around the run is kept.
void draw_cells(int x, int y, const char *s) {
  if (!cells_drawable()) return;
  const long step = 8L * FONTX, last = last_inside_column(y);
  const auto *u = reinterpret_cast<const unsigned char *>(s);
  px::by_format([&]<class T>() {
    long at = x;
    for (int k = 0; k < kMaxChars && u[k];) {
      if (at < INT_MIN || at > INT_MAX) break;
      if (at < 0 || at > last) {
        write_char<T>(static_cast<int>(at), y, u[k], false);
        k++, at += step;
        continue;
      }
      int n = 1;
      while (k + n < kMaxChars && u[k + n] && at + n * step <= last)
        n++;
      write_inside_at_scale<T>(static_cast<long>(y) * Wancho + at, u + k, n);
      k += n, at += n * step;
    }
  });
}

void draw_on_window(int x, int y, const char *s, int length) {
  present_forget();
  XDrawImageString(Midisplay, Miventana, Migc, x, y + FONTYY, s, length);
}

} // namespace

void impri(int x, int y, unsigned char c) {
  if (SETBUFFER == 1) {
    draw_cell(x, y, c);
    return;
  }
  setcolor();
  draw_on_window(x, y, reinterpret_cast<const char *>(&c), 1);
}

void printc(int x, int y, const char *s) {
  setcolor();
  if (SETBUFFER != 1) {
    draw_on_window(x, y, s, static_cast<int>(std::min(strlen(s), size_t{INT_MAX})));
    return;
  }
  draw_cells(x, y, s);
}

void printn(int x, int y, long n) {
  memset(VARI, 0, sizeof VARI);
  snprintf(VARI, sizeof VARI, "%ld", n);
  printc(x, y, VARI);
}

void error(int code) {
  const char *text = kUnknownError;
  for (const Message &m : kMessages)
    if (m.code == code) text = m.text;
  printc(0, 0, text);
}

namespace {

int load_default_font() {
  printf("Cargando default font\n");
  memcpy(tabla, dataFont, sizeof tabla);
  return 1;
}

// Reads up to n bytes: a short file fills only as far as it goes, and the
// rest keeps what it held. (How much came is of no use here.)
void read_upto(void *to, size_t n, FILE *f) {
  const size_t got = fread(to, 1, n, f);
  static_cast<void>(got);
}

} // namespace

int loadfont(const char *path) {
  pf = fopen(path, "rb");
  if (!pf) return load_default_font();
  // An empty file gives no first byte: the table keeps all it held. One
  // that opens but cannot be read at all (a directory) is no font file.
  const bool first = fread(VARI, 1, 1, pf) == 1;
  if (!first && ferror(pf)) {
    fclose(pf);
    pf = nullptr;
    return load_default_font();
  }
  if (first) {
    if (static_cast<unsigned char>(VARI[0]) == kHeaderMark) {
      read_upto(VARI + 1, kHeaderSize - 1, pf);
      read_upto(tabla, sizeof tabla, pf);
    } else {
      tabla[0] = static_cast<unsigned char>(VARI[0]);
      read_upto(tabla + 1, sizeof tabla - 1, pf);
    }
  }
  fclose(pf);
  pf = nullptr;
  return 0;
}
