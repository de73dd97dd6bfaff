// The panel under window managers that the test plays itself, on the
// process's X server: two that impose a size or a state again after
// granting the panel's request and one that makes it full screen at map
// (the panel asks once for each size and state, then takes what they
// decide: its picture at the top left, the rest in its background), and
// one that pings. And what the manager's messages do
// while the device search blocks the program: pings are answered, a close
// request ends it at once, clicks wait for the loop.
#include "e2e.h"
#include "managed.h"
#include "reference_panel.h"

#include "app.h"
#include "objetos.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <atomic>
#include <functional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWatchMs = 10000; // how long the panel's requests are counted
constexpr int kAgainMs = 200;   // a manager imposes its rule again this long after granting
constexpr int kRewriteMs = 250; // the maximising one rewrites the state this often
constexpr int kPingEveryMs = 300;
constexpr int kCloseMs = 5000; // for the end after a close, well below what the search has left

// What a stand-in does with the panel's window.
enum class Rule {
  Tile,     // puts it in a 700 x 500 tile at map; grants a resize, then tiles again
  Maximise, // maximises it at map and rewrites the state; grants leaving it, then maximises again
  Ping,     // maps it as asked and pings it
  FullScreenAtMap, // makes it full screen at map, as a rule for the application; refuses all else
};

constexpr XRectangle kTile{0, 0, 700, 500};

// A window manager in a thread of the test, with a connection of its own.
class StandIn {
public:
  explicit StandIn(Rule rule) : rule_(rule), d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    root_ = DefaultRootWindow(d_);
    XSelectInput(d_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d_, False);
    own_display = d_;
    previous_handler = XSetErrorHandler(ignore_vanished);
    for (const char *n :
         {"WM_PROTOCOLS", "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
          "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN"})
      atom_.push_back(XInternAtom(d_, n, False));
    thread_ = std::thread([this] { run(); });
  }
  ~StandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
    XSetErrorHandler(previous_handler);
    own_display = nullptr;
  }
  bool ok() const { return d_ != nullptr; }
  int size_requests() const { return size_requests_; }   // the panel's, carrying a size
  int state_requests() const { return state_requests_; } // the panel's _NET_WM_STATE messages
  int pings_answered() const { return answered_; }

private:
  enum { Protocols, Ping, State, Vert, Horz, Full };
  using Clock = std::chrono::steady_clock;

  // As managers do: a request for a window that closed before its
  // DestroyNotify came (the panel ending while the state is rewritten) is
  // no fault of the manager's. Every other error goes on as before.
  static inline Display *own_display = nullptr;
  static inline XErrorHandler previous_handler = nullptr;
  static int ignore_vanished(Display *d, XErrorEvent *e) {
    if (d == own_display && e->error_code == BadWindow) return 0;
    return previous_handler ? previous_handler(d, e) : 0;
  }

  void run() {
    auto next_tick = Clock::now();
    while (!stop_) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        handle(e);
      }
      const auto now = Clock::now();
      for (size_t i = 0; i < later_.size();)
        if (later_[i].first <= now) {
          auto action = later_[i].second;
          later_.erase(later_.begin() + static_cast<long>(i));
          action();
        } else {
          i++;
        }
      if (now >= next_tick && panel_) {
        tick();
        next_tick =
            now + std::chrono::milliseconds(rule_ == Rule::Ping ? kPingEveryMs : kRewriteMs);
      }
      XFlush(d_);
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 5);
    }
  }

  void after(int ms, std::function<void()> action) {
    later_.emplace_back(Clock::now() + std::chrono::milliseconds(ms), std::move(action));
  }

  bool is_panel(Window w) {
    XClassHint hint{};
    bool ours = XGetClassHint(d_, w, &hint) && std::string(hint.res_name).starts_with("quelta");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ours;
  }

  void handle(XEvent &e) {
    switch (e.type) {
    case MapRequest: on_map_request(e.xmaprequest); break;
    case ConfigureRequest: on_configure_request(e.xconfigurerequest); break;
    case ClientMessage: on_client_message(e.xclient); break;
    case DestroyNotify:
      if (e.xdestroywindow.window == panel_) panel_ = None;
      break;
    default: break;
    }
  }

  void on_map_request(const XMapRequestEvent &m) {
    if (!panel_ && is_panel(m.window)) {
      panel_ = m.window;
      XSetWindowBorderWidth(d_, panel_, 0); // as managers do: the frame is theirs
      if (rule_ == Rule::Tile) tile();
      if (rule_ == Rule::Maximise) maximise(true);
      if (rule_ == Rule::FullScreenAtMap) full_screen();
    }
    XMapWindow(d_, m.window);
  }

  void on_configure_request(const XConfigureRequestEvent &c) {
    if (c.window == panel_ && (c.value_mask & (CWWidth | CWHeight))) size_requests_++;
    if (c.window == panel_ &&
        ((rule_ == Rule::Maximise && maximised_) || rule_ == Rule::FullScreenAtMap)) {
      refuse(c.window); // stays as it is, as managers keep a maximised window
      return;
    }
    XWindowChanges ch{c.x, c.y, c.width, c.height, c.border_width, c.above, c.detail};
    XConfigureWindow(d_, c.window, static_cast<unsigned>(c.value_mask), &ch);
    if (c.window == panel_ && rule_ == Rule::Tile) after(kAgainMs, [this] { tile(); });
  }

  void on_client_message(const XClientMessageEvent &m) {
    if (m.message_type == atom_[State] && m.window == panel_) {
      state_requests_++;
      constexpr long kRemove = 0;
      if (m.data.l[0] == kRemove && static_cast<Atom>(m.data.l[1]) == atom_[Vert]) {
        maximise(false);
        after(kAgainMs, [this] { maximise(true); });
      }
    }
    if (m.message_type == atom_[Protocols] && m.window == root_ &&
        static_cast<Atom>(m.data.l[0]) == atom_[Ping] && static_cast<Window>(m.data.l[2]) == panel_)
      answered_++;
  }

  void tile() { XMoveResizeWindow(d_, panel_, kTile.x, kTile.y, kTile.width, kTile.height); }

  void maximise(bool on) {
    maximised_ = on;
    write_state();
    if (on)
      XMoveResizeWindow(d_, panel_, 0, 0, DisplayWidth(d_, 0), DisplayHeight(d_, 0));
    else
      XResizeWindow(d_, panel_, kPanelWidth, kPanelHeight);
  }

  void full_screen() {
    const Atom state[] = {atom_[Full]};
    XChangeProperty(d_, panel_, atom_[State], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(state), 1);
    XMoveResizeWindow(d_, panel_, 0, 0, DisplayWidth(d_, 0), DisplayHeight(d_, 0));
  }

  void write_state() {
    const Atom state[] = {atom_[Vert], atom_[Horz]};
    XChangeProperty(d_, panel_, atom_[State], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(state), maximised_ ? 2 : 0);
  }

  // The answer a manager gives to a request it does not grant.
  void refuse(Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(d_, w, &a);
    XEvent n{};
    n.xconfigure = {ConfigureNotify, 0,        True, d_,   w,    w, a.x, a.y,
                    a.width,         a.height, 0,    None, False};
    XSendEvent(d_, w, False, StructureNotifyMask, &n);
  }

  // What the manager does now and then: rewrite the state, or ping.
  void tick() {
    if (rule_ == Rule::Maximise) write_state();
    if (rule_ != Rule::Ping) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = panel_;
    e.xclient.message_type = atom_[Protocols];
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(atom_[Ping]);
    e.xclient.data.l[1] = ++pings_; // stands for the timestamp
    e.xclient.data.l[2] = static_cast<long>(panel_);
    XSendEvent(d_, panel_, False, NoEventMask, &e);
  }

  const Rule rule_;
  Display *d_;
  Window root_ = None;
  std::vector<Atom> atom_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<Window> panel_{None};
  std::atomic<int> size_requests_{0}, state_requests_{0}, answered_{0};
  long pings_ = 0;
  bool maximised_ = false;
  std::vector<std::pair<Clock::time_point, std::function<void()>>> later_;
};

// The panel as it looks with no radio found, drawn before any manager runs.
const ReferencePanel &first_look() {
  static const ReferencePanel r({[] { Repaint(); }});
  return r;
}

// The panel's background: the picture's bottom right corner is in it.
unsigned long background(const Frame &f) {
  return f.back();
}

struct InsistCase {
  const char *name;
  Rule rule;
  int size_requests, state_requests; // once for each size or state imposed
};
void PrintTo(const InsistCase &c, std::ostream *os) {
  *os << c.name;
}
const InsistCase kInsistCases[] = {
    {"TilesAgain", Rule::Tile, 1, 0},
    {"MaximisesAgain", Rule::Maximise, 1, 1},
    // All of it happens before the panel's first paint, which drops what
    // came before it: the panel must look for itself.
    {"FullScreenAtMap", Rule::FullScreenAtMap, 1, 1},
};

class Insisting : public testing::TestWithParam<InsistCase> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(first_look().error(), "");
  }
};

TEST_P(Insisting, AsksOnceThenTakesTheManagersDecision) {
  const InsistCase &c = GetParam();
  StandIn manager(c.rule);
  ASSERT_TRUE(manager.ok());
  Session panel(kQuelta, {});
  ASSERT_TRUE(panel.launch());
  Display *d = panel.display();
  Window w = None;
  ASSERT_TRUE(eventually([&] { return (w = find_instance(d, DefaultRootWindow(d), "quelta")); }))
      << panel.proc().out();
  ASSERT_TRUE(panel.when_out("No RADIO -1\n")) << panel.proc().out();
  const long before = cpu_ticks(panel.proc().pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
  const long ticks = cpu_ticks(panel.proc().pid()) - before;
  RecordProperty("size_requests", manager.size_requests());
  RecordProperty("state_requests", manager.state_requests());
  const long cpu_ms = ticks * 1000 / sysconf(_SC_CLK_TCK);
  RecordProperty("idle_cpu_per_mille", static_cast<int>(cpu_ms * 1000 / kWatchMs));
  EXPECT_EQ(manager.size_requests(), c.size_requests) << "size requests in 10 s";
  EXPECT_EQ(manager.state_requests(), c.state_requests) << "state requests in 10 s";

  const Frame &want = first_look().frame(0);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
  EXPECT_TRUE(a.width > kPanelWidth && a.height > kPanelHeight)
      << "the manager's size was not kept: " << a.width << " x " << a.height;
  EXPECT_TRUE(first_look().shows_managed(d, w, want, background(want), "the panel"));
  cover(d, w);
  EXPECT_TRUE(first_look().shows_managed(d, w, want, background(want), "the panel, uncovered"));

  send_close_request(d, w);
  ExitStatus s = panel.proc().wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(panel.proc().out().ends_with(kClosing)) << panel.proc().out();
  EXPECT_EQ(panel.proc().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Managers, Insisting, testing::ValuesIn(kInsistCases),
                         [](const auto &info) { return std::string(info.param.name); });

const Program kPrograms[] = {kQuelta, kClassic};

// Seven devices that open and never answer: a search of about 25 s.
struct SilentDevices {
  std::vector<std::unique_ptr<Radio>> radios;
  std::vector<DevEntry> entries;
  testing::AssertionResult make() {
    for (const char *path : myport) {
      radios.push_back(std::make_unique<Radio>(kRadiosim, std::vector<std::string>{"--hold"}));
      if (!radios.back()->ok()) return testing::AssertionFailure() << "radiosim did not start";
      entries.push_back(dev_bind(path, radios.back()->slave()));
    }
    return testing::AssertionSuccess();
  }
};

class DuringSearch : public testing::TestWithParam<Program> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// The close comes while the third device is probed.
TEST_P(DuringSearch, CloseEndsTheProgramAtOnceWithTheTraceSoFar) {
  const Program &program = GetParam();
  const std::string trace = program.standard
                                ? "Search serial\n"
                                  "Test Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n"
                                  "->busqueda>/dev/ttyUSB0   RADIO1=\n"
                                  "Test Port /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"
                                  "->busqueda>/dev/ttyUSB1   RADIO1=\n"
                                  "Test Port /dev/ttyACM0\nYES-- /dev/ttyACM0 \n"
                                  "->busqueda>/dev/ttyACM0   RADIO1=\n"
                                : "Search serial\nYES-- /dev/ttyUSB0 \nYES-- /dev/ttyUSB1 \n"
                                  "YES-- /dev/ttyACM0 \n";
  SilentDevices devices;
  ASSERT_TRUE(devices.make());
  Session panel(program, devices.entries);
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out(trace)) << panel.proc().out();
  const auto sent = E2eClock::now();
  send_close_request(panel.display(), panel.window());
  ExitStatus s = panel.proc().wait(kCloseMs);
  RecordProperty("close_ms", static_cast<int>(ms_between(sent, E2eClock::now())));
  EXPECT_FALSE(s.timed_out) << "still searching";
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(panel.proc().out(), kOpening + trace + kClosing);
  EXPECT_EQ(panel.proc().err(), "");
  for (size_t i = 3; i < devices.radios.size(); i++)
    EXPECT_EQ(devices.radios[i]->received(), "") << myport[i] << " was probed";
}

// Pings during the search come back before it ends; a click made then
// waits in the queue and is served once the radio is found.
TEST_P(DuringSearch, PingsAreAnsweredAndClicksWait) {
  const Program &program = GetParam();
  StandIn manager(Rule::Ping);
  ASSERT_TRUE(manager.ok());
  Radio silent(kRadiosim, {"--hold"});
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(silent.ok() && radio.ok());
  Session panel(
      program, {dev_bind("/dev/ttyUSB0", silent.slave()), dev_bind("/dev/ttyUSB1", radio.slave())});
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out("YES-- /dev/ttyUSB0 \n")) << panel.proc().out();
  panel.click(284 + 44, 72 + 12); // vol>
  const int answered = manager.pings_answered();
  EXPECT_TRUE(eventually([&] { return manager.pings_answered() >= answered + 2; }, kCloseMs));
  EXPECT_EQ(panel.proc().out().find("found at"), std::string::npos)
      << "the search ended first; nothing was shown";
  EXPECT_EQ(radio.received(), "") << "the click was served during the search";
  ASSERT_TRUE(panel.when_out("found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"));
  const std::string want = std::string(kIdentification) + "volume+\n";
  EXPECT_EQ(radio.wait_received(want), want);
  // And in the loop.
  const int in_loop = manager.pings_answered();
  EXPECT_TRUE(eventually([&] { return manager.pings_answered() >= in_loop + 2; }, kCloseMs));
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, DuringSearch, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
