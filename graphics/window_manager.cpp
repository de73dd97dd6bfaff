// How the window meets the window manager and the desktop: who it is
// (class, machine, process, icon), that it takes the keyboard, that its
// close button asks rather than kills, that it answers the manager's
// pings, and that it asks once to keep its size and to stay out of
// maximised and full-screen states, then accepts what the manager decides,
// painting what then lies beyond the framebuffer. The properties are set
// before the window is mapped, when managers read them. The event that
// follows replies is here too: its atom is one of the window's.
#include "internal.h"
#include "xxgrafi.h"

#include <X11/Xatom.h>
#include <algorithm>
#include <cerrno> // program_invocation_short_name
#include <climits>
#include <initializer_list>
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
  NetWmPing,
  AfterReplies,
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
                                  "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_WM_PING",
                                  "_QUELTA_AFTER_REPLIES"};
Atom atoms[kAtoms];

// ---- What the window has asked of its manager -------------------------------
// A client asks once; a manager that imposes the same size or state again
// has decided, and the window takes it (its picture at the top left, the
// rest in the colour beyond the framebuffer). Asking again each time would
// be a fight without end against a manager that grants and then lays out
// again. Forgotten when a window is opened.
struct Size {
  int w, h;
  bool operator==(const Size &) const = default;
};
std::vector<Size> sizes_refused;  // sizes the window asked to leave
bool refused_maximised = false;   // it asked to leave the maximised states
bool refused_full_screen = false; // it asked to leave the full-screen state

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

bool is_protocol(const XEvent &e, AtomName protocol) {
  const XClientMessageEvent &m = e.xclient;
  return e.type == ClientMessage && Midisplay && m.window == Miventana &&
         m.message_type == atoms[WmProtocols] && m.format == 32 &&
         static_cast<Atom>(m.data.l[0]) == atoms[protocol];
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

// Asks for the window's own size back from w x h, the first time only.
void answer_size(int w, int h) {
  const Size s{w, h};
  if (s == Size{Wancho, Walto} || std::ranges::find(sizes_refused, s) != sizes_refused.end())
    return;
  sizes_refused.push_back(s);
  XResizeWindow(Midisplay, Miventana, Wancho, Walto);
}

// Asks to leave the maximised and full-screen states, each the first time only.
void answer_state() {
  const std::vector<Atom> state = window_state();
  const bool maximised = has(state, NetWmStateMaximizedVert) || has(state, NetWmStateMaximizedHorz);
  if (maximised && !refused_maximised) {
    refused_maximised = true;
    ask_removal(NetWmStateMaximizedVert, NetWmStateMaximizedHorz);
  }
  if (has(state, NetWmStateFullscreen) && !refused_full_screen) {
    refused_full_screen = true;
    ask_removal(NetWmStateFullscreen, NetWmStateFullscreen);
  }
}

struct Span {
  int x1, y1, x2, y2; // x1..x2-1, y1..y2-1
  bool empty() const { return x1 >= x2 || y1 >= y2; }
};

// Fills the spans that are not empty in the colour beyond the framebuffer,
// through the window's GC, whose colours are put back after: setcolor
// knows what they are.
void fill_beyond(std::initializer_list<Span> spans) {
  XGCValues kept;
  bool changed = false;
  for (const Span &s : spans) {
    if (s.empty()) continue;
    if (!changed) {
      XGetGCValues(Midisplay, Migc, GCForeground, &kept); // the library's own copy: no round trip
      XSetForeground(Midisplay, Migc, gc_pixel(beyond_colour));
      changed = true;
    }
    XFillRectangle(Midisplay, Miventana, Migc, s.x1, s.y1, static_cast<unsigned>(s.x2 - s.x1),
                   static_cast<unsigned>(s.y2 - s.y1));
  }
  if (changed) XSetForeground(Midisplay, Migc, kept.foreground);
}

} // namespace

void set_identity() {
  XInternAtoms(Midisplay, const_cast<char **>(kAtomNames), kAtoms, False, atoms);
  set_class();
  set_process();
  set_input_hint();
  set_icon();
  Atom protocols[] = {atoms[WmDeleteWindow], atoms[NetWmPing]};
  XSetWMProtocols(Midisplay, Miventana, protocols, 2);
  set_cardinals(atoms[MotifWmHints], atoms[MotifWmHints], kMotifHints, kMotifHintsLength);
  sizes_refused.clear();
  refused_maximised = refused_full_screen = false;
}

// Managers grant a client's own configure request (`xdotool windowsize`)
// whatever the size hints say, so the window asks for its size back. Only
// a real change counts: a synthetic notice is a manager's answer to a
// request, not a change.
void keep_size(const XEvent &e) {
  const XConfigureEvent &c = e.xconfigure;
  if (e.type != ConfigureNotify || c.send_event || !Midisplay || c.window != Miventana) return;
  answer_size(c.width, c.height);
}

// Some managers maximise or fill the screen with a window whatever its
// hints say; it asks to be taken out of those states.
void keep_normal_state(const XEvent &e) {
  const XPropertyEvent &p = e.xproperty;
  if (e.type != PropertyNotify || !Midisplay || p.window != Miventana ||
      p.atom != atoms[NetWmState] || p.state != PropertyNewValue)
    return;
  answer_state();
  follow_replies();
}

// What reaches the window before its first paint is dropped, a manager's
// map-time rule (maximised, full screen, a tile) with it: so the window
// looks once at the size and state it was given, and paints what lies
// beyond the framebuffer.
void review_window() {
  if (!Midisplay) return;
  XWindowAttributes a;
  if (XGetWindowAttributes(Midisplay, Miventana, &a)) {
    answer_size(a.width, a.height);
    paint_beyond(0, 0, a.width, a.height);
  }
  answer_state();
  follow_replies();
}

// After a request with a reply, Xlib keeps expecting more of it until a
// later event comes, and until then every XPending of the idle loop reads
// the connection twice. An event of our own, sent to the window and so to
// us alone, comes after the replies; the loop ignores it.
void follow_replies() {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = Miventana;
  e.xclient.message_type = atoms[AfterReplies];
  e.xclient.format = 32;
  XSendEvent(Midisplay, Miventana, False, NoEventMask, &e);
}

void paint_beyond(int x, int y, int w, int h) {
  if (!Midisplay || !Migc) return;
  const int x2 = static_cast<int>(std::min<long>(static_cast<long>(x) + w, INT_MAX));
  const int y2 = static_cast<int>(std::min<long>(static_cast<long>(y) + h, INT_MAX));
  fill_beyond({{std::max(x, Wancho), y, x2, y2},                    // right of it
               {x, std::max(y, Walto), std::min(x2, Wancho), y2}}); // below it
}

bool is_close_request(const XEvent &e) {
  return is_protocol(e, WmDeleteWindow);
}

// The reply goes to the root window, where the manager listens.
bool answer_ping(const XEvent &e) {
  if (!is_protocol(e, NetWmPing)) return false;
  XEvent reply = e;
  reply.xclient.window = RootWindow(Midisplay, Mipantalla);
  XSendEvent(Midisplay, reply.xclient.window, False,
             SubstructureRedirectMask | SubstructureNotifyMask, &reply);
  return true;
}

// Only the window's client messages are taken, wherever they stand in the
// queue; keys, clicks and the rest keep their places.
bool serve_manager() {
  if (!Midisplay) return false;
  bool close = false;
  XEvent e;
  while (XCheckTypedWindowEvent(Midisplay, Miventana, ClientMessage, &e)) {
    answer_ping(e);
    close = is_close_request(e) || close;
  }
  XFlush(Midisplay); // the replies leave now, not with the next poll
  return close;
}
