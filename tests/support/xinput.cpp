/*
 * Finds a program's window by its size among the root's children, waits until it has painted, and
 * sends it input through XTest. Buttons and keys name no window: they go where the server's
 * pointer and focus are. A caller therefore finds the window, waits for its paint and moves the
 * pointer into it before it presses anything.
 */
#include "xinput.h"
#include "xvfb.h"

#include <X11/extensions/XTest.h>
#include <chrono>
#include <thread>

namespace {

// Windows may vanish while they are looked at: ignore the errors that causes.
int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

Window scan_root(Display *d, int w, int h) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned int n = 0;
  Window found = None;
  // Errors of earlier requests arrive here, while the previous handler is still set; the sync
  // after the scan does the same for the scan's own errors.
  XSync(d, False);
  auto previous = XSetErrorHandler(ignore_error);
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == None; i++) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == w &&
          a.height == h)
        found = children[i];
    }
    XFree(children);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return found;
}

} // namespace

DisplayPtr open_display() {
  return DisplayPtr(XOpenDisplay(nullptr));
}

bool has_xtest(Display *d) {
  int event, error, major, minor;
  return XTestQueryExtension(d, &event, &error, &major, &minor);
}

Window find_window(Display *d, int w, int h, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    Window found = scan_root(d, w, h);
    // The scan comes before the deadline check, so a timeout of 0 still looks once.
    if (found != None || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool wait_painted(Display *d, Window w, int timeout_ms) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return false;
  unsigned long white = WhitePixel(d, DefaultScreen(d));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // A failed read gives no pixels and counts as not painted yet.
    for (unsigned long p : read_window(d, w, 0, 0, a.width, a.height))
      if (p != white) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RootPoint window_origin(Display *d, Window w) {
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y};
}

void pointer_to(Display *d, Window w, int x, int y) {
  RootPoint o = window_origin(d, w);
  // XTest takes root coordinates: with the window's origin at 100, 50, the point 144, 84 is sent
  // as 244, 134.
  XTestFakeMotionEvent(d, DefaultScreen(d), o.x + x, o.y + y, CurrentTime);
  XSync(d, False);
}

void button(Display *d, unsigned int b, bool press) {
  XTestFakeButtonEvent(d, b, press, CurrentTime);
  XSync(d, False);
}

bool key(Display *d, unsigned long keysym, bool press) {
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0) return false;
  XTestFakeKeyEvent(d, code, press, CurrentTime);
  XSync(d, False);
  return true;
}

bool tap_key(Display *d, unsigned long keysym) {
  // A press that fails sends no release.
  return key(d, keysym, true) && key(d, keysym, false);
}
