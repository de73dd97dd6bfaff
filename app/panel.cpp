// The control panel: its widgets, its painting, and the buttons' commands.
#include "app.h"
#include "objetos.h"
#include "port.h"
#include "xxgrafi.h"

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
}

void Repaint() {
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
  redraw();
}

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
