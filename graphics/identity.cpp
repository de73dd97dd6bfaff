// How the window meets the window manager and the desktop: who it is
// (class, machine, process, icon), that it takes the keyboard, that its
// close button asks rather than kills, and that it keeps its size, out of
// maximised and full-screen states too. The properties are set before the
// window is mapped, when managers read them.
#include "internal.h"
#include "xxgrafi.h"

#include <X11/Xatom.h>
#include <algorithm>
#include <cerrno> // program_invocation_short_name
#include <climits>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kClass = "Quelta";

// The atoms the window's properties use, interned in one round trip.
enum AtomName {
  WmProtocols,
  WmDeleteWindow,
  NetWmPid,
  NetWmIcon,
  MotifWmHints,
  NetWmState,
  NetWmStateMaximizedVert,
  NetWmStateMaximizedHorz,
  NetWmStateFullscreen,
  kAtoms
};
const char *kAtomNames[kAtoms] = {"WM_PROTOCOLS",
                                  "WM_DELETE_WINDOW",
                                  "_NET_WM_PID",
                                  "_NET_WM_ICON",
                                  "_MOTIF_WM_HINTS",
                                  "_NET_WM_STATE",
                                  "_NET_WM_STATE_MAXIMIZED_VERT",
                                  "_NET_WM_STATE_MAXIMIZED_HORZ",
                                  "_NET_WM_STATE_FULLSCREEN"};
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

// The window's _NET_WM_STATE as the manager last set it.
std::vector<Atom> window_state() {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  std::vector<Atom> state;
  if (XGetWindowProperty(Midisplay, Miventana, atoms[NetWmState], 0, 64, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32)
    state.assign(reinterpret_cast<Atom *>(data), reinterpret_cast<Atom *>(data) + n);
  if (data) XFree(data);
  return state;
}

bool has(const std::vector<Atom> &state, AtomName a) {
  return std::ranges::find(state, atoms[a]) != state.end();
}

// Asks the manager, as a client may, to take states `a` and `b` off the window.
void ask_removal(AtomName a, AtomName b) {
  constexpr long kRemove = 0, kFromApplication = 1;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Miventana;
  e.xclient.message_type = atoms[NetWmState];
  e.xclient.format = 32;
  e.xclient.data.l[0] = kRemove;
  e.xclient.data.l[1] = static_cast<long>(atoms[a]);
  e.xclient.data.l[2] = static_cast<long>(atoms[b]);
  e.xclient.data.l[3] = kFromApplication;
  XSendEvent(Midisplay, RootWindow(Midisplay, Mipantalla), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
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

// Some managers maximise or fill the screen with a window whatever its
// hints say, and then refuse it its size; it asks to be taken out of those
// states again. A manager that refuses that changes nothing, so nothing
// asks twice.
void keep_normal_state(const XEvent &e) {
  const XPropertyEvent &p = e.xproperty;
  if (e.type != PropertyNotify || !Midisplay || p.window != Miventana ||
      p.atom != atoms[NetWmState] || p.state != PropertyNewValue)
    return;
  const std::vector<Atom> state = window_state();
  if (has(state, NetWmStateMaximizedVert) || has(state, NetWmStateMaximizedHorz))
    ask_removal(NetWmStateMaximizedVert, NetWmStateMaximizedHorz);
  if (has(state, NetWmStateFullscreen)) ask_removal(NetWmStateFullscreen, NetWmStateFullscreen);
}

bool is_close_request(const XEvent &e) {
  const XClientMessageEvent &m = e.xclient;
  return e.type == ClientMessage && Midisplay && m.window == Miventana &&
         m.message_type == atoms[WmProtocols] && m.format == 32 &&
         static_cast<Atom>(m.data.l[0]) == atoms[WmDeleteWindow];
}
