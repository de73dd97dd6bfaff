// What the window tells the window manager, the close request it takes,
// and the size it keeps.
#include <gtest/gtest.h> // before Xlib, whose macros (None, Bool) break it

#include "window.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <X11/Xatom.h>
#include <cerrno>
#include <climits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The library's window on the depth-24 server, opened quietly.
class WindowManager : public ::testing::Test {
protected:
  void SetUp() override {
    if (!xvfb(24).ok()) GTEST_SKIP() << "Xvfb could not be started";
    open_window();
  }
  void TearDown() override { mode(2); }

  Atom atom(const char *name) { return XInternAtom(Midisplay, name, False); }

  // A format-32 property of the window as longs, and its type.
  std::vector<long> cardinals(const char *name, Atom *type = nullptr) {
    Atom t = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> out;
    XGetWindowProperty(Midisplay, Miventana, atom(name), 0, 1 << 20, False, AnyPropertyType, &t,
                       &format, &n, &after, &data);
    if (data && format == 32)
      out.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + n);
    if (data) XFree(data);
    if (type) *type = t;
    return out;
  }

  // A WM_PROTOCOLS message to the window, as managers send them.
  XEvent protocol(const char *name) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Miventana;
    e.xclient.message_type = atom("WM_PROTOCOLS");
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom(name));
    e.xclient.data.l[1] = CurrentTime;
    return e;
  }
  XEvent close_request() { return protocol("WM_DELETE_WINDOW"); }

  // Lets the server apply what was asked, hands every event that came to
  // `handle`, and lets the server apply what that asked.
  static void hand_events(void (*handle)(const XEvent &)) {
    XSync(Midisplay, False);
    XEvent e;
    while (XPending(Midisplay)) {
      XNextEvent(Midisplay, &e);
      handle(e);
    }
    XSync(Midisplay, False);
  }
  std::pair<int, int> size() {
    XWindowAttributes a;
    XGetWindowAttributes(Midisplay, Miventana, &a);
    return {a.width, a.height};
  }
};

TEST_F(WindowManager, ClassMachineProcessAndInputHint) {
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(Midisplay, Miventana, &hint));
  EXPECT_STREQ(hint.res_name, program_invocation_short_name); // quelta, quelta-classic
  EXPECT_STREQ(hint.res_class, "Quelta");
  XFree(hint.res_name);
  XFree(hint.res_class);

  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  XTextProperty machine{};
  ASSERT_TRUE(XGetWMClientMachine(Midisplay, Miventana, &machine));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(machine.value), machine.nitems), host);
  XFree(machine.value);

  Atom type = None;
  EXPECT_EQ(cardinals("_NET_WM_PID", &type), std::vector<long>{getpid()});
  EXPECT_EQ(type, XA_CARDINAL);

  XWMHints *wm = XGetWMHints(Midisplay, Miventana);
  ASSERT_NE(wm, nullptr);
  EXPECT_EQ(wm->flags, InputHint);
  EXPECT_TRUE(wm->input);
  XFree(wm);

  Atom *protocols = nullptr;
  int n = 0;
  ASSERT_TRUE(XGetWMProtocols(Midisplay, Miventana, &protocols, &n));
  EXPECT_EQ(std::vector<Atom>(protocols, protocols + n),
            (std::vector<Atom>{atom("WM_DELETE_WINDOW"), atom("_NET_WM_PING")}));
  XFree(protocols);
}

// Frame functions: move 4, minimise 8, close 32; decorations: border 2,
// title 8, menu 16, minimise 32. No resize (2, 4) and no maximise (16, 64).
TEST_F(WindowManager, FrameOffersNoResizeAndNoMaximise) {
  Atom type = None;
  EXPECT_EQ(cardinals("_MOTIF_WM_HINTS", &type),
            (std::vector<long>{1 | 2, 4 | 8 | 32, 2 | 8 | 16 | 32, 0, 0}));
  EXPECT_EQ(type, atom("_MOTIF_WM_HINTS"));
}

// What an icon pixel (0xAARRGGBB) looks like: see-through, or opaque
// green, yellow or white (each channel above or below the middle).
char look(unsigned long argb) {
  if ((argb >> 24) < 0x80) return ' ';
  const bool r = (argb >> 16 & 0xFF) > 0x80, g = (argb >> 8 & 0xFF) > 0x80,
             b = (argb & 0xFF) > 0x80;
  if (!r && g && !b) return 'g';
  if (r && g && !b) return 'y';
  if (r && g && b) return 'w';
  return '?';
}

// Icons of 16, 32 and 48 pixels, each width, height, then ARGB pixels: the
// panel in small, with a see-through corner, the green face, the yellow
// frequency field and a white button at the same places in each.
TEST_F(WindowManager, IconsAtThreeSizes) {
  Atom type = None;
  std::vector<long> icon = cardinals("_NET_WM_ICON", &type);
  EXPECT_EQ(type, XA_CARDINAL);
  size_t at = 0;
  for (long size : {16, 32, 48}) {
    ASSERT_LE(at + 2, icon.size()) << size;
    EXPECT_EQ(icon[at], size);
    EXPECT_EQ(icon[at + 1], size);
    ASSERT_LE(at + 2 + size * size, icon.size()) << size;
    auto look_at = [&](double fx, double fy) {
      return look(
          static_cast<unsigned long>(icon[at + 2 + long(fy * size) * size + long(fx * size)]));
    };
    const std::string got = {look_at(0, 0.99), look_at(0.6875, 0.25), look_at(0.375, 0.375),
                             look_at(0.25, 0.625)};
    EXPECT_EQ(got, " gyw") << size << " px";
    at += 2 + size * size;
  }
  EXPECT_EQ(at, icon.size());
}

TEST_F(WindowManager, OnlyTheWindowManagersDeleteMessageIsACloseRequest) {
  EXPECT_TRUE(is_close_request(close_request()));
  struct Case {
    const char *what;
    void (*spoil)(XEvent &, Atom other);
  } cases[] = {
      {"another event type", [](XEvent &e, Atom) { e.type = PropertyNotify; }},
      {"another window", [](XEvent &e, Atom) { e.xclient.window = DefaultRootWindow(Midisplay); }},
      {"another message", [](XEvent &e, Atom other) { e.xclient.message_type = other; }},
      {"another protocol",
       [](XEvent &e, Atom other) { e.xclient.data.l[0] = static_cast<long>(other); }},
      {"8-bit data", [](XEvent &e, Atom) { e.xclient.format = 8; }},
  };
  const Atom take_focus = atom("WM_TAKE_FOCUS");
  for (const Case &c : cases) {
    XEvent e = close_request();
    c.spoil(e, take_focus);
    EXPECT_FALSE(is_close_request(e)) << c.what;
  }
}

TEST_F(WindowManager, ResizedWindowTakesItsSizeBack) {
  XResizeWindow(Midisplay, Miventana, 800, 600);
  XSync(Midisplay, False);
  XWindowAttributes a;
  XGetWindowAttributes(Midisplay, Miventana, &a);
  ASSERT_EQ(a.width, 800) << "no window manager here: the server resizes at once";
  // A notice sent by another client (as tiling managers send) asks for nothing.
  XEvent told{};
  told.xconfigure = {
      ConfigureNotify, 0, True, Midisplay, Miventana, Miventana, 0, 0, 1024, 768, 0, None, False};
  keep_size(told);
  XSync(Midisplay, False);
  XGetWindowAttributes(Midisplay, Miventana, &a);
  EXPECT_EQ(a.width, 800) << "a synthetic notice was answered";
  XEvent e;
  while (XPending(Midisplay)) {
    XNextEvent(Midisplay, &e);
    keep_size(e);
  }
  XSync(Midisplay, False);
  XGetWindowAttributes(Midisplay, Miventana, &a);
  EXPECT_EQ(a.width, 430);
  EXPECT_EQ(a.height, 146);
}

// Without a manager the server applies every resize at once, so each one
// stands for a size that a manager imposed: the window asks once to be
// 430 x 146 again, and takes a size imposed a second time.
TEST_F(WindowManager, AsksForItsSizeBackOnceForEachSize) {
  struct Case {
    int w, h;
    std::pair<int, int> then;
  } cases[] = {
      {800, 600, {430, 146}}, {800, 600, {800, 600}}, {300, 100, {430, 146}},
      {430, 146, {430, 146}}, {300, 100, {300, 100}}, {800, 600, {800, 600}},
  };
  hand_events(keep_size);
  for (const Case &c : cases) {
    XResizeWindow(Midisplay, Miventana, c.w, c.h);
    hand_events(keep_size);
    EXPECT_EQ(size(), c.then) << "resized to " << c.w << " x " << c.h;
  }
}

// The test stands where the manager listens, on the root window: a ping
// comes back there, the same message with the root as its window; no other
// message does.
TEST_F(WindowManager, AnswersPingsAndNothingElse) {
  Display *manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureNotifyMask);
  XSync(manager, False);
  XEvent ping = protocol("_NET_WM_PING");
  ping.xclient.data.l[1] = 1234; // the manager's timestamp
  ping.xclient.data.l[2] = static_cast<long>(Miventana);
  XEvent elsewhere = ping;
  elsewhere.xclient.window = DefaultRootWindow(Midisplay);
  struct Case {
    const char *what;
    XEvent sent;
    bool answered;
  } cases[] = {
      {"a ping", ping, true},
      {"a close request", close_request(), false},
      {"a ping to another window", elsewhere, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(answer_ping(c.sent), c.answered) << c.what;
    XSync(Midisplay, False);
    XSync(manager, False);
    std::vector<std::vector<long>> got;
    XEvent e;
    while (XCheckTypedEvent(manager, ClientMessage, &e))
      if (e.xclient.window == DefaultRootWindow(manager))
        got.push_back({long(e.xclient.message_type), e.xclient.data.l[0], e.xclient.data.l[1],
                       e.xclient.data.l[2]});
    std::vector<std::vector<long>> want;
    if (c.answered)
      want.push_back(
          {long(atom("WM_PROTOCOLS")), long(atom("_NET_WM_PING")), 1234, long(Miventana)});
    EXPECT_EQ(got, want) << c.what;
  }
  XCloseDisplay(manager);
}

// The test stands in for the window manager: it sets the window's state
// and takes the requests that the window sends to the root. The window
// asks once to leave each state; a manager that imposes it again has
// decided.
TEST_F(WindowManager, AsksToLeaveMaximisedAndFullScreenStates) {
  Display *manager = XOpenDisplay(nullptr);
  ASSERT_NE(manager, nullptr);
  const Window root = DefaultRootWindow(manager);
  XSelectInput(manager, root, SubstructureRedirectMask);
  auto name = [&](const char *n) { return XInternAtom(manager, n, False); };
  const Atom state = name("_NET_WM_STATE"), vert = name("_NET_WM_STATE_MAXIMIZED_VERT"),
             horz = name("_NET_WM_STATE_MAXIMIZED_HORZ"), full = name("_NET_WM_STATE_FULLSCREEN"),
             above = name("_NET_WM_STATE_ABOVE");
  struct Case {
    std::vector<Atom> set;
    std::vector<std::vector<long>> asked; // remove (0), two states, from an application (1)
  } cases[] = {
      {{above}, {}},
      {{horz}, {{0, long(vert), long(horz), 1}}},
      {{above, full}, {{0, long(full), long(full), 1}}},
      {{vert, full, horz}, {}},
      {{}, {}},
      {{full}, {}},
  };
  for (const Case &c : cases) {
    XChangeProperty(manager, Miventana, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(c.set.data()), int(c.set.size()));
    XSync(manager, False);
    hand_events(keep_normal_state);
    XSync(manager, False);
    XEvent e;
    std::vector<std::vector<long>> asked;
    while (XCheckTypedEvent(manager, ClientMessage, &e))
      if (e.xclient.message_type == state && e.xclient.window == Miventana)
        asked.push_back({e.xclient.data.l, e.xclient.data.l + 4});
    EXPECT_EQ(asked, c.asked) << c.set.size() << " states set";
  }
  XCloseDisplay(manager);
}

} // namespace
