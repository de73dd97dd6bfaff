// State shared between the library's own sources and nobody else.
#pragma once

#include <X11/Xlib.h>

extern Colormap Mimapa; // the screen's default colormap; the palette allocates in it

// Centiseconds from `from` to `to` on the wrapping clock of Ctime().
int clock_elapsed(int from, int to);
