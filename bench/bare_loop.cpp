// The floor for the panel's idle cost: a window, a 10 ms sleep and an
// XPending per tick, nothing else. The window's MapNotify is the one event
// it takes: Xlib expects more replies to the last request that had one
// (in XOpenDisplay) until some later event comes, and until then every
// XPending reads the connection twice.
#include <X11/Xlib.h>
#include <cstdio>
#include <unistd.h>

int main() {
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    fputs("no display\n", stderr);
    return 1;
  }
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 430, 146, 10, 0, 0);
  XSelectInput(d, w, StructureNotifyMask);
  XMapWindow(d, w);
  XFlush(d);
  XEvent e;
  for (;;) {
    usleep(10000);
    if (XPending(d)) XNextEvent(d, &e);
  }
}
