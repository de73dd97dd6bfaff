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
constexpr int kMaxInsideScale = 16;           // wider cells take the writer for cells at an edge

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

// Writes the cell whose first pixel is element `first`, from the top pixel
// row down. The cell is addressed linearly, so it runs on into the next row
// at the right edge and into the row above at the left; each pixel row is
// cut to the elements inside the framebuffer once, then written straight.
// This is the writer for cells at an edge of the framebuffer.
template <class T> void write_cut_cell(long first, const unsigned char *rows) {
  const long sx = FONTX, sy = FONTY;
  const long width = 8 * sx, height = kGlyphRows * sy, n = px::count();
  const T ink = px::value<T>(INK), paper = px::value<T>(PAPER);
  T *&p = px::cursor<T>();
  // Rows wholly above the framebuffer are skipped without a walk.
  long j = first + width > 0 ? 0 : (-first - width) / Wancho + 1;
  for (; j < height; j++) {
    const long start = first + j * Wancho;
    if (start >= n) break;
    const long from = std::clamp(-start, 0L, width), to = std::clamp(n - start, 0L, width);
    const unsigned bits = rows[j / sy];
    p = px::base<T>() + start + from;
    if (from == 0 && to == width) { // the whole row is inside: bit by bit
      for (int b = 0; b < 8; b++) {
        const T v = (bits << b) & 0x80 ? ink : paper;
        for (long k = 0; k < sx; k++) *p++ = v;
      }
      continue;
    }
    for (long i = from; i < to; i++)
      *p++ = (bits << (i / sx)) & 0x80 ? ink : paper;
  }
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

// Writes n cells side by side, wholly inside the framebuffer, the first
// at element `first`, at horizontal scale S (1 or 2) and vertical scale SY
// (0: FONTY, known only here): each glyph row is built once in a row
// buffer from the table and copied onto its pixel rows. The cursor is
// left below the last cell, as writing the cells one by one leaves it.
template <class T, int S, int SY>
void write_inside_cells(long first, const unsigned char *s, int n) {
  const long stride = Wancho; // held here: the copies below could alias the globals
  const int sy = SY > 0 ? SY : FONTY;
  const T paper = px::value<T>(PAPER);
  const T diff = static_cast<T>(px::value<T>(INK) ^ paper);
  T *p = nullptr;
  for (int c = 0; c < n; c++) {
    const unsigned char *rows = glyph(s[c]);
    p = px::base<T>() + first + 8L * S * c;
    for (int r = 0; r < kGlyphRows; r++) {
      const auto &lit = kLit<T>[rows[r]];
      T line[8 * S];
      for (int b = 0; b < 8; b++)
        for (int k = 0; k < S; k++)
          line[b * S + k] = static_cast<T>(paper ^ (diff & lit[b]));
      for (int k = 0; k < sy; k++, p += stride)
        memcpy(p, line, sizeof line);
    }
  }
  px::cursor<T>() = p;
}

// The same at any other scale up to kMaxInsideScale, each bit's pixels
// filled in.
template <class T> void write_inside_cells_scaled(long first, const unsigned char *s, int n) {
  const long stride = Wancho;
  const int sx = FONTX, sy = FONTY;
  const T paper = px::value<T>(PAPER), ink = px::value<T>(INK);
  T *p = nullptr;
  for (int c = 0; c < n; c++) {
    const unsigned char *rows = glyph(s[c]);
    p = px::base<T>() + first + 8L * sx * c;
    for (int r = 0; r < kGlyphRows; r++) {
      T line[8 * kMaxInsideScale];
      for (int b = 0; b < 8; b++)
        std::fill_n(line + b * sx, sx, (rows[r] << b) & 0x80 ? ink : paper);
      for (int k = 0; k < sy; k++, p += stride)
        memcpy(p, line, sizeof(T) * 8 * sx);
    }
  }
  px::cursor<T>() = p;
}

// The inside writer for the scale in use: the panel's scales, 1 and 2 wide
// and 2 high, have writers of their own. Called through a pointer, each
// stays a function apart, small enough for the compiler to hold a built
// pixel row in registers.
template <class T> void write_inside(long first, const unsigned char *s, int n) {
  using Writer = void (*)(long, const unsigned char *, int);
  Writer writer = write_inside_cells_scaled<T>;
  if (FONTX == 1) writer = FONTY == 2 ? write_inside_cells<T, 1, 2> : write_inside_cells<T, 1, 0>;
  if (FONTX == 2) writer = FONTY == 2 ? write_inside_cells<T, 2, 2> : write_inside_cells<T, 2, 0>;
  writer(first, s, n);
}

// The last column at which a cell at row y lies wholly inside the
// framebuffer, at a scale up to kMaxInsideScale; -1 where none does.
long last_inside_column(int y) {
  const long w = 8L * FONTX, h = 8L * FONTY;
  if (FONTX > kMaxInsideScale || y < 0 || y + h > Walto) return -1;
  return Wancho - w;
}

// Whether cells can be drawn: a framebuffer is open and the scale draws.
bool cells_drawable() {
  if (!pvx) return false;
  set_end_cursors();
  return FONTX > 0 && FONTY > 0 && Wancho > 0;
}

// Character c with its cell at (x, y), which lies wholly inside or not.
template <class T> void write_cell(int x, int y, unsigned char c, bool inside) {
  const long first = static_cast<long>(y) * Wancho + x;
  if (inside)
    write_inside<T>(first, &c, 1);
  else
    write_cut_cell<T>(first, glyph(c));
}

void draw_cell(int x, int y, unsigned char c) {
  if (!cells_drawable()) return;
  const bool inside = x >= 0 && x <= last_inside_column(y);
  px::by_format([&]<class T>() { write_cell<T>(x, y, c, inside); });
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
        write_cell<T>(static_cast<int>(at), y, u[k], false);
        k++, at += step;
        continue;
      }
      int n = 1;
      while (k + n < kMaxChars && u[k + n] && at + n * step <= last)
        n++;
      write_inside<T>(static_cast<long>(y) * Wancho + at, u + k, n);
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
