// The control panel: its widgets, its painting, and the buttons' commands.
#include "app.h"
#include "objetos.h"
#include "port.h"
#include "xxgrafi.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>

Boton *Bexit, *Bvolmas, *Bvolmenos, *Bsintoniamas, *Bsintoniamenos, *Bbuscarmenos, *Bbuscarmas;
TextoE *Efrecuencia, *Ecanal, *Edevice;
TextoS *Shercios, *Scanal, *Snombre;

namespace {

constexpr int kPanelColour = 6; // green
constexpr int kPressedMs = 90;  // the pressed look stands still this long
constexpr int kTopChannel = 210;
constexpr const char *kNoDevice = "no Device"; // the device field without a radio

// What a button does: the line it sends (none for EXIT) and, for the
// channel buttons, the step it makes first.
struct Action {
  Boton *const *button;
  const char *command;
  int channel_step;
};

// In the order the buttons are painted and hit-tested.
const Action kActions[] = {
    {&Bexit, nullptr, 0},          {&Bvolmas, "volume+\n", 0},
    {&Bvolmenos, "volume-\n", 0},  {&Bsintoniamas, nullptr, +1},
    {&Bsintoniamenos, nullptr, -1}, {&Bbuscarmas, "buscar+\n", 0},
    {&Bbuscarmenos, "buscar-\n", 0},
};

bool latched = false; // the held press has been dealt with

void step_channel(int step) {
  if (step > 0 && canal < kTopChannel) canal++;
  if (step < 0 && canal > 0) canal--;
  snprintf(VARI, sizeof VARI, "ncanal=%d\n", canal);
}

void press(const Action &a) {
  if (a.channel_step) step_channel(a.channel_step);
  PrintSerial(a.channel_step ? VARI : a.command);
  (*a.button)->Dibujar(true);
  redraw();
  DelayMs(kPressedMs);
}

// ---- Repainting what changed --------------------------------------------------
//
// A report line changes a field or two, yet the panel is painted whole for
// each. Each widget remembers how it was last drawn into the framebuffer,
// and a repaint draws only those whose drawing would differ; the others
// only set the GC's colours as their drawing would, so that the X server
// is sent what a whole repaint sends it. That gives the framebuffer a whole
// repaint's picture where the widgets' pixels do not meet and each changed
// widget covers all it covered before (nothing is left to clear): where
// that does not hold, or the framebuffer is not the one the panel was
// painted whole into, the panel is painted whole.

constexpr int kWidgets = 13;

unsigned painted_into = 0; // framebuffers_opened at the last whole repaint; 0: none since forget

struct Part {
  Drawing now;        // how the widget would be drawn now
  const Drawing *was; // how it was last drawn
  bool changed = false;
  Area reach;   // where its pixels lie, as it was drawn and as it would be now
  Area differs; // where its pixels can differ from what the window was sent
};

bool empty(const Area &a) {
  return a.x1 > a.x2 || a.y1 > a.y2;
}

// The smallest area holding both.
Area around(const Area &a, const Area &b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

Area around(const Area &a, const Drawing &d) {
  return around(around(a, d.rect), d.cells);
}

// Where only a widget's text changed, only its text's cells can differ.
Part part(const Drawing &now, const Drawing &was) {
  const bool changed = now != was;
  const Area reach = around(Area{}, now);
  return {now, &was, changed, changed ? around(reach, was) : reach,
          changed && now.same_frame(was) ? around(now.cells, was.cells) : reach};
}

// Every widget's part, in painting order, each at the scale it is painted at.
std::array<Part, kWidgets> parts() {
  std::array<Part, kWidgets> p;
  int i = 0;
  FONTX = 2;
  FONTY = 2;
  for (const Action &a : kActions) p[i++] = part((*a.button)->drawing(false), (*a.button)->drawn);
  FONTX = 1;
  for (TextoE *e : {Efrecuencia, Ecanal, Edevice}) p[i++] = part(e->drawing(), e->drawn);
  FONTX = 2;
  for (TextoS *s : {Shercios, Scanal, Snombre}) p[i++] = part(s->drawing(), s->drawn);
  return p;
}

bool within(const Area &a, const Area &b) {
  return empty(a) || (!empty(b) && b.x1 <= a.x1 && a.x2 <= b.x2 && b.y1 <= a.y1 && a.y2 <= b.y2);
}

bool in_framebuffer(const Area &a) {
  return within(a, {0, 0, Wancho - 1, Walto - 1});
}

bool meet(const Area &a, const Area &b) {
  return !empty(a) && !empty(b) && a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// Drawn whole into the framebuffer, and covering all that `was` covered.
bool covers(const Drawing &now, const Drawing &was) {
  const auto covered = [&](const Area &a) { return within(a, now.rect) || within(a, now.cells); };
  return in_framebuffer(now.rect) && in_framebuffer(now.cells) && covered(was.rect) &&
         covered(was.cells);
}

// Whether drawing the changed widgets alone gives a whole repaint's picture.
// Each widget's pixels are taken as the area around them, before and now:
// the panel's widgets lie apart.
bool changes_alone(const std::array<Part, kWidgets> &p) {
  if (SETBUFFER != 1 || painted_into == 0 || painted_into != framebuffers_opened) return false;
  for (const Part &a : p) {
    if (a.was->look == Drawing::Look::NotDrawn) return false;
    if (!a.changed) continue;
    if (!covers(a.now, *a.was)) return false;
    for (const Part &b : p)
      if (&b != &a && meet(a.reach, b.reach)) return false;
  }
  return true;
}

void repaint_whole() {
  FONTX = 2;
  FONTY = 2;
  clear(kPanelColour);
  C_PAPER = kPanelColour;
  for (const Action &a : kActions) (*a.button)->Dibujar(false);
  FONTY = 2;
  FONTX = 1;
  for (TextoE *e : {Efrecuencia, Ecanal, Edevice}) e->Dibujar();
  FONTY = 2;
  FONTX = 2;
  for (TextoS *s : {Shercios, Scanal, Snombre}) s->Dibujar();
  painted_into = SETBUFFER == 1 ? framebuffers_opened : 0;
}

// Draws a changed widget, and only sets the colours of one that is not.
template <class W, class... Look> void again(const Part &p, const W &w, Look... look) {
  if (p.changed)
    w.Dibujar(look...);
  else
    w.SendColours(look...);
}

// The part the changed widgets cover, before and now: all that can differ
// from what the window was sent, since every widget drawing so far went to
// the window with a redraw or is itself a change. Empty if none changed.
Area part_changed(const std::array<Part, kWidgets> &p) {
  Area part;
  for (const Part &a : p)
    if (a.changed) part = around(part, a.differs);
  return part;
}

// The widgets in the whole repaint's order and scales.
void repaint_changes(const std::array<Part, kWidgets> &p) {
  int i = 0;
  FONTX = 2;
  FONTY = 2;
  for (const Action &a : kActions) again(p[i++], **a.button, false);
  FONTX = 1;
  for (TextoE *e : {Efrecuencia, Ecanal, Edevice}) again(p[i++], *e);
  FONTX = 2;
  for (TextoS *s : {Shercios, Scanal, Snombre}) again(p[i++], *s);
}

} // namespace

void build_panel() {
  Bexit = new Boton(284, 104, 89, 24, "EXIT");
  Bvolmas = new Boton(284, 72, 89, 24, "vol>");
  Bvolmenos = new Boton(192, 72, 89, 24, "<vol");
  Bsintoniamas = new Boton(100, 104, 89, 24, ">");
  Bsintoniamenos = new Boton(8, 104, 89, 24, "<");
  Bbuscarmenos = new Boton(8, 72, 89, 24, "<<");
  Bbuscarmas = new Boton(100, 72, 89, 24, ">>");
  Efrecuencia = new TextoE(8, 6, 85, 24, "Frecu");
  Ecanal = new TextoE(8, 40, 85, 24, "Canal");
  Edevice = new TextoE(192, 40, 175, 24, kNoDevice);
  Shercios = new TextoS(100, 8, "MHz");
  Scanal = new TextoS(100, 40, "Canal");
  Snombre = new TextoS(192, 8, "Quelta_Console");
  forget_painting();
}

void Repaint() {
  C_PAPER = kPanelColour; // read by the labels' drawings
  const std::array<Part, kWidgets> p = parts();
  if (!changes_alone(p)) {
    repaint_whole();
    redraw();
    return;
  }
  const Area part = part_changed(p); // before the drawings update what the widgets remember
  repaint_changes(p);
  redrawwithin(part.x1, part.y1, part.x2 - part.x1 + 1, part.y2 - part.y1 + 1);
}

void forget_painting() { painted_into = 0; }

void refresh_fields() {
  Ecanal->Value(canal);
  Efrecuencia->Value(static_cast<float>(frecuencia / 10.0));
}

void show_device(const char *path) { Edevice->Value(path); }

void show_no_device() { Edevice->Value(kNoDevice); }

Click click_step(int x, int y) {
  if (KMOUSE == 0) latched = false;
  if (latched || CMOUSE != 1 || KMOUSE != 1) return Click::Nothing;
  latched = true;
  for (const Action &a : kActions) {
    if (!(*a.button)->get(x, y)) continue;
    if (a.button == &Bexit) return Click::Exit;
    press(a);
    return Click::Sent;
  }
  return Click::Nothing;
}
