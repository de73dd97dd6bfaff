// The panel under real window managers (Debian's fluxbox and icewm), each
// on an X server of its own: it keeps its 430 x 146 whatever a client or
// the manager asks, the manager offers no resize or maximise, and the
// manager's close ends it as EXIT does.

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "managed.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 430, kHeight = 146;
constexpr int kWaitMs = 10000;
constexpr const char *kClosing = "\nFin de programa Quelta\n";

struct Manager {
  const char *name; // also its command
};
const Manager kManagers[] = {{"fluxbox"}, {"icewm"}};
void PrintTo(const Manager &m, std::ostream *os) {
  *os << m.name;
}

// Runs a command to its end; its exit status, or -1.
int run(std::vector<std::string> argv) {
  Proc::Options o;
  o.argv = std::move(argv);
  return Proc(o).wait(kWaitMs).code;
}

int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

// The viewable window of class instance "quelta" anywhere below w.
Window find_quelta(Display *d, Window w) {
  return find_instance(d, w, "quelta");
}

// quelta on a server of its own under a window manager, found in its frame.
class UnderManager : public testing::TestWithParam<Manager> {
protected:
  void SetUp() override {
    if (!on_path(GetParam().name))
      GTEST_SKIP() << "SKIP: " << GetParam().name << " is not installed";
    if (!private_dev_unavailable().empty()) GTEST_SKIP() << "SKIP: " << private_dev_unavailable();
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    server.use();
    display = open_display();
    ASSERT_TRUE(display);
    XSetErrorHandler(ignore_error); // windows come and go while they are looked at
    Proc::Options m;
    m.argv = {GetParam().name};
    m.env = environment({"HOME=" + home.path()}); // its settings land here, not in ours
    manager = std::make_unique<Proc>(m);
    ASSERT_TRUE(manager->started()) << manager->error();
    Display *d = display.get();
    ASSERT_TRUE(eventually([&] {
      return !atoms_of(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty();
    })) << GetParam().name
        << " did not start: " << manager->err();

    panel = std::make_unique<Proc>(in_private_dev({QUELTA_BIN}, {}));
    ASSERT_TRUE(panel->started()) << panel->error();
    ASSERT_TRUE(eventually([&] { return (window = find_quelta(d, DefaultRootWindow(d))) != None; }))
        << "no window; output:\n"
        << panel->out();
    ASSERT_TRUE(eventually([&] { return !atoms_of(d, window, "_NET_WM_ALLOWED_ACTIONS").empty(); }))
        << GetParam().name << " did not manage the window";
    // The panel drops what reaches it before its first paint.
    ASSERT_TRUE(wait_painted(d, window, kWaitMs)) << "the window was never painted";
    XSelectInput(d, window, StructureNotifyMask);
  }

  XWindowAttributes attributes() {
    XWindowAttributes a{};
    XGetWindowAttributes(display.get(), window, &a);
    return a;
  }

  // Waits for the size to change from 430 x 146 (if the manager lets it)
  // and then for it to come back.
  testing::AssertionResult keeps_its_size() {
    Display *d = display.get();
    XEvent e;
    auto resized = [&] {
      while (XCheckTypedWindowEvent(d, window, ConfigureNotify, &e))
        if (e.xconfigure.width != kWidth || e.xconfigure.height != kHeight) return true;
      return false;
    };
    const bool changed = eventually(resized, 2000);
    if (eventually([&] { return attributes().width == kWidth && attributes().height == kHeight; }))
      return testing::AssertionSuccess() << (changed ? "resized, then back" : "never resized");
    return testing::AssertionFailure()
           << "now " << attributes().width << " x " << attributes().height;
  }

  void tell_manager(const char *message, std::vector<long> data) {
    ::tell_manager(display.get(), window, message, std::move(data));
  }
  long atom(const char *name) { return static_cast<long>(XInternAtom(display.get(), name, False)); }

  Xvfb server{24};
  TempDir home;
  DisplayPtr display;
  std::unique_ptr<Proc> manager, panel;
  Window window = None;
};

TEST_P(UnderManager, OffersNoResizeOrMaximise) {
  const std::vector<Atom> actions = atoms_of(display.get(), window, "_NET_WM_ALLOWED_ACTIONS");
  auto offers = [&](const char *action) {
    return std::count(actions.begin(), actions.end(), static_cast<Atom>(atom(action))) > 0;
  };
  EXPECT_TRUE(offers("_NET_WM_ACTION_MOVE"));
  EXPECT_TRUE(offers("_NET_WM_ACTION_CLOSE"));
  for (const char *refused :
       {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
    EXPECT_FALSE(offers(refused)) << refused;
}

TEST_P(UnderManager, KeepsItsSizeAfterXdotoolWindowsize) {
  ASSERT_EQ(run({"xdotool", "windowsize", std::to_string(window), "800", "600"}), 0);
  EXPECT_TRUE(keeps_its_size());
}

TEST_P(UnderManager, KeepsItsSizeWhenMaximisedOrFullScreen) {
  constexpr long kAdd = 1, kFromPager = 2;
  struct Case {
    const char *state1, *state2;
  } cases[] = {{"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"},
               {"_NET_WM_STATE_FULLSCREEN", nullptr}};
  for (const Case &c : cases) {
    tell_manager("_NET_WM_STATE",
                 {kAdd, atom(c.state1), c.state2 ? atom(c.state2) : 0, kFromPager});
    EXPECT_TRUE(keeps_its_size()) << c.state1;
  }
}

TEST_P(UnderManager, ManagersCloseEndsItAsExitDoes) {
  constexpr long kFromPager = 2;
  tell_manager("_NET_CLOSE_WINDOW", {CurrentTime, kFromPager});
  ExitStatus s = panel->wait(kWaitMs);
  EXPECT_FALSE(s.timed_out) << panel->out();
  EXPECT_EQ(s.code, 0);
  const std::string &out = panel->out();
  EXPECT_TRUE(out.size() >= strlen(kClosing) && out.ends_with(kClosing)) << out;
  EXPECT_EQ(panel->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderManager, testing::ValuesIn(kManagers),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
