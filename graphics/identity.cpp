// How the window meets the window manager and the desktop: who it is
// (class, machine, process, icon), that it takes the keyboard, that its
// close button asks rather than kills, and that it keeps its size. The
// properties are set before the window is mapped, when managers read them.
#include "internal.h"
#include "xxgrafi.h"

#include <X11/Xatom.h>
#include <cerrno> // program_invocation_short_name
#include <climits>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kClass = "Quelta";

// The atoms the window's properties use, interned in one round trip.
enum AtomName { WmProtocols, WmDeleteWindow, NetWmPid, NetWmIcon, MotifWmHints, kAtoms };
const char *kAtomNames[kAtoms] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PID", "_NET_WM_ICON",
                                  "_MOTIF_WM_HINTS"};
Atom atoms[kAtoms];

// _MOTIF_WM_HINTS: which of the frame's functions and decorations to offer.
// Everything but resizing and maximising, which the fixed size rules out.
enum MotifFlags : long { kFunctions = 1, kDecorations = 2 };
enum MotifFunctions : long { kFuncMove = 4, kFuncMinimize = 8, kFuncClose = 32 };
enum MotifDecorations : long {
  kDecorBorder = 2,
  kDecorTitle = 8,
  kDecorMenu = 16,
  kDecorMinimize = 32
};
constexpr long kMotifHints[] = {kFunctions | kDecorations, kFuncMove | kFuncMinimize | kFuncClose,
                                kDecorBorder | kDecorTitle | kDecorMenu | kDecorMinimize, 0, 0};
constexpr int kMotifHintsLength = sizeof kMotifHints / sizeof kMotifHints[0];

// Format-32 properties travel as C longs on the client side.
void set_cardinals(Atom name, Atom type, const long *values, int n) {
  XChangeProperty(Midisplay, Miventana, name, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values), n);
}

// Instance name: the program's own name, as window managers and
// `xdotool search --classname` expect it (quelta or quelta-classic).
void set_class() {
  XClassHint hint;
  hint.res_name = program_invocation_short_name;
  hint.res_class = const_cast<char *>(kClass);
  XSetClassHint(Midisplay, Miventana, &hint);
}

// WM_CLIENT_MACHINE and _NET_WM_PID together: a manager may kill the
// process behind a hung window only when it runs on its own machine.
void set_process() {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return;
  char *list[] = {host};
  XTextProperty text;
  if (!XStringListToTextProperty(list, 1, &text)) return;
  XSetWMClientMachine(Midisplay, Miventana, &text);
  XFree(text.value);
  const long pid = getpid();
  set_cardinals(atoms[NetWmPid], XA_CARDINAL, &pid, 1);
}

// Input true: the manager gives the window the keyboard focus (Escape).
void set_input_hint() {
  XWMHints *hints = XAllocWMHints();
  if (!hints) return;
  hints->flags = InputHint;
  hints->input = True;
  XSetWMHints(Midisplay, Miventana, hints);
  XFree(hints);
}

void set_icon() {
  const std::vector<long> icon(kWindowIcon, kWindowIcon + kWindowIconLength);
  set_cardinals(atoms[NetWmIcon], XA_CARDINAL, icon.data(), kWindowIconLength);
}

} // namespace

void set_identity() {
  XInternAtoms(Midisplay, const_cast<char **>(kAtomNames), kAtoms, False, atoms);
  set_class();
  set_process();
  set_input_hint();
  set_icon();
  XSetWMProtocols(Midisplay, Miventana, &atoms[WmDeleteWindow], 1);
  set_cardinals(atoms[MotifWmHints], atoms[MotifWmHints], kMotifHints, kMotifHintsLength);
}

// Managers grant a client's own configure request (`xdotool windowsize`)
// whatever the size hints say, so the window takes its size back. Only a
// real change counts: a manager that answers with a synthetic notice of
// the size it insists on (a tiling one) is not asked again and again.
void keep_size(const XEvent &e) {
  const XConfigureEvent &c = e.xconfigure;
  if (e.type != ConfigureNotify || c.send_event || !Midisplay || c.window != Miventana) return;
  if (c.width != Wancho || c.height != Walto) XResizeWindow(Midisplay, Miventana, Wancho, Walto);
}

bool is_close_request(const XEvent &e) {
  const XClientMessageEvent &m = e.xclient;
  return e.type == ClientMessage && Midisplay && m.window == Miventana &&
         m.message_type == atoms[WmProtocols] && m.format == 32 &&
         static_cast<Atom>(m.data.l[0]) == atoms[WmDeleteWindow];
}
