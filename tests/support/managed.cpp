/*
 * Acts on a program's window from outside, as a window manager, a pager or an overlapping window
 * would, and reads back what the X server and /proc tell about it. The senders end with XSync,
 * which means the server has handled the request, not that the program has reacted; polling with a
 * condition covers that gap.
 */
#include "managed.h"

#include "proc.h"

#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool eventually(const std::function<bool()> &done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<Atom> atoms_of(Display *d, Window w, const char *property) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char *data = nullptr;
  std::vector<Atom> out;
  XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 256, False, AnyPropertyType, &type,
                     &format, &n, &after, &data);
  // Xlib hands format-32 data over as an array of longs, 8 bytes each on 64-bit systems, which is
  // why the cast to Atom fits. The request above reads at most 256 of them.
  if (data && format == 32)
    out.assign(reinterpret_cast<Atom *>(data), reinterpret_cast<Atom *>(data) + n);
  if (data) XFree(data);
  return out;
}

Window find_instance(Display *d, Window w, const char *instance) {
  XClassHint hint{};
  bool ours = XGetClassHint(d, w, &hint) && std::string(hint.res_name) == instance;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  XWindowAttributes a;
  // A match that is not viewable is passed over, but its children are still searched.
  if (ours && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  Window root, parent, *children = nullptr, found = None;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned int i = 0; i < n && found == None; i++)
      found = find_instance(d, children[i], instance);
  if (children) XFree(children);
  return found;
}

void send_close_request(Display *d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever that client selected.
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

void cover(Display *d, Window w) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, DefaultScreen(d));
  // Over a 430 x 146 window at (0, 0) this hides columns 200 to 429 and rows 50 to 145.
  // Override-redirect keeps a manager from moving or framing it.
  Window c = XCreateWindow(d, DefaultRootWindow(d), x + 200, y + 50, 400, 300, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(d, c);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XDestroyWindow(d, c);
  XSync(d, False);
}

void tell_manager(Display *d, Window w, const char *message, std::vector<long> data) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, message, False);
  e.xclient.format = 32;
  // The message has room for five longs, so data may hold no more; those not given stay 0.
  std::copy(data.begin(), data.end(), e.xclient.data.l);
  // A window manager selects these substructure events on the root window, so the masks are what
  // makes the message reach it.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

bool on_path(const std::string &command) {
  Proc::Options o;
  o.argv = {"/bin/sh", "-c", "command -v " + command};
  return Proc(o).wait(10000).code == 0;
}

long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t end = line.rfind(')'); // the name, in parentheses, may hold blanks
  if (end == std::string::npos) return 0;
  // For "42 (a b) S 1 ..." this skips ") " and starts at "S", which is field 3, hence the count
  // from 3. A process that is gone gives an empty line and has already returned 0.
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; i++) // utime and stime are fields 14 and 15
    if (i == 14 || i == 15) ticks += std::stol(field);
  return ticks;
}
