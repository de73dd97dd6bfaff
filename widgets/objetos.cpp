// The widget set: rectangles, texts, looks and hit tests.
#include "objetos.h"

#include "xxgrafi.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <type_traits>

int C_PAPER = 1;
int C_TEXT = 0;
int C_BOTONPAPER0 = 1;
int C_BOTONPAPER1 = 9;
int C_BOTONTEXT0 = 0;
int C_BOTONTEXT1 = 0;
int C_CBOTONPAPER0 = 1;
int C_CBOTONPAPER1 = 3;
int C_CBOTONTEXT0 = 0;
int C_CBOTONTEXT1 = 0;
int C_CHEQUEO0 = 1;
int C_CHEQUEO1 = 7;
int C_EDITPAPER = 5;
int C_EDITTEXT = 0;
int C_SPINPAPER = 2;
int C_SPINTEXT = 0;

namespace {

constexpr int kBlack = 0;    // outlines and arrows
constexpr int kWhite = 1;    // light bevel of the buttons
constexpr int kDarkGrey = 8; // dark bevel of the buttons

constexpr int kButtonW = 100, kButtonH = 24; // short-form button and field size
constexpr int kSpinW = 50, kSpinH = 24;      // short-form numeric spin box size
constexpr int kSpinTextW = 100;              // short-form text spin box width
constexpr int kCheckSide = 16;               // check box square, corner to corner

constexpr int kLabelRow = 5;   // button and spin-box text, below y1
constexpr int kFieldInset = 4; // text field text, right of x1 and below y1
constexpr int kCaptionGap = 4; // check-box caption, right of x2
constexpr int kMarkInset = 4;  // check-box mark, inside the square
constexpr int kLabelHang = 3;  // label text, below its point
constexpr int kArrowEdge = 18; // spin box arrow column's right edge, right of x1
constexpr int kArrowTip = 9;   // spin box arrow tips, right of x1
constexpr int kArrowZone = 20; // spin box arrow hit zone ends before x1 + this
constexpr int kSpinText = 20;  // spin box text, right of x1

// "%d" of any int, and "%.2f" of any float: sign, every integer digit of
// FLT_MAX, point, two decimals and the terminator, with room to spare.
constexpr int kIntText = 12;
constexpr int kFloatText = FLT_MAX_10_EXP + 8;

// Widgets' rectangles all come from an origin and a size.
template <class W> void set_rect(W &w, int x, int y, int width, int height) {
  w.x1 = x;
  w.y1 = y;
  w.x2 = x + width;
  w.y2 = y + height;
}

// Strictly inside: the outline does not count.
template <class W> bool inside(const W &w, int x, int y) {
  return w.x1 < x && x < w.x2 && w.y1 < y && y < w.y2;
}

// The first 19 characters of src; a null text is taken as empty.
void copy_text(char (&dst)[kTextSize], const char *src) {
  if (!src) src = "";
  size_t n = strnlen(src, kTextSize - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// What a widget's drawing does at each of its steps: paints into the
// framebuffer (or the window), or, for a widget the framebuffer already
// shows so, only sets the GC's colours as the step would. The second keeps
// what the X server is sent that of a drawing: setcolor's changes are
// Xlib's to send with the next request that uses the GC.
enum class Pen { Paint, ColoursOnly };

void fill(int x1, int y1, int x2, int y2, Pen pen) {
  if (pen == Pen::Paint)
    bar(x1, y1, x2, y2);
  else
    setcolor();
}

void outline(int x1, int y1, int x2, int y2, Pen pen) {
  if (pen == Pen::Paint)
    box(x1, y1, x2, y2);
  else
    setcolor();
}

// Rectangle filled in `face` and outlined in black.
template <class W> void framed(const W &w, int face, Pen pen = Pen::Paint) {
  INK = face;
  fill(w.x1, w.y1, w.x2, w.y2, pen);
  INK = kBlack;
  outline(w.x1, w.y1, w.x2, w.y2, pen);
}

// A text whose cells' unlit pixels take `paper`.
void put_text(int x, int y, const char *s, int ink, int paper, Pen pen = Pen::Paint) {
  PAPER = paper;
  INK = ink;
  if (pen == Pen::Paint)
    printc(x, y, s);
  else
    setcolor();
}

// The cells a text drawn from (x, y) at the scale in use covers. Counted
// wide, then held to int: cells beyond an int are beyond the framebuffer.
Area text_cells(int x, int y, const char *s) {
  const long n = static_cast<long>(strlen(s));
  if (n == 0 || FONTX <= 0 || FONTY <= 0) return {};
  const auto held = [](long v) { return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX)); };
  return {x, y, held(x + 8L * FONTX * n - 1), held(y + 8L * FONTY - 1)};
}

template <class W> Area rect_of(const W &w) {
  return {std::min(w.x1, w.x2), std::min(w.y1, w.y2), std::max(w.x1, w.x2), std::max(w.y1, w.y2)};
}

Drawing drawing_of(Drawing::Look look, int face, int ink, int paper, const char *text, Area rect,
                   Area cells) {
  Drawing d;
  d.look = look;
  d.face = face;
  d.ink = ink;
  d.paper = paper;
  d.font_x = FONTX;
  d.font_y = FONTY;
  copy_text(d.text, text);
  d.rect = rect;
  d.cells = cells;
  return d;
}

// Kept for a drawing that went into the framebuffer; one onto the window
// leaves the framebuffer as it was.
void remember(Drawing &drawn, const Drawing &now) {
  if (SETBUFFER == 1) drawn = now;
}

} // namespace

// Compared as bytes: a repaint compares every widget's drawing, and there
// is no padding in one to tell apart.
static_assert(std::has_unique_object_representations_v<Drawing>);

bool Drawing::operator==(const Drawing &o) const {
  return memcmp(this, &o, sizeof *this) == 0;
}

bool Drawing::same_frame(const Drawing &o) const {
  return memcmp(this, &o, offsetof(Drawing, text)) == 0;
}

namespace {

// ---- Button looks -----------------------------------------------------------

struct Frame {
  int inset, colour;
};

// Face, three frames in drawing order, text colour.
struct Look {
  const int *face;
  Frame frames[3];
  const int *ink;
};

// The toggle button's on look has the frames of the released push button.
constexpr Look kReleased = {
    &C_BOTONPAPER0, {{2, kDarkGrey}, {1, kDarkGrey}, {0, kBlack}}, &C_BOTONTEXT0};
constexpr Look kPressed = {&C_BOTONPAPER1, {{0, kBlack}, {1, kWhite}, {2, kWhite}}, &C_BOTONTEXT1};
constexpr Look kOn = {
    &C_CBOTONPAPER1, {{2, kDarkGrey}, {1, kDarkGrey}, {0, kBlack}}, &C_CBOTONTEXT1};
constexpr Look kOff = {&C_CBOTONPAPER0, {{0, kBlack}, {1, kWhite}, {2, kDarkGrey}}, &C_CBOTONTEXT0};

// Where a button's label starts: centred for characters 16 pixels wide,
// the panel's scale.
int label_x(const Xboton &b) {
  const int n = static_cast<int>(strlen(b.label));
  return b.x1 + (b.x2 - b.x1) / 2 - 8 * n;
}

void draw_button(const Xboton &b, const Look &look, Pen pen = Pen::Paint) {
  INK = *look.face;
  fill(b.x1, b.y1, b.x2, b.y2, pen);
  for (const Frame &f : look.frames) {
    INK = f.colour;
    outline(b.x1 + f.inset, b.y1 + f.inset, b.x2 - f.inset, b.y2 - f.inset, pen);
  }
  put_text(label_x(b), b.y1 + kLabelRow, b.label, *look.ink, *look.face, pen);
}

// ---- Spin boxes' common look and hit test -----------------------------------

template <class S> void draw_spin(const S &s, const char *value) {
  framed(s, C_SPINPAPER);
  int m = s.y1 + (s.y2 - s.y1) / 2;
  int edge = s.x1 + kArrowEdge, tip = s.x1 + kArrowTip;
  line(edge, s.y1, edge, s.y2);
  line(s.x1, m, edge, m);
  line(s.x1, m, tip, s.y1);
  line(tip, s.y1, edge, m);
  line(s.x1, m, tip, s.y2);
  line(tip, s.y2, edge, m);
  put_text(s.x1 + kSpinText, s.y1 + kLabelRow, value, C_SPINTEXT, C_SPINPAPER);
}

// The row y2 - c belongs to neither arrow.
template <class S> int spin_hit(const S &s, int x, int y) {
  if (!(s.x1 < x && x < s.x1 + kArrowZone)) return 0;
  int split = s.y2 - (s.y2 - s.y1) / 2;
  if (s.y1 < y && y < split) return 1;
  if (split < y && y < s.y2) return 2;
  return 0;
}

// Items before the first free slot.
template <class S, class Free> int count_items(const S &s, Free is_free) {
  int n = 0;
  while (n < kSpinItems && !is_free(s.items[n]))
    n++;
  return n;
}

// The item at valor, or null when valor names no slot.
template <class S> auto item_at(const S &s) -> decltype(&s.items[0]) {
  if (s.valor < 0 || s.valor >= kSpinItems) return nullptr;
  return &s.items[s.valor];
}

bool free_copy(const char (&item)[kTextSize]) {
  return item[0] == '\0';
}
bool free_pointer(const char *item) {
  return item == nullptr;
}

// Text spin boxes step within their items and compare only with n - 1 and 0.
template <class S, class Free> void step_up(S &s, Free is_free) {
  if (s.valor < count_items(s, is_free) - 1) s.valor++;
}

template <class S> void step_down(S &s) {
  if (s.valor > 0) s.valor--;
}

} // namespace

// ---- Buttons ----------------------------------------------------------------

Xboton::Xboton(int x, int y, int w, int h, const char *label) {
  set_rect(*this, x, y, w, h);
  copy_text(this->label, label);
}

Xboton::Xboton(int x, int y, const char *label) : Xboton(x, y, kButtonW, kButtonH, label) {}

void Xboton::SetLabel(const char *label) {
  copy_text(this->label, label);
}

bool Xboton::get(int x, int y) const {
  return inside(*this, x, y);
}

Boton::Boton(int x, int y, int w, int h, const char *label) : Xboton(x, y, w, h, label) {}

Boton::Boton(int x, int y, const char *label) : Xboton(x, y, label) {}

void Boton::Dibujar(bool pressed) const {
  draw_button(*this, pressed ? kPressed : kReleased);
  remember(drawn, drawing(pressed));
}

Drawing Boton::drawing(bool pressed) const {
  const Look &look = pressed ? kPressed : kReleased;
  return drawing_of(pressed ? Drawing::Look::Pressed : Drawing::Look::Released, *look.face, *look.ink,
                    *look.face, label, rect_of(*this),
                    text_cells(label_x(*this), y1 + kLabelRow, label));
}

void Boton::SendColours(bool pressed) const {
  draw_button(*this, pressed ? kPressed : kReleased, Pen::ColoursOnly);
}

CBoton::CBoton(int x, int y, int w, int h, const char *label)
    : Xboton(x, y, w, h, label), estado(false) {}

CBoton::CBoton(int x, int y, const char *label) : Xboton(x, y, label), estado(false) {}

void CBoton::Dibujar() const {
  draw_button(*this, estado ? kOn : kOff);
}

// ---- Text field, label, check box -------------------------------------------

TextoE::TextoE(int x, int y, const char *texto) : TextoE(x, y, kButtonW, kButtonH, texto) {}

TextoE::TextoE(int x, int y, int w, int h, const char *texto) {
  set_rect(*this, x, y, w, h);
  copy_text(this->texto, texto);
}

// to_chars gives what printf's "%d" and "%.2f" give, for a fraction of
// the work: a report line formats both.
void TextoE::Value(int n) {
  const auto end = std::to_chars(texto, texto + sizeof texto - 1, n).ptr;
  *end = '\0';
}

// Formatted whole, then cut: a large float needs far more than 19 characters.
void TextoE::Value(float f) {
  char whole[kFloatText];
  const auto end = std::to_chars(whole, whole + sizeof whole - 1, static_cast<double>(f),
                                 std::chars_format::fixed, 2)
                       .ptr;
  *end = '\0';
  copy_text(texto, whole);
}

void TextoE::Value(const char *s) {
  copy_text(texto, s);
}

void TextoE::Dibujar() const {
  framed(*this, C_EDITPAPER);
  put_text(x1 + kFieldInset, y1 + kFieldInset, texto, C_EDITTEXT, C_EDITPAPER);
  remember(drawn, drawing());
}

Drawing TextoE::drawing() const {
  return drawing_of(Drawing::Look::Field, C_EDITPAPER, C_EDITTEXT, C_EDITPAPER, texto, rect_of(*this),
                    text_cells(x1 + kFieldInset, y1 + kFieldInset, texto));
}

void TextoE::SendColours() const {
  framed(*this, C_EDITPAPER, Pen::ColoursOnly);
  put_text(x1 + kFieldInset, y1 + kFieldInset, texto, C_EDITTEXT, C_EDITPAPER, Pen::ColoursOnly);
}

TextoS::TextoS(int x, int y, const char *label) : x(x), y(y) {
  copy_text(this->label, label);
}

void TextoS::Dibujar() const {
  DibujarColor(C_TEXT, C_PAPER);
}

void TextoS::DibujarColor(int ink, int paper) const {
  put_text(x, y + kLabelHang, label, ink, paper);
  if (SETBUFFER == 1)
    drawn = drawing_of(Drawing::Look::Label, paper, ink, paper, label, {},
                       text_cells(x, y + kLabelHang, label));
}

Drawing TextoS::drawing() const {
  return drawing_of(Drawing::Look::Label, C_PAPER, C_TEXT, C_PAPER, label, {},
                    text_cells(x, y + kLabelHang, label));
}

void TextoS::SendColours() const {
  put_text(x, y + kLabelHang, label, C_TEXT, C_PAPER, Pen::ColoursOnly);
}

Chequeo::Chequeo(int x, int y, const char *label, bool marked) : estado(marked) {
  set_rect(*this, x, y, kCheckSide, kCheckSide);
  copy_text(this->label, label);
}

void Chequeo::Dibujar() const {
  framed(*this, C_CHEQUEO0);
  if (estado) {
    INK = C_CHEQUEO1;
    bar(x1 + kMarkInset, y1 + kMarkInset, x2 - kMarkInset, y2 - kMarkInset);
  }
  put_text(x2 + kCaptionGap, y1, label, C_TEXT, C_PAPER);
}

bool Chequeo::get(int x, int y) const {
  return inside(*this, x, y);
}

// ---- Spin boxes -------------------------------------------------------------

SpinBox::SpinBox(int x, int y, int w, int h, int min, int max, int tercero)
    : max(max), min(min), tercero(tercero), valor(min) {
  set_rect(*this, x, y, w, h);
}

SpinBox::SpinBox(int x, int y) : SpinBox(x, y, kSpinW, kSpinH, 0, 10, 1) {}

// Compared before stepping, so that valor at INT_MAX or INT_MIN cannot overflow.
void SpinBox::Increm() {
  valor = valor >= max ? max : valor + 1;
}

void SpinBox::Decrem() {
  valor = valor <= min ? min : valor - 1;
}

int SpinBox::get(int x, int y) const {
  return spin_hit(*this, x, y);
}

void SpinBox::Dibujar() const {
  char number[kIntText];
  snprintf(number, sizeof number, "%d", valor);
  draw_spin(*this, number);
}

SpinBoxD::SpinBoxD(int x, int y, int w, int h) : valor(0), items{} {
  set_rect(*this, x, y, w, h);
}

SpinBoxD::SpinBoxD(int x, int y) : SpinBoxD(x, y, kSpinTextW, kSpinH) {}

void SpinBoxD::Increm() {
  step_up(*this, free_copy);
}

void SpinBoxD::Decrem() {
  step_down(*this);
}

void SpinBoxD::Append(const char *text) {
  int n = count_items(*this, free_copy);
  if (n < kSpinItems) copy_text(items[n], text);
}

int SpinBoxD::get(int x, int y) const {
  return spin_hit(*this, x, y);
}

void SpinBoxD::Dibujar() const {
  auto item = item_at(*this);
  if (item && !free_copy(*item)) draw_spin(*this, *item);
}

SpinBoxS::SpinBoxS(int x, int y, int w, int h) : valor(0), items{} {
  set_rect(*this, x, y, w, h);
}

SpinBoxS::SpinBoxS(int x, int y) : SpinBoxS(x, y, kSpinTextW, kSpinH) {}

void SpinBoxS::Increm() {
  step_up(*this, free_pointer);
}

void SpinBoxS::Decrem() {
  step_down(*this);
}

void SpinBoxS::Append(const char *text) {
  int n = count_items(*this, free_pointer);
  if (n < kSpinItems) items[n] = text;
}

int SpinBoxS::get(int x, int y) const {
  return spin_hit(*this, x, y);
}

void SpinBoxS::Dibujar() const {
  auto item = item_at(*this);
  if (item && !free_pointer(*item)) draw_spin(*this, *item);
}
