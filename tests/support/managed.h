// Pieces for tests of the panel under a window manager, real or a test's
// stand-in: waiting for a condition, a window's atom lists, the
// program's window found by its class wherever the manager put it, and
// what a manager or another window does to it.
#pragma once

#include <X11/Xlib.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Polls until done() holds or timeout_ms passed; whether it held.
bool eventually(const std::function<bool()> &done, int timeout_ms = 10000);

// A format-32 property of w as atoms (empty when it is not there).
std::vector<Atom> atoms_of(Display *d, Window w, const char *property);

// The viewable window of class instance `instance` anywhere below w, or None.
Window find_instance(Display *d, Window w, const char *instance);

// As a manager sends it when the title bar's close button is used.
void send_close_request(Display *d, Window w);

// Maps a window over part of w and the area right of it, past any
// manager, then removes it: what it covered needs repainting.
void cover(Display *d, Window w);

// A client message about w to the root window, as pagers and taskbars send them.
void tell_manager(Display *d, Window w, const char *message, std::vector<long> data);

// Whether a command is on PATH.
bool on_path(const std::string &command);

// The processor time a process has had so far, in clock ticks.
long cpu_ticks(pid_t pid);
