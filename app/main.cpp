// quelta: the front panel of a radio receiver on a serial line.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <cstring>
#include <optional>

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

// Finds the radio and opens it; without one, the watch looks for it.
void connect_radio() {
  int port = SearchPort(kRadioId);
  if (closing) return; // during the search
  if (port == -1) {
    printf("No RADIO %d\n", port);
    watch_begin(nullptr);
    return;
  }
  MODEMDEVICE = myport[port];
  if (fdrs232 != 0) CloseRs232();
  if (IniRs232() != 0) return watch_begin(MODEMDEVICE); // gone since its answer
  show_device(MODEMDEVICE);
  refresh_fields();
}

void start_up() {
  init(430, 146);
  SETBUFFER = 1;
  loadfont("nada");
  paleta();
  INK = 5;
  build_panel();
  drain_events();
  Repaint();
  review_window();
  connect_radio();
  Repaint();
}

// The window manager's close button ends the panel as EXIT does; its
// pings are answered.
void client_message(const XEvent &e) {
  if (is_close_request(e)) closing = true;
  answer_ping(e);
}

// Hands one event to the input layer, copies the exposed part of the
// framebuffer, keeps the window's size, or takes a message from the window
// manager.
void dispatch(XEvent &e) {
  Mievent = &e;
  switch (e.type) {
  case KeyPress: do_KeyPress(); break;
  case KeyRelease: do_KeyRelease(); break;
  case ButtonPress: mouse(4); break;
  case ButtonRelease: mouse(5); break;
  case MotionNotify: mouse(3); break;
  case Expose: redrawarea(e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height); break;
  case ConfigureNotify: keep_size(e); break;
  case PropertyNotify: keep_normal_state(e); break;
  case ClientMessage: client_message(e); break;
  default: break;
  }
}

// A run of pointer motions counts as its last: a fast mouse queues far
// more than one event per tick, and only the latest position matters to
// the click step. Whatever follows the run keeps its place in the queue.
void skip_to_last_motion(XEvent &e) {
  XEvent next;
  while (XEventsQueued(Midisplay, QueuedAfterReading)) {
    XPeekEvent(Midisplay, &next);
    if (next.type != MotionNotify) return;
    XNextEvent(Midisplay, &e);
  }
}

// One tick of the loop; false once EXIT was clicked.
bool tick() {
  DelayMs(kTickMs);
  MiTimer();
  if (XPending(Midisplay)) {
    XNextEvent(Midisplay, &event);
    if (event.type == MotionNotify) skip_to_last_motion(event);
    dispatch(event);
    refresh_fields();
  }
  last_key = inkey();
  const int x = XMOUSE, y = YMOUSE;
  SETBUFFER = 1;
  return click_step(x, y) != Click::Exit;
}

void shut_down() {
  printf("Fin de programa Quelta\n");
  mode(2);
}

// ---- Options ----------------------------------------------------------------
// The panel takes no arguments: only these two are answered, the GNU way,
// before any display is opened; every other one is ignored, as always.

constexpr const char *kHelp =
    "Usage: %s [--help | --version]\n"
    "Front panel of a home-built radio receiver: finds the radio among seven serial\n"
    "devices, shows its frequency and channel, and sends its buttons' commands.\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n"
    "See man quelta.\n";

// The exit status of an answer: a help nobody could read is a failure.
int answered() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  fprintf(stderr, "%s: write error: %s\n", program_invocation_short_name, strerror(errno));
  return 1;
}

// The exit status if an argument asked for help or the version; none when
// the panel is to run. Arguments after "--" are not options.
std::optional<int> answer(int argc, char **argv) {
  const char *name = program_invocation_short_name;
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (strcmp(argv[i], "--help") == 0) {
      printf(kHelp, name);
      return answered();
    }
    if (strcmp(argv[i], "--version") == 0) {
      printf("%s (quelta) %s\n", name, QUELTA_VERSION);
      return answered();
    }
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char **argv) {
  if (std::optional<int> status = answer(argc, argv)) return *status;
  setvbuf(stdout, nullptr, _IOLBF, 0); // a log keeps every trace line, even if killed
  start_up();
  while (last_key != kEscape && !closing && tick()) {
  }
  shut_down();
  return 0;
}
