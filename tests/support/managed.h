// Pieces for tests of the panel under a window manager, real or a test's
// stand-in: waiting for a condition, a window's atom lists, and the
// program's window found by its class wherever the manager put it.
#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <vector>

// Polls until done() holds or timeout_ms passed; whether it held.
bool eventually(const std::function<bool()> &done, int timeout_ms = 10000);

// A format-32 property of w as atoms (empty when it is not there).
std::vector<Atom> atoms_of(Display *d, Window w, const char *property);

// The viewable window of class instance `instance` anywhere below w, or None.
Window find_instance(Display *d, Window w, const char *instance);
