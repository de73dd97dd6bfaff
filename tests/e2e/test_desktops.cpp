// The panel under the window managers of two desktops as users run them,
// each on an X server of its own: i3 made to tile it, and Xfce's xfwm4
// with its compositor. Under each it maps at its size or takes the tile,
// shows the same picture as on a bare server in its fixed area (the rest
// in its background), repaints what was covered, takes a click and ends
// with status 0 when the manager closes it. bench/desktops.sh
// tries the other desktops.
#include "e2e.h"
#include "managed.h"
#include "reference_panel.h"

#include "app.h"
#include "objetos.h"

#include <csignal>
#include <fstream>

namespace {

constexpr const char *kFound = "RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";

// i3 made to tile the panel (a window of fixed size floats otherwise),
// without a bar.
constexpr const char *kI3Config = "# i3 config file (v4)\n"
                                  "for_window [class=\"Quelta\"] floating disable\n";

struct Desktop {
  const char *name;
  const char *manager;              // its program, which must be installed
  std::vector<std::string> command; // "{config}" stands for a file holding `config`
  const char *config;
  bool tiles;      // the panel takes the manager's tile, larger than itself
  bool composites; // the manager composites the screen
};
void PrintTo(const Desktop &d, std::ostream *os) {
  *os << d.name;
}

const Desktop kDesktops[] = {
    {"i3_tiling", "i3", {"i3", "-c", "{config}"}, kI3Config, true, false},
    // xfwm4 takes its settings over D-Bus, from a session bus of its own.
    {"xfwm4_compositing",
     "xfwm4",
     {"dbus-run-session", "xfwm4", "--compositor=on"},
     nullptr,
     false,
     true},
};

int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

class UnderDesktop : public testing::TestWithParam<Desktop> {
protected:
  void SetUp() override {
    const Desktop &desktop = GetParam();
    if (!on_path(desktop.manager)) GTEST_SKIP() << "SKIP: " << desktop.name << " is not installed";
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server.ok()) << "Xvfb did not start";
    server.use();
    // Drawn before the manager runs, on this server: it has the same pixels.
    reference = std::make_unique<ReferencePanel>(std::vector<ReferencePanel::Draw>{[] {
      Edevice->Value("/dev/ttyUSB0");
      refresh_fields();
      Repaint();
    }});
    ASSERT_EQ(reference->error(), "");
    display = open_display();
    ASSERT_TRUE(display);
    Display *d = display.get();
    XSetErrorHandler(ignore_error); // the manager's windows come and go while they are looked at

    // In a process group of its own, which TearDown ends: a session bus
    // and the services it started go with the manager. Its settings and
    // its run-time files (i3's socket and log) land in a home of its own,
    // and GTK starts no accessibility bus.
    Proc::Options m;
    m.argv = {"setsid"};
    for (const std::string &arg : desktop.command)
      m.argv.push_back(arg == "{config}" ? write_config(desktop.config) : arg);
    m.env =
        environment({"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(), "NO_AT_BRIDGE=1"});
    manager = std::make_unique<Proc>(m);
    ASSERT_TRUE(manager->started()) << manager->error();
    ASSERT_TRUE(eventually([&] {
      return !atoms_of(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK").empty();
    })) << desktop.name
        << " did not start: " << manager->err();
    if (desktop.composites) {
      ASSERT_TRUE(eventually([&] {
        return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
      })) << "no compositor: "
          << manager->err();
    }

    radio = std::make_unique<Radio>(
        kRadiosim, std::vector<std::string>{"--hold", "--reply-after", "0", "OK\\r\\n"});
    ASSERT_TRUE(radio->ok());
    panel = std::make_unique<Proc>(
        in_private_dev_at({QUELTA_BIN}, {dev_bind("/dev/ttyUSB0", radio->slave())}, cwd.path()));
    ASSERT_TRUE(panel->started()) << panel->error();
    ASSERT_TRUE(eventually([&] {
      return (window = find_instance(d, DefaultRootWindow(d), "quelta"));
    })) << "no window; output:\n"
        << panel->out();
    ASSERT_TRUE(panel->wait_out(kFound, kSearchMs)) << panel->out();
  }

  // The whole group ends before the home goes: xfwm4's settings service
  // writes there as it ends.
  void TearDown() override {
    if (!manager || !manager->started()) return;
    const pid_t group = manager->pid();
    kill(-group, SIGTERM);
    manager->wait(kWaitMs);
    if (!eventually([&] { return kill(-group, 0) != 0; }, kWaitMs)) kill(-group, SIGKILL);
  }

  std::string write_config(const char *text) {
    const std::string path = home.file("config");
    std::ofstream(path) << text;
    return path;
  }

  testing::AssertionResult shows_the_panel(const char *what) {
    const Frame &want = reference->frame(0);
    return reference->shows_managed(display.get(), window, want, want.back(), what);
  }

  std::pair<int, int> size() {
    XWindowAttributes a{};
    XGetWindowAttributes(display.get(), window, &a);
    return {a.width, a.height};
  }

  Xvfb server{24};
  TempDir home, cwd; // cwd: no font file, the built-in font
  std::unique_ptr<ReferencePanel> reference;
  DisplayPtr display;
  std::unique_ptr<Proc> manager, panel;
  std::unique_ptr<Radio> radio;
  Window window = None;
};

TEST_P(UnderDesktop, MapsShowsRepaintsTakesAClickAndCloses) {
  const Desktop &desktop = GetParam();
  Display *d = display.get();
  if (desktop.tiles)
    EXPECT_TRUE(eventually([&] {
      return size().first > kPanelWidth && size().second > kPanelHeight;
    })) << "not tiled: "
        << size().first << " x " << size().second;
  else
    EXPECT_TRUE(eventually([&] {
      return size() == std::pair{kPanelWidth, kPanelHeight};
    })) << "not at its size: "
        << size().first << " x " << size().second;
  EXPECT_TRUE(shows_the_panel("the panel"));

  cover(d, window);
  EXPECT_TRUE(shows_the_panel("the panel, uncovered"));

  pointer_to(d, window, 284 + 44, 72 + 12); // vol>
  button(d, 1, true);
  button(d, 1, false);
  const std::string want = std::string(kIdentification) + "volume+\n";
  EXPECT_EQ(radio->wait_received(want), want);

  constexpr long kFromPager = 2;
  tell_manager(d, window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromPager});
  ExitStatus s = panel->wait(kWaitMs);
  EXPECT_FALSE(s.timed_out) << panel->out();
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(panel->out().ends_with(kClosing)) << panel->out();
  EXPECT_EQ(panel->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Desktops, UnderDesktop, testing::ValuesIn(kDesktops),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
