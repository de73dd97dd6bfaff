// Input for end-to-end tests: finds the program's window on the server and
// drives pointer and keyboard through the XTest extension, as a user would.
// There is no window manager: the program's window is a child of the root.
#pragma once

#include <X11/Xlib.h>
#include <memory>

struct XCloser {
  void operator()(Display *d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, XCloser>;

// A connection to the display DISPLAY names (null when none can be made).
DisplayPtr open_display();

// Whether the server offers XTest.
bool has_xtest(Display *d);

// The first mapped child of the root whose inside is w x h, waiting up to
// timeout_ms for one to appear; None if none did.
Window find_window(Display *d, int w, int h, int timeout_ms);

// Waits up to timeout_ms until the window shows more than its background
// (white): the program drops every event that reaches it before its first
// paint, so input sent earlier is lost.
bool wait_painted(Display *d, Window w, int timeout_ms);

struct RootPoint {
  int x, y;
};
// Where the window's inside (its pixel 0, 0, within the border) lies on the root.
RootPoint window_origin(Display *d, Window w);

// Each of these goes through XTest and waits (XSync) until the server has it.
void pointer_to(Display *d, Window w, int x, int y); // window coordinates
void button(Display *d, unsigned int button, bool press);
bool key(Display *d, unsigned long keysym, bool press); // false if no key gives the keysym
// With no window manager the focus follows the pointer: keys reach the
// window under it, so move the pointer into the window first.
bool tap_key(Display *d, unsigned long keysym); // press and release
