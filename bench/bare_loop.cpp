// The floor for the panel's idle cost: a window, a 10 ms sleep and an
// XPending per tick, nothing else.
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
  XMapWindow(d, w);
  XFlush(d);
  XEvent e;
  for (;;) {
    usleep(10000);
    if (XPending(d)) XNextEvent(d, &e);
  }
}
