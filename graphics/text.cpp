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
    for (long i = from; i < to; i++)
      *p++ = (bits << (i / sx)) & 0x80 ? ink : paper;
  }
}

// The eight pixels of a glyph row: each byte of kSpread[bits] is 0xFF where
// the bit is set (bit 7 first). Widened with its sign to the element, it
// masks the difference from paper to ink in, and the eight pixels form one
// loop the compiler vectorises.
constexpr auto kSpread = [] {
  std::array<uint64_t, 256> t{};
  for (unsigned bits = 0; bits < 256; bits++)
    for (unsigned b = 0; b < 8; b++)
      if (bits & (0x80u >> b)) t[bits] |= uint64_t{0xFF} << (8 * b);
  return t;
}();

// A cell wholly inside the framebuffer, at a horizontal scale of SX (0: the
// scale FONTX, known only here): each glyph row is built once into a row
// buffer and copied onto its FONTY pixel rows.
template <class T, int SX> void write_inside_cell(long first, const unsigned char *rows) {
  constexpr int kMaxWidth = 8 * 16; // wider cells take the cut writer
  const int sx = SX ? SX : FONTX, width = 8 * sx;
  const T ink = px::value<T>(INK), paper = px::value<T>(PAPER);
  const T diff = ink ^ paper;
  T *&p = px::cursor<T>();
  p = px::base<T>() + first;
  for (int r = 0; r < kGlyphRows; r++) {
    unsigned char lit[8];
    memcpy(lit, &kSpread[rows[r]], 8);
    T eight[8];
    for (int b = 0; b < 8; b++)
      eight[b] = static_cast<T>(paper ^ (diff & static_cast<T>(static_cast<signed char>(lit[b]))));
    T row[kMaxWidth];
    for (int i = 0; i < width; i++)
      row[i] = eight[i / sx];
    for (int k = 0; k < FONTY; k++, p += Wancho)
      memcpy(p, row, static_cast<size_t>(width) * sizeof(T));
  }
}

// Whether the cell at (x, y) lies wholly inside the framebuffer, at a
// scale the row buffer holds.
bool cell_inside(int x, int y) {
  const long w = 8L * FONTX, h = 8L * FONTY;
  return FONTX <= 16 && x >= 0 && y >= 0 && x + w <= Wancho && y + h <= Walto;
}

void draw_cell(int x, int y, unsigned char c) {
  if (!pvx) return; // no framebuffer open
  set_end_cursors();
  if (FONTX <= 0 || FONTY <= 0 || Wancho <= 0) return;
  const long first = static_cast<long>(y) * Wancho + x;
  const unsigned char *rows = glyph(c);
  const bool inside = cell_inside(x, y);
  px::by_format([&]<class T>() {
    if (!inside)
      write_cut_cell<T>(first, rows);
    else if (FONTX == 1)
      write_inside_cell<T, 1>(first, rows);
    else if (FONTX == 2)
      write_inside_cell<T, 2>(first, rows);
    else
      write_inside_cell<T, 0>(first, rows);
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
  const long step = 8L * FONTX;
  long at = x;
  for (int k = 0; k < kMaxChars && s[k]; k++, at += step) {
    // A cell whose column no longer fits an int is past anything drawable.
    if (at < INT_MIN || at > INT_MAX) break;
    impri(static_cast<int>(at), y, static_cast<unsigned char>(s[k]));
  }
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
