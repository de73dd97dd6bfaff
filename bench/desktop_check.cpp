// Runs the panel once under whatever desktop runs on DISPLAY, against the
// simulated radio in a private /dev, and prints one row of the table that
// bench/desktops.sh gathers (the desktop's name marked when the screen is
// composited): does it map at its size (or take a tile), is the picture
// the one its own libraries draw, is it repainted after being covered and
// minimised, does a click reach the radio, does the manager's close end it
// with status 0; its CPU while idle, and the requests it sent
// to the manager in its first 10 s (configure requests, _NET_WM_STATE
// messages, ping answers), counted by the server's RECORD extension.
//   quelta_desktop_check QUELTA RADIOSIM SERVER DESKTOP [--no-xtest]
#include "e2e.h"
#include "managed.h"
#include "reference_panel.h"

#include "app.h"
#include "objetos.h"

#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kCountMs = 10000; // requests counted from the start this long
constexpr int kIdleMs = 10000;  // CPU measured over this long, with nothing happening
constexpr const char *kFound = "found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";

// The requests that clients connecting from now on send to the server,
// sorted into those a manager sees.
class RequestCount {
public:
  RequestCount() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    int major, minor;
    if (!control_ || !data_ || !XRecordQueryVersion(control_, &major, &minor)) return;
    state_ = XInternAtom(control_, "_NET_WM_STATE", False);
    protocols_ = XInternAtom(control_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(control_, "_NET_WM_PING", False);
    XRecordRange *range = XRecordAllocRange();
    range->core_requests.first = X_ConfigureWindow;
    range->core_requests.last = X_SendEvent;
    XRecordClientSpec clients = XRecordFutureClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!context_ ||
        !XRecordEnableContextAsync(data_, context_, take, reinterpret_cast<XPointer>(this)))
      return;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{ConnectionNumber(data_), POLLIN, 0};
        poll(&p, 1, 20);
        XRecordProcessReplies(data_);
      }
    });
  }
  ~RequestCount() {
    stop();
    if (context_) XRecordFreeContext(control_, context_);
    if (data_) XCloseDisplay(data_);
    if (control_) XCloseDisplay(control_);
  }
  bool ok() const { return thread_.joinable() || stopped_; }
  void stop() {
    if (!thread_.joinable()) return;
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    stop_ = true;
    thread_.join();
    stopped_ = true;
  }
  std::string summary() const {
    if (!ok()) return "n/a (no RECORD)";
    return std::to_string(configures_) + " configure, " + std::to_string(states_) + " state, " +
           std::to_string(pings_) + " ping answers";
  }

private:
  static uint32_t word(const unsigned char *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  static void take(XPointer self, XRecordInterceptData *d) {
    auto *c = reinterpret_cast<RequestCount *>(self);
    const unsigned char *r = d->data;
    if (d->category == XRecordFromClient && r && d->data_len >= 1) {
      const int bytes = static_cast<int>(d->data_len) * 4;
      if (r[0] == X_ConfigureWindow) c->configures_++;
      // SendEvent: destination and mask, then the 32-byte event.
      constexpr int kEvent = 12;
      if (r[0] == X_SendEvent && bytes >= kEvent + 16 && (r[kEvent] & 0x7f) == ClientMessage) {
        const uint32_t type = word(r + kEvent + 8), first = word(r + kEvent + 12);
        if (type == c->state_) c->states_++;
        if (type == c->protocols_ && first == c->ping_) c->pings_++;
      }
    }
    XRecordFreeData(d);
  }

  Display *control_, *data_;
  XRecordContext context_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  Atom state_ = None, protocols_ = None, ping_ = None;
  std::atomic<int> configures_{0}, states_{0}, pings_{0};
};

// The server's time now, as a pager takes it from a property change on a
// window of its own: some managers ignore requests without a time.
Time server_time(Display *d) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XWindowEvent(d, w, PropertyChangeMask, &e);
  XDestroyWindow(d, w);
  return e.xproperty.time;
}

int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

const char *yes(bool b) {
  return b ? "yes" : "NO";
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s QUELTA RADIOSIM SERVER DESKTOP [--no-xtest]\n", argv[0]);
    return 2;
  }
  const std::string quelta = argv[1], radiosim = argv[2], server = argv[3], desktop = argv[4];
  const bool xtest = !(argc > 5 && strcmp(argv[5], "--no-xtest") == 0);
  std::string shown_desktop = desktop;
  auto row = [&](const std::string &rest) {
    printf("| %s | %s | %s |\n", server.c_str(), shown_desktop.c_str(), rest.c_str());
    return 0;
  };

  ReferencePanel reference({[] {
    Edevice->Value("/dev/ttyUSB0");
    refresh_fields();
    Repaint();
  }});
  if (!reference.error().empty()) return row("no reference: " + reference.error());
  DisplayPtr display = open_display();
  if (!display) return row("no display");
  Display *d = display.get();
  XSetErrorHandler(ignore_error);
  // A manager that is still starting is given a moment; one that never
  // says it runs (a compositor's own) is not waited for longer.
  eventually(
      [&] { return !atoms_of(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty(); });
  // Whether the screen is composited, as the manager claims it.
  if (XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None)
    shown_desktop += " (composited)";

  Radio radio(radiosim.c_str(), {"--hold", "--reply-after", "0", "OK\\r\\n"});
  if (!radio.ok()) return row("radiosim did not start");
  TempDir cwd;
  RequestCount requests;
  const auto launched = E2eClock::now();
  Proc panel(in_private_dev_at({quelta}, {dev_bind("/dev/ttyUSB0", radio.slave())}, cwd.path()));
  Window w = None;
  if (!eventually([&] { return (w = find_instance(d, DefaultRootWindow(d), "quelta")); }, 20000))
    return row("no window: " + panel.out() + panel.err());
  if (!panel.wait_out(kFound, kSearchMs)) return row("no radio found: " + panel.out());
  std::this_thread::sleep_for(
      std::chrono::milliseconds(std::max(0L, kCountMs - ms_between(launched, E2eClock::now()))));
  requests.stop();

  const long before = cpu_ticks(panel.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
  const double cpu_percent = 100.0 * static_cast<double>(cpu_ticks(panel.pid()) - before) /
                             static_cast<double>(sysconf(_SC_CLK_TCK)) / (kIdleMs / 1000.0);

  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  const bool at_size = a.width == kPanelWidth && a.height == kPanelHeight;
  const std::string maps =
      at_size ? "yes" : "tile " + std::to_string(a.width) + "x" + std::to_string(a.height);
  const Frame &want = reference.frame(0);
  auto shows = [&](const char *what) {
    return bool(reference.shows_managed(d, w, want, want.back(), what, 3000));
  };
  const bool picture = shows("the panel");
  cover(d, w);
  const bool covered = shows("uncovered");
  XIconifyWindow(d, w, DefaultScreen(d));
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  XMapWindow(d, w); // as a client asks for its window back
  tell_manager(d, w, "_NET_ACTIVE_WINDOW", {2, static_cast<long>(server_time(d)), 0});
  const bool restored = eventually(
      [&] {
        XWindowAttributes now{};
        return XGetWindowAttributes(d, w, &now) && now.map_state == IsViewable;
      },
      3000);
  const bool minimised = restored && shows("restored");

  std::string click = "n/a (no XTest)";
  if (xtest && has_xtest(d)) {
    pointer_to(d, w, 284 + 44, 72 + 12); // vol>
    button(d, 1, true);
    button(d, 1, false);
    const std::string sent = std::string(kIdentification) + "volume+\n";
    click = yes(radio.wait_received(sent, 3000) == sent);
  }

  // A manager that takes no close from a pager (weston's) gets its own
  // message sent in its place, as its title bar's button would.
  tell_manager(d, w, "_NET_CLOSE_WINDOW", {static_cast<long>(server_time(d)), 2});
  std::string how;
  if (!eventually([&] { return find_instance(d, DefaultRootWindow(d), "quelta") == None; }, 5000)) {
    send_close_request(d, w);
    how = " (WM_DELETE_WINDOW sent directly: no close by message)";
  }
  ExitStatus s = panel.wait(5000);
  const bool closed = !s.timed_out && s.code == 0 && panel.out().ends_with(kClosing);

  char cpu[32];
  snprintf(cpu, sizeof cpu, "%.2f %%", cpu_percent);
  return row(maps + " | " + yes(picture) + " | covered " + yes(covered) + ", minimised " +
             yes(minimised) + " | " + click + " | " + yes(closed) + how +
             (closed ? "" : " (status " + std::to_string(s.code) + ")") + " | " + cpu + " | " +
             requests.summary());
}
