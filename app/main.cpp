// quelta: the front panel of a radio receiver on a serial line.
#include "xxgrafi.h"
#include "port.h"

#include <cstdio>

namespace {

constexpr int kEscape = 27;
constexpr int kTickMs = 10;

XEvent event;     // every event taken from the display lands here
int last_key = 0; // the key inkey() returned on the previous tick

// Drops what queued while the window opened: the panel reaches the
// window through the first repaint, not through these exposures.
void drain_events() {
  while (XPending(Midisplay)) XNextEvent(Midisplay, &event);
}

void start_up() {
  init(430, 146);
  SETBUFFER = 1;
  INK = 5;
  drain_events();
}

// Hands one event to the input layer, or copies the framebuffer on exposure.
void dispatch(XEvent &e) {
  Mievent = &e;
  switch (e.type) {
  case KeyPress: do_KeyPress(); break;
  case KeyRelease: do_KeyRelease(); break;
  case ButtonPress: mouse(4); break;
  case ButtonRelease: mouse(5); break;
  case MotionNotify: mouse(3); break;
  case Expose: redraw(); break;
  default: break;
  }
}

// One tick: sleep, take at most one event, read the key.
void tick() {
  DelayMs(kTickMs);
  if (XPending(Midisplay)) {
    XNextEvent(Midisplay, &event);
    dispatch(event);
  }
  last_key = inkey();
  SETBUFFER = 1;
}

void shut_down() {
  printf("Fin de programa Quelta\n");
  mode(2);
}

} // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0); // a log keeps every trace line, even if killed
  start_up();
  while (last_key != kEscape) tick();
  shut_down();
  return 0;
}
