// The X-facing core: display, window, framebuffer, input state and clock.
#include "internal.h"
#include "present.h"
#include "xxgrafi.h"

#include <cerrno> // program_invocation_short_name
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <sys/time.h>

Display *Midisplay;
int Mipantalla;
Window Miventana;
GC Migc;
Visual *Mivisual;
int Midepth;
Colormap Mimapa;
XSetWindowAttributes Miattr;
unsigned long Mimask = 0;
Font Mifont;
XGCValues Migcv;
XColor Micolor;

int wXWIN = 640, hXWIN = 480;
int Wancho, Walto;
int nbscreen;
int tamaBuffer;
unsigned char *pixmapBuffer;
unsigned char *pvx;
XImage *offscreenBuffer;
unsigned framebuffers_opened = 0;

int SETBUFFER = 0;
int INK = 0;
int PAPER = 0;
int FONTX = 1, FONTY = 2;
int FONTXX = 0, FONTYY = 0;

XEvent *Mievent;
char INKEY;
int INKEY2;
char NINKEY;
int NINKEY2;
int XMOUSE, YMOUSE;
int KMOUSE;
int CMOUSE;
int mouse_x_seen, mouse_y_seen, mouse_button_seen;

char VARI[80];

namespace {

// Every event mask but PointerMotionHintMask and ResizeRedirectMask.
constexpr long kEventMask =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
    LeaveWindowMask | PointerMotionMask | Button1MotionMask | Button2MotionMask |
    Button3MotionMask | Button4MotionMask | Button5MotionMask | ButtonMotionMask | KeymapStateMask |
    ExposureMask | VisibilityChangeMask | StructureNotifyMask | SubstructureNotifyMask |
    SubstructureRedirectMask | FocusChangeMask | PropertyChangeMask | ColormapChangeMask |
    OwnerGrabButtonMask;
static_assert(kEventMask == 0x1FBFF7F, "the mask the window has always selected");

// A core font that setfont knows, with the cell and scale it sets.
struct CoreFont {
  const char *name;
  int cell_w, cell_h, scale_x, scale_y;
};
constexpr CoreFont kCoreFonts[] = {
    {"8x16", 8, 16, 1, 2},
    {"9x15", 9, 15, 1, 2},
    {"6x10", 6, 10, 1, 2},
    {"7x14", 7, 14, 1, 2},
};
constexpr CoreFont kFallbackFont = {"6x*", 6, 8, 1, 1};

constexpr int kClockCycle = 409600; // Ctime() wraps every 4096 s

[[noreturn]] void fatal(const char *message) {
  fputs(message, stderr);
  exit(1);
}

// Xlib's own handler, which reports an error and ends the program.
XErrorHandler xlib_error_handler;

// A request on the window that fails (another client destroyed it, say)
// is not worth ending the program for: it is dropped. Every other error
// still ends it as Xlib's handler does.
int on_x_error(Display *d, XErrorEvent *e) {
  if (e->resourceid == Miventana) return 0;
  return xlib_error_handler(d, e);
}

void handle_x_errors() {
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  if (previous != on_x_error) xlib_error_handler = previous;
}

struct Size {
  int w, h;
};

Size size_for_mode(int n) {
  if (n == 10) return {640, 480};
  if (n == -1) return {wXWIN, hXWIN};
  return {320, 200};
}

int bytes_per_pixel(int depth) {
  if (depth == 8) return 1;
  if (depth == 15 || depth == 16) return 2;
  return 4;
}

void create_window(Size s) {
  Window root = RootWindow(Midisplay, Mipantalla);
  Miattr.event_mask = kEventMask;
  Miattr.background_pixel = WhitePixel(Midisplay, Mipantalla);
  Miattr.border_pixel = BlackPixel(Midisplay, Mipantalla);
  Mimask |= CWBackPixel | CWBorderPixel | CWEventMask;
  Miventana = XCreateWindow(Midisplay, root, 100, 100, s.w, s.h, 10, CopyFromParent, InputOutput,
                            CopyFromParent, Mimask, &Miattr);
  Wancho = s.w;
  Walto = s.h;
}

// Minimum, maximum and base size all equal: the window cannot be resized.
void fix_size() {
  XSizeHints *hints = XAllocSizeHints();
  if (!hints) return;
  hints->min_width = hints->max_width = hints->base_width = Wancho;
  hints->min_height = hints->max_height = hints->base_height = Walto;
  hints->flags = PMinSize | PMaxSize | PBaseSize;
  XSetWMNormalHints(Midisplay, Miventana, hints);
  XFree(hints);
}

void create_framebuffer() {
  nbscreen = bytes_per_pixel(Midepth);
  tamaBuffer = nbscreen * Wancho * Walto;
  if (!present_open()) fatal("Imposible crear el framebuffer \n");
  pvx = pixmapBuffer;
  framebuffers_opened++;
}

// The display that was tried, on a line of its own after the fixed one.
[[noreturn]] void no_display() {
  const char *name = getenv("DISPLAY");
  const char *me = program_invocation_short_name;
  fputs("Imposible abrir display \n", stderr);
  if (name && *name)
    fprintf(stderr, "%s: cannot open the X display \"%s\" that DISPLAY names\n", me, name);
  else
    fprintf(stderr, "%s: DISPLAY is not set: start %s on a desktop, or set DISPLAY (such as :0)\n",
            me, me);
  exit(1);
}

void open_display(Size s) {
  forget_caches();
  Midisplay = XOpenDisplay(nullptr);
  if (!Midisplay) no_display();
  handle_x_errors();
  Mipantalla = DefaultScreen(Midisplay);
  create_window(s);
  fix_size();
  XSetStandardProperties(Midisplay, Miventana, VARI, VARI, None, nullptr, 0, nullptr);
  set_identity();
  XMapWindow(Midisplay, Miventana);
  waitx(10);
  XFlush(Midisplay);
  Migc = DefaultGC(Midisplay, Mipantalla);
  Mivisual = DefaultVisual(Midisplay, Mipantalla);
  Midepth = DefaultDepth(Midisplay, Mipantalla);
  Mimapa = DefaultColormap(Midisplay, Mipantalla);
  printf("Libreria MURO \ndepth=%d %dx%d\n", Midepth, Wancho, Walto);
  XMoveWindow(Midisplay, Miventana, 16, 16);
  create_framebuffer();
  setfont("-");
}

// Closing twice, or with nothing open, does nothing.
void close_display() {
  if (!Midisplay) return;
  present_close(); // the server lets go of shared memory before the connection ends
  XCloseDisplay(Midisplay);
  Midisplay = nullptr;
  pvx = nullptr;
}

// Whether the server has a font of that name or pattern. A font that is
// not there counts as a load that gave no ID, instead of an X error later.
bool server_has_font(const char *name) {
  int count = 0;
  char **names = XListFonts(Midisplay, name, 1, &count);
  if (names) XFreeFontNames(names);
  return count > 0;
}

void use_font(const CoreFont &f) {
  FONTXX = f.cell_w;
  FONTYY = f.cell_h;
  FONTX = f.scale_x;
  FONTY = f.scale_y;
}

char first_text_byte(XEvent *e) {
  char text[256];
  int n = XLookupString(&e->xkey, text, sizeof text, nullptr, nullptr);
  return n > 0 ? text[0] : 0;
}

int button_code(unsigned int button) {
  if (button == Button1) return 1;
  if (button == Button2 || button == Button3) return 2;
  return static_cast<int>(button);
}

} // namespace

void init(int w, int h) {
  wXWIN = w;
  hXWIN = h;
  mode(-1);
}

void forget_caches() {
  ink_sent = paper_sent = 0;
  window_clear_colour = kFirstWindowClear;
  beyond_colour = 0;
  mouse_x_seen = mouse_y_seen = mouse_button_seen = 0;
}

void mode(int n) {
  if (n == 2 || n == 3)
    close_display();
  else
    open_display(size_for_mode(n));
}

void redraw() {
  if (offscreenBuffer) present_changes(0, 0, Wancho, Walto);
}

void redrawwithin(int x, int y, int w, int h) {
  if (offscreenBuffer) present_changes(x, y, w, h);
}

void redrawarea(int x, int y, int w, int h) {
  if (offscreenBuffer) present_area(x, y, w, h);
  paint_beyond(x, y, w, h);
}

void setfont(const char *name) {
  for (const CoreFont &f : kCoreFonts) {
    if (strcmp(name, f.name) != 0) continue;
    if (server_has_font(f.name)) {
      Mifont = XLoadFont(Midisplay, f.name);
      if (Mifont != 0) {
        XSetFont(Midisplay, Migc, Mifont);
        use_font(f);
        return;
      }
    }
    break;
  }
  if (server_has_font(kFallbackFont.name)) {
    Mifont = XLoadFont(Midisplay, kFallbackFont.name);
    XSetFont(Midisplay, Migc, Mifont);
  }
  use_font(kFallbackFont);
}

void do_KeyPress() {
  if (!Mievent) return;
  INKEY = first_text_byte(Mievent);
  INKEY2 = static_cast<int>(Mievent->xkey.keycode);
  NINKEY = 0;
  NINKEY2 = 0;
}

void do_KeyRelease() {
  if (!Mievent) return;
  NINKEY = first_text_byte(Mievent);
  NINKEY2 = static_cast<int>(Mievent->xkey.keycode);
  INKEY = 0;
  INKEY2 = 0;
}

char inkey() {
  char k = INKEY;
  INKEY = 0;
  return k;
}

int inkey2() {
  int k = INKEY2;
  INKEY2 = 0;
  return k;
}

char xinkey() {
  static XEvent event;
  XNextEvent(Midisplay, &event);
  Mievent = &event;
  if (event.type == KeyPress) do_KeyPress();
  if (event.type == KeyRelease) do_KeyRelease();
  return inkey();
}

void mouse(int code) {
  if (!Mievent) return;
  switch (code) {
  case 3:
  case 9:
    XMOUSE = Mievent->xmotion.x;
    YMOUSE = Mievent->xmotion.y;
    CMOUSE = 0;
    break;
  case 4:
    KMOUSE = button_code(Mievent->xbutton.button);
    CMOUSE = 0;
    break;
  case 5:
    CMOUSE = 0;
    KMOUSE = 0;
    break;
  default:
    break;
  }
  if (XMOUSE != mouse_x_seen || YMOUSE != mouse_y_seen || KMOUSE != mouse_button_seen) CMOUSE = 1;
  mouse_x_seen = XMOUSE;
  mouse_y_seen = YMOUSE;
  mouse_button_seen = KMOUSE;
}

int Ctime() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int>(tv.tv_sec % 4096) * 100 + static_cast<int>(tv.tv_usec / 10000);
}

void waitm(int us) {
  if (us <= 0) return;
  timeval tv{us / 1000000, us % 1000000};
  select(1, nullptr, nullptr, nullptr, &tv);
}

void waitx(int n) {
  const int start = Ctime();
  const unsigned target = 4u * static_cast<unsigned>(n) + static_cast<unsigned>(start);
  const int now = Ctime();
  if (target - static_cast<unsigned>(now) > 500) return;
  // Counting from the start modulo the clock's cycle, the wait also ends
  // when the clock wraps to 0 meanwhile.
  while (clock_elapsed(start, Ctime()) < 4 * n) {
  }
}

void waits(int s) { waitx(25 * s); }

int clock_elapsed(int from, int to) { return ((to - from) % kClockCycle + kClockCycle) % kClockCycle; }
