// objetos: small passive controls that draw themselves with xxgrafi.
//
// A widget holds its rectangle and texts, draws itself whole at each
// Dibujar with the colour scheme below and answers whether a point hits it.
// It reads no input and never copies the framebuffer to the window. The
// panel's widgets (Boton, TextoE, TextoS) also remember how they were last
// drawn into the framebuffer, so that a repaint can leave alone those whose
// drawing would not change a pixel.
// Rectangles come from an origin and a size (x2 = x + w, y2 = y + h), are
// drawn with both corners inclusive and hit-tested strictly. Texts are
// copied into 20-character arrays and cut to 19 characters.
#pragma once

// ---- Colour scheme: palette indices read by every Dibujar -----------------
extern int C_PAPER;        // behind label text and check-box captions
extern int C_TEXT;         // label text and check-box captions
extern int C_BOTONPAPER0;  // face and label cells of a released push button
extern int C_BOTONPAPER1;  // face and label cells of a pressed push button
extern int C_BOTONTEXT0;   // label of a released push button
extern int C_BOTONTEXT1;   // label of a pressed push button
extern int C_CBOTONPAPER0; // face and label cells of a toggle button that is off
extern int C_CBOTONPAPER1; // face and label cells of a toggle button that is on
extern int C_CBOTONTEXT0;  // label of a toggle button that is off
extern int C_CBOTONTEXT1;  // label of a toggle button that is on
extern int C_CHEQUEO0;     // the square of a check box
extern int C_CHEQUEO1;     // the mark inside a marked check box
extern int C_EDITPAPER;    // text-field background and the cells of its text
extern int C_EDITTEXT;     // text-field text
extern int C_SPINPAPER;    // spin-box background and the cells of its text
extern int C_SPINTEXT;     // spin-box text

constexpr int kTextSize = 20;  // a widget text: 19 characters and the terminator
constexpr int kSpinItems = 15; // slots of a text spin box

// A rectangle of the framebuffer, both corners included; empty if x1 > x2.
struct Area {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  bool operator==(const Area &) const = default;
};

// How a widget was, or would be, drawn into the framebuffer: its look, its
// colours, its text and the scale of it, and the two areas its pixels
// cover whole (its rectangle and its text's cells; a label has no
// rectangle). Two drawings that compare equal write the same pixels.
struct Drawing {
  enum class Look { NotDrawn, Released, Pressed, Field, Label };
  Look look = Look::NotDrawn;
  int face = 0, ink = 0, paper = 0;
  int font_x = 0, font_y = 0;
  Area rect;
  // Above: the frame, which the text is drawn in; below: the text.
  char text[kTextSize] = {};
  Area cells;

  bool operator==(const Drawing &o) const;
  bool same_frame(const Drawing &o) const; // then only the text's cells can differ
};

// Empty base of every widget but the buttons.
class Objetos {
public:
  Objetos() {}
};

// Button rectangle, label and hit test, shared by both buttons.
class Xboton {
public:
  int x1, y1, x2, y2;
  char label[kTextSize];

  Xboton(int x, int y, int w, int h, const char *label);
  Xboton(int x, int y, const char *label); // 100 x 24
  void SetLabel(const char *label);
  bool get(int x, int y) const;
};

// Push button, drawn released or pressed as the caller asks.
class Boton : public Xboton {
public:
  mutable Drawing drawn; // as last drawn into the framebuffer

  Boton(int x, int y, int w, int h, const char *label);
  Boton(int x, int y, const char *label);
  void Dibujar(bool pressed) const;
  Drawing drawing(bool pressed) const; // what Dibujar would draw now
  void SendColours(bool pressed) const; // only the GC colours Dibujar sets, in its order
};

// Toggle button: drawn on or off after estado.
class CBoton : public Xboton {
public:
  bool estado; // false = off

  CBoton(int x, int y, int w, int h, const char *label);
  CBoton(int x, int y, const char *label);
  void Dibujar() const;
  void SetValue(bool on) { estado = on; }
  bool GetValue() const { return estado; }
};

// Framed text field; its text changes only through Value.
class TextoE : public Objetos {
public:
  int x1, y1, x2, y2;
  char texto[kTextSize];
  mutable Drawing drawn; // as last drawn into the framebuffer

  TextoE(int x, int y, const char *texto); // 100 x 24
  TextoE(int x, int y, int w, int h, const char *texto);
  void Value(int n);
  void Value(float f);
  void Value(const char *s);
  void Dibujar() const;
  Drawing drawing() const; // what Dibujar would draw now
  void SendColours() const; // only the GC colours Dibujar sets, in its order
};

// A line of text hanging from a point; paints only its character cells.
class TextoS : public Objetos {
public:
  int x, y; // text from column x, row y + 3
  char label[kTextSize];
  mutable Drawing drawn; // as last drawn into the framebuffer

  TextoS(int x, int y, const char *label);
  void Dibujar() const;
  void DibujarColor(int ink, int paper) const;
  Drawing drawing() const; // what Dibujar would draw now
  void SendColours() const; // only the GC colours Dibujar sets, in its order
};

// Check box: a 17 x 17 square with a caption to its right.
class Chequeo : public Objetos {
public:
  int x1, y1, x2, y2;
  bool estado; // true = marked
  char label[kTextSize];

  Chequeo(int x, int y, const char *label, bool marked = false);
  void Dibujar() const;
  bool get(int x, int y) const;
  void set(bool marked) { estado = marked; }
  bool value() const { return estado; }
};

// Spin box over an integer between min and max.
class SpinBox : public Objetos {
public:
  int x1, y1, x2, y2;
  int max;     // the bound Increm enforces
  int min;     // the bound Decrem enforces, and the starting value
  int tercero; // the seventh constructor argument; nothing reads it
  int valor;

  SpinBox(int x, int y, int w, int h, int min, int max, int tercero);
  SpinBox(int x, int y); // 50 x 24, 0 to 10
  void SetValue(int v) { valor = v; }
  int GetValue() const { return valor; }
  void Increm();
  void Decrem();
  int get(int x, int y) const; // 1 up arrow, 2 down arrow, 0 neither
  void Dibujar() const;
};

// Spin box over up to 15 texts copied into it; an empty item is a free slot.
class SpinBoxD : public Objetos {
public:
  int x1, y1, x2, y2;
  int valor; // index of the item shown
  char items[kSpinItems][kTextSize];

  SpinBoxD(int x, int y, int w, int h);
  SpinBoxD(int x, int y); // 100 x 24
  void SetValue(int v) { valor = v; }
  int GetValue() const { return valor; }
  void Increm();
  void Decrem();
  void Append(const char *text);
  int get(int x, int y) const;
  void Dibujar() const;
};

// Spin box over up to 15 texts that stay the caller's; a null is a free slot.
class SpinBoxS : public Objetos {
public:
  int x1, y1, x2, y2;
  int valor; // index of the item shown
  const char *items[kSpinItems];

  SpinBoxS(int x, int y, int w, int h);
  SpinBoxS(int x, int y); // 100 x 24
  void SetValue(int v) { valor = v; }
  int GetValue() const { return valor; }
  void Increm();
  void Decrem();
  void Append(const char *text);
  int get(int x, int y) const;
  void Dibujar() const;
};
