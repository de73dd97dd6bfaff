// The floor for what a report line costs: a program that shows the panel's
// picture as carefully as it can be done. Its window and widgets are the
// panel's, painted by floor_paint.h into a 32-bit framebuffer; each report
// line repaints the whole picture, as the panel does, and sends the rows
// that differ from what the window was last sent, in bands, as the panel
// does. It reads the line in blocks, on every eleventh tick of 10 ms.
// Prints "ready" once its window shows. A screen of depth 24 only.
//
//   quelta_floor_panel LINE
#include "app.h"
#include "floor_paint.h"
#include "objetos.h"
#include "xxgrafi.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 430, kHeight = 146;
constexpr int kTickUs = 10000, kTicksPerRead = 11;
constexpr int kBandGap = 8; // changed rows this close join one band, as in the panel

struct View {
  Display *display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XImage *image = nullptr;
  std::vector<uint32_t> fb, sent; // the picture, and what the window was last sent
};

// The element of each of the 16 base colours, allocated as the panel does.
void base_colours(Display *d, uint32_t (&colour)[16]) {
  const Colormap map = DefaultColormap(d, DefaultScreen(d));
  for (int c = 0; c < 16; c++) {
    XColor x{};
    x.red = static_cast<unsigned short>(tleta[3 * c] << 10);
    x.green = static_cast<unsigned short>(tleta[3 * c + 1] << 10);
    x.blue = static_cast<unsigned short>(tleta[3 * c + 2] << 10);
    XAllocColor(d, map, &x);
    colour[c] = static_cast<uint32_t>(x.pixel);
  }
}

bool open_screen(View &s) {
  s.display = XOpenDisplay(nullptr);
  if (!s.display) return fputs("no display\n", stderr), false;
  const int screen = DefaultScreen(s.display);
  if (DefaultDepth(s.display, screen) != 24)
    return fputs("not a screen of depth 24\n", stderr), false;
  s.window = XCreateSimpleWindow(s.display, RootWindow(s.display, screen), 16, 16, kWidth, kHeight,
                                 0, 0, 0);
  XSelectInput(s.display, s.window, ExposureMask | StructureNotifyMask);
  s.gc = DefaultGC(s.display, screen);
  s.fb.assign(kWidth * kHeight, 0);
  s.sent.assign(kWidth * kHeight, 0);
  s.image = XCreateImage(s.display, DefaultVisual(s.display, screen), 24, ZPixmap, 0,
                         reinterpret_cast<char *>(s.fb.data()), kWidth, kHeight, 32, 0);
  return s.image && s.image->bits_per_pixel == 32;
}

void send(View &s, int x1, int y1, int x2, int y2) {
  XPutImage(s.display, s.window, s.gc, s.image, x1, y1, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
  for (int y = y1; y <= y2; y++)
    memcpy(&s.sent[y * kWidth + x1], &s.fb[y * kWidth + x1], (x2 - x1 + 1) * sizeof(uint32_t));
}

// The first and last element of n in which a and b differ, known to differ
// somewhere; eight elements a step, then one.
int first_difference(const uint32_t *a, const uint32_t *b, int n) {
  int i = 0;
  while (i + 8 <= n && memcmp(a + i, b + i, 8 * sizeof(uint32_t)) == 0)
    i += 8;
  while (a[i] == b[i])
    i++;
  return i;
}

int last_difference(const uint32_t *a, const uint32_t *b, int n) {
  int i = n;
  while (i >= 8 && memcmp(a + i - 8, b + i - 8, 8 * sizeof(uint32_t)) == 0)
    i -= 8;
  do
    i--;
  while (a[i] == b[i]);
  return i;
}

// Sends each band of rows that differ from what was sent. A row that would
// join the band is compared inside the band's columns and scanned outside.
void send_changes(View &s) {
  int bx1 = 0, by1 = 0, bx2 = -1, by2 = -1; // the band; empty while by1 > by2
  for (int y = 0; y < kHeight; y++) {
    const uint32_t *now = &s.fb[y * kWidth], *before = &s.sent[y * kWidth];
    const auto same = [&](int from, int to) {
      return memcmp(now + from, before + from, (to - from) * sizeof(uint32_t)) == 0;
    };
    if (by1 <= by2 && y - by2 <= kBandGap) {
      const bool left = !same(0, bx1), right = !same(bx2 + 1, kWidth);
      if (!left && !right && same(bx1, bx2 + 1)) continue;
      if (left) bx1 = first_difference(now, before, bx1);
      if (right) bx2 = bx2 + 1 + last_difference(now + bx2 + 1, before + bx2 + 1, kWidth - bx2 - 1);
      by2 = y;
      continue;
    }
    if (same(0, kWidth)) continue;
    if (by1 <= by2) send(s, bx1, by1, bx2, by2);
    bx1 = first_difference(now, before, kWidth);
    bx2 = last_difference(now, before, kWidth);
    by1 = by2 = y;
  }
  if (by1 <= by2) send(s, bx1, by1, bx2, by2);
  XFlush(s.display);
}

Bool is_map_notify(Display *, XEvent *e, XPointer) {
  return e->type == MapNotify;
}

int open_line(const char *path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return perror(path), -1;
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&t, B9600);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

// A report's value: at most four characters after its name, as the panel reads it.
bool take(const std::string &line, const char *name, int &out) {
  const size_t n = strlen(name);
  if (line.compare(0, n, name) != 0) return false;
  out = atoi(line.substr(n, 4).c_str());
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) return fprintf(stderr, "usage: %s LINE\n", argv[0]), 2;
  View s;
  if (!open_screen(s)) return 1;
  const int line = open_line(argv[1]);
  if (line < 0) return 1;
  uint32_t colour[16];
  base_colours(s.display, colour);
  build_panel();
  Edevice->Value(argv[1]);
  floor_paint::Painter<uint32_t> painter(s.fb.data(), kWidth, colour, dataFont);
  painter.paint(kHeight);
  // Mapped last: its MapNotify comes after the last reply (of the colours),
  // and so Xlib stops expecting more of that one (see bare_loop.cpp).
  XMapWindow(s.display, s.window);
  XEvent mapped;
  XIfEvent(s.display, &mapped, is_map_notify, nullptr);
  send(s, 0, 0, kWidth - 1, kHeight - 1);
  XFlush(s.display);
  puts("ready");
  fflush(stdout);

  std::string pending;
  int channel = 0, tenths = 0;
  for (int tick = 0;; tick++) {
    usleep(kTickUs);
    if (XPending(s.display)) {
      XEvent e;
      XNextEvent(s.display, &e);
      if (e.type == Expose) send(s, 0, 0, kWidth - 1, kHeight - 1);
    }
    if (tick % kTicksPerRead) continue;
    char block[1024];
    for (ssize_t n; (n = read(line, block, sizeof block)) > 0;) {
      pending.append(block, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string report = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!take(report, "Canal=", channel) && !take(report, "Frecuencia=", tenths)) continue;
        Ecanal->Value(channel);
        Efrecuencia->Value(static_cast<float>(tenths / 10.0));
        painter.paint(kHeight);
        send_changes(s);
      }
    }
  }
}
