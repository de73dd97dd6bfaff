// The built programs' frame: their --help and --version, the display
// failure, the window they open, and Escape ending them.

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "managed.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kWidth = 430, kHeight = 146;
constexpr int kBorder = 10;
constexpr int kLeft = 16, kTop = 16; // where the program moves its window
constexpr const char *kBanner = "Libreria MURO \ndepth=24 430x146\n";
constexpr const char *kClosing = "\nFin de programa Quelta\n";
constexpr int kShowMs = 10000;
// Outside a private /dev the device search may probe every real serial
// device first (about 25 s), and Escape waits in the queue until it ends.
constexpr int kEndMs = 60000;

struct Program {
  const char *name;
  const char *path;
  const char *instance; // its WM_CLASS instance name
};
const Program kPrograms[] = {{"quelta", QUELTA_BIN, "quelta"},
                             {"classic", QUELTA_CLASSIC_BIN, "quelta-classic"}};
void PrintTo(const Program &p, std::ostream *os) {
  *os << p.name;
}

// In a private /dev with no serial device, so the search finds nothing at
// once; where none can be made, with the machine's own /dev.
Proc::Options under_x(const char *path, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  if (private_dev_unavailable().empty()) return in_private_dev(argv, {});
  Proc::Options o;
  o.argv = argv;
  return o;
}

bool starts_with(const std::string &s, const std::string &prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The window is mapped at (100, 100) and moved afterwards: wait for the move.
XWindowAttributes settled(Display *d, Window w) {
  XWindowAttributes a{};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowMs);
  while (XGetWindowAttributes(d, w, &a) && (a.x != kLeft || a.y != kTop) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return a;
}

// A text property as stored: its type, format and length.
struct TextProperty {
  Atom type = None;
  int format = 0;
  unsigned long length = 0;
};

TextProperty text_property(Display *d, Window w, Atom name) {
  TextProperty p;
  unsigned long after;
  unsigned char *data = nullptr;
  XGetWindowProperty(d, w, name, 0, 1024, False, AnyPropertyType, &p.type, &p.format, &p.length,
                     &after, &data);
  if (data) XFree(data);
  return p;
}

class Frame : public testing::TestWithParam<Program> {
protected:
  // Starts the program under the depth-24 server and finds its window.
  void start(std::vector<std::string> args = {}) {
    ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start";
    display = open_display();
    ASSERT_TRUE(display) << "no connection to " << xvfb(24).display();
    program = std::make_unique<Proc>(under_x(GetParam().path, std::move(args)));
    ASSERT_TRUE(program->started()) << program->error();
    window = find_window(display.get(), kWidth, kHeight, kShowMs);
    ASSERT_NE(window, None) << "no mapped 430 x 146 window; output:\n" << program->out();
  }

  // The next test on the same server must not find this program's window.
  void TearDown() override {
    program.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (display && find_window(display.get(), kWidth, kHeight, 0) != None &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  DisplayPtr display;
  std::unique_ptr<Proc> program;
  Window window = None;
};

// A display no server listens on, far above those the tests' servers take.
std::string unserved_display() {
  const std::string sockets = read_file("/proc/net/unix");
  for (int n = 59999; n > 59000; n--) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(socket.c_str(), F_OK) != 0 && sockets.find(socket + "\n") == std::string::npos)
      return ":" + std::to_string(n);
  }
  return "";
}

// --help and --version, the GNU way: on standard output, status 0, under
// the program's own name, without a display; the first of them counts.
TEST_P(Frame, AnswersHelpAndVersionWithoutADisplay) {
  const std::string me = GetParam().instance;
  const std::string help =
      "Usage: " + me +
      " [--help | --version]\n"
      "Front panel of a home-built radio receiver: finds the radio among seven serial\n"
      "devices, shows its frequency and channel, and sends its buttons' commands.\n"
      "\n"
      "  --help     show this help and end\n"
      "  --version  show the version and end\n"
      "\n"
      "See man quelta.\n";
  const std::string version = me + " (quelta) " QUELTA_VERSION "\n";
  struct Case {
    std::vector<std::string> args;
    const std::string &out;
  } cases[] = {
      {{"--help"}, help},
      {{"--version"}, version},
      {{"--version", "--help"}, version},
      {{"-x", "--help", "--version"}, help},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Proc::Options o = under_x(GetParam().path, c.args);
    o.env = environment({"DISPLAY"});
    Proc p(o);
    ASSERT_TRUE(p.started()) << p.error();
    ExitStatus s = p.wait(kShowMs);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(p.out(), c.out);
    EXPECT_EQ(p.err(), "");
  }
}

// A help nobody could read is a failure, said on standard error.
TEST_P(Frame, HelpThatCannotBeWrittenFails) {
  Proc::Options o = under_x(GetParam().path, {"--help"});
  o.before_exec = [enter = o.before_exec]() -> std::string {
    if (std::string why = enter ? enter() : ""; !why.empty()) return why;
    const int full = open("/dev/full", O_WRONLY);
    return full >= 0 && dup2(full, 1) == 1 ? "" : "no /dev/full";
  };
  Proc p(o);
  ASSERT_TRUE(p.started()) << p.error();
  EXPECT_EQ(p.wait(kShowMs).code, 1);
  EXPECT_EQ(p.err(), std::string(GetParam().instance) + ": write error: No space left on device\n");
}

// The display that does not open: the fixed line, then one that names
// DISPLAY and what it held.
TEST_P(Frame, WithoutDisplayReportsOnStandardErrorAndFails) {
  const std::string gone = unserved_display();
  ASSERT_FALSE(gone.empty()) << "every display has a server";
  const std::string me = GetParam().instance;
  const std::string unset =
      me + ": DISPLAY is not set: start " + me + " on a desktop, or set DISPLAY (such as :0)\n";
  struct Case {
    const char *name;
    std::string display; // DISPLAY=..., or DISPLAY to unset it
    std::string said;
  } cases[] = {
      {"unset", "DISPLAY", unset},
      {"empty", "DISPLAY=", unset},
      {"no server", "DISPLAY=" + gone,
       me + ": cannot open the X display \"" + gone + "\" that DISPLAY names\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Proc::Options o = under_x(GetParam().path);
    o.env = environment({c.display});
    Proc p(o);
    ASSERT_TRUE(p.started()) << p.error();
    ExitStatus s = p.wait(kShowMs);
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(p.err(), "Imposible abrir display \n" + c.said);
    EXPECT_EQ(p.out(), "");
  }
}

TEST_P(Frame, OpensFixedSizeUntitledWindowAtItsPlace) {
  ASSERT_NO_FATAL_FAILURE(start());
  Display *d = display.get();
  XWindowAttributes a = settled(d, window);
  EXPECT_EQ(a.x, kLeft);
  EXPECT_EQ(a.y, kTop);
  EXPECT_EQ(a.width, kWidth);
  EXPECT_EQ(a.height, kHeight);
  EXPECT_EQ(a.border_width, kBorder);
  EXPECT_EQ(a.map_state, IsViewable);
  RootPoint inside = window_origin(d, window);
  EXPECT_EQ(inside.x, kLeft + kBorder);
  EXPECT_EQ(inside.y, kTop + kBorder);

  struct Named {
    Atom atom;
    const char *name;
  };
  for (Named p : {Named{XA_WM_NAME, "WM_NAME"}, Named{XA_WM_ICON_NAME, "WM_ICON_NAME"}}) {
    TextProperty t = text_property(d, window, p.atom);
    EXPECT_EQ(t.type, XA_STRING) << p.name;
    EXPECT_EQ(t.format, 8) << p.name;
    EXPECT_EQ(t.length, 0u) << p.name;
  }

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, window, &hints, &supplied));
  EXPECT_EQ(hints.flags, PMinSize | PMaxSize | PBaseSize);
  int sizes[][2] = {{hints.min_width, hints.min_height},
                    {hints.max_width, hints.max_height},
                    {hints.base_width, hints.base_height}};
  for (auto &s : sizes) {
    EXPECT_EQ(s[0], kWidth);
    EXPECT_EQ(s[1], kHeight);
  }

  ASSERT_TRUE(program->wait_out(kBanner, kShowMs));
  EXPECT_TRUE(starts_with(program->out(), kBanner)) << program->out();
}

TEST_P(Frame, EscapeEndsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  Display *d = display.get();
  if (!has_xtest(d)) GTEST_SKIP() << "the X server has no XTest extension";
  settled(d, window);
  ASSERT_TRUE(wait_painted(d, window, kShowMs)) << "the window was never painted";
  pointer_to(d, window, kWidth / 2, kHeight / 2); // the focus follows the pointer
  ASSERT_TRUE(tap_key(d, XK_Escape));
  ExitStatus s = program->wait(kEndMs);
  EXPECT_FALSE(s.timed_out) << program->out();
  EXPECT_EQ(s.code, 0);
  const std::string &out = program->out();
  EXPECT_TRUE(starts_with(out, kBanner)) << out;
  EXPECT_TRUE(ends_with(out, kClosing)) << out;
  EXPECT_EQ(program->err(), "");
}

// It takes no arguments: any but --help and --version before "--" is
// ignored, and the panel runs as ever.
TEST_P(Frame, OtherArgumentsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(start({"-h", "--hel", "--versions", "radio", "--", "--help"}));
  Display *d = display.get();
  ASSERT_TRUE(wait_painted(d, window, kShowMs)) << "the window was never painted";
  send_close_request(d, window);
  ExitStatus s = program->wait(kEndMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(starts_with(program->out(), kBanner)) << program->out();
  EXPECT_TRUE(ends_with(program->out(), kClosing)) << program->out();
  EXPECT_EQ(program->err(), "");
}

// The desktop finds the window by class and process, and pairs it with
// the desktop entry (StartupWMClass=quelta).
TEST_P(Frame, TellsTheDesktopWhoItIs) {
  ASSERT_NO_FATAL_FAILURE(start());
  Display *d = display.get();
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(d, window, &hint));
  EXPECT_STREQ(hint.res_name, GetParam().instance);
  EXPECT_STREQ(hint.res_class, "Quelta");
  XFree(hint.res_name);
  XFree(hint.res_class);

  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = nullptr;
  XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                     &type, &format, &n, &after, &data);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(*reinterpret_cast<long *>(data), program->pid());
  XFree(data);
}

TEST_P(Frame, CloseButtonEndsItAsExitDoes) {
  ASSERT_NO_FATAL_FAILURE(start());
  Display *d = display.get();
  ASSERT_TRUE(wait_painted(d, window, kShowMs)) << "the window was never painted";
  send_close_request(d, window);
  ExitStatus s = program->wait(kEndMs);
  EXPECT_FALSE(s.timed_out) << program->out();
  EXPECT_EQ(s.code, 0);
  EXPECT_TRUE(ends_with(program->out(), kClosing)) << program->out();
  EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Frame, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
