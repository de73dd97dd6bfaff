// The running panel, seen from outside: what each button sends to the
// radio, what the window shows after report lines, presses and exposures,
// how the program bears an overlong line, and how it shows a radio lost
// while it runs (unplugged, its line hung up, the emulated board ended). What
// the window shows is compared with reference frames that the same
// libraries draw in this process, on the same server.
#include "e2e.h"
#include "managed.h"
#include "pty.h"

#include "app.h"
#include "objetos.h"
#include "reference_panel.h"
#include "shm.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *kFound = "RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";
constexpr const char *kFoundTrace = "Search serial\nTest Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n"
                                    "->busqueda>/dev/ttyUSB0   RADIO1=\n"
                                    "RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";
constexpr int kQuietMs = 300; // for what must not happen

// ---- What the window shows ------------------------------------------------

// The texts of the three fields, and the button drawn pressed (if any).
struct Look {
  const char *frequency, *channel, *device;
  Boton *const *pressed;
};

const Look kSearching{"Frecu", "Canal", "no Device", nullptr};
const Look kSearchingVolUp{"Frecu", "Canal", "no Device", &Bvolmas};
const Look kStarted{"103.50", "0", "/dev/ttyUSB0", nullptr};
const Look kFoundOnUSB1{"103.50", "0", "/dev/ttyUSB1", nullptr};
const Look kVolUpPressed{"103.50", "0", "/dev/ttyUSB0", &Bvolmas};
const Look kUpPressed{"103.50", "0", "/dev/ttyUSB0", &Bsintoniamas};
const Look kDownPressed{"103.50", "0", "/dev/ttyUSB0", &Bsintoniamenos};
const Look kChannel12{"103.50", "12", "/dev/ttyUSB0", nullptr};
const Look kChannel210{"103.50", "210", "/dev/ttyUSB0", nullptr};
const Look kChannel250{"103.50", "250", "/dev/ttyUSB0", nullptr};
const Look kChannelMinus5{"103.50", "-5", "/dev/ttyUSB0", nullptr};
const Look kFrequency875{"87.50", "0", "/dev/ttyUSB0", nullptr};
const Look kFrequency875Channel12{"87.50", "12", "/dev/ttyUSB0", nullptr};
const Look kLost{"103.50", "0", "no Device", nullptr};
const Look kLostVolUp{"103.50", "0", "no Device", &Bvolmas};
const Look kBoard{"103.50", "165", "/dev/ttyUSB0", nullptr}; // the firmware's first state
const Look kBoardLost{"103.50", "165", "no Device", nullptr};
const Look kBoardLostVolUp{"103.50", "165", "no Device", &Bvolmas};

const Look *const kLooks[] = {
    &kSearching,
    &kSearchingVolUp,
    &kStarted,
    &kFoundOnUSB1,
    &kVolUpPressed,
    &kUpPressed,
    &kDownPressed,
    &kChannel12,
    &kChannel210,
    &kChannel250,
    &kChannelMinus5,
    &kFrequency875,
    &kFrequency875Channel12,
    &kLost,
    &kLostVolUp,
    &kBoard,
    &kBoardLost,
    &kBoardLostVolUp,
};

// Reference frames, one for each of kLooks, drawn once per process before
// any program starts (the reference window sits where the program's would).
const ReferencePanel &reference() {
  static const ReferencePanel r = [] {
    std::vector<ReferencePanel::Draw> draws;
    for (const Look *l : kLooks)
      draws.push_back([l] {
        Efrecuencia->Value(l->frequency);
        Ecanal->Value(l->channel);
        Edevice->Value(l->device);
        Repaint();
        if (l->pressed) (*l->pressed)->Dibujar(true);
      });
    return ReferencePanel(draws);
  }();
  return r;
}

// Waits until the window shows `look` within `region`; on failure prints the
// expected and the actual picture of each widget that differs.
testing::AssertionResult shows(Session &s, const Look &look, const PanelRegion &region = kWindow,
                               int timeout_ms = kWaitMs) {
  size_t i = std::find(std::begin(kLooks), std::end(kLooks), &look) - std::begin(kLooks);
  std::string what = std::string("the ") + region.name + " does not show " + look.frequency +
                     " / " + look.channel + " / " + look.device +
                     (look.pressed ? " (pressed)" : "");
  return reference().shows(s, reference().frame(i), {region},
                           &region == &kWindow ? kWidgets : std::vector{region}, what, timeout_ms);
}

// ---- The buttons ----------------------------------------------------------

struct Button {
  const char *label;
  int left, top; // of a 89 x 24 rectangle
  int x() const { return left + 44; }
  int y() const { return top + 12; }
};

constexpr Button kExit{"EXIT", 284, 104}, kVolUp{"vol>", 284, 72}, kVolDown{"<vol", 192, 72},
    kUp{">", 100, 104}, kDown{"<", 8, 104}, kSeekDown{"<<", 8, 72}, kSeekUp{">>", 100, 72};

void click(Session &s, const Button &b) {
  s.click(b.x(), b.y());
}

// ---- Fixtures -------------------------------------------------------------

class PanelBase : public testing::Test {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(reference().error(), "");
  }
};

// quelta with the radio found on /dev/ttyUSB0.
class Panel : public PanelBase {
protected:
  void SetUp() override {
    PanelBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    radio = std::make_unique<Radio>(
        kRadiosim, std::vector<std::string>{"--hold", "--reply-after", "0", "OK\\r\\n"});
    ASSERT_TRUE(radio->ok()) << "radiosim did not start";
    session = std::make_unique<Session>(
        kQuelta, std::vector{dev_bind("/dev/ttyUSB0", radio->slave())}, reach);
    ASSERT_TRUE(session->start());
    ASSERT_TRUE(session->when_out(kFound)) << session->proc().out();
  }

  // Clicks the button and checks that its line, and nothing else, reached the radio.
  void expect_sends(const Button &b, const std::string &line) {
    click(*session, b);
    expect_sent(line);
  }
  void expect_sent(const std::string &line) {
    sent += line;
    EXPECT_EQ(radio->wait_received(sent), sent);
  }
  // Sends a report line and waits until the repainted panel shows `look`.
  void report(const char *line, const Look &look) {
    ASSERT_TRUE(radio->type(line));
    ASSERT_TRUE(shows(*session, look)) << "after " << line;
  }
  void expect_ends_with_escape() {
    session->escape();
    ExitStatus s = session->proc().wait(kWaitMs);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(session->proc().out(), std::string(kOpening) + kFoundTrace + kClosing);
    EXPECT_EQ(session->proc().err(), "");
  }

  Reach reach = Reach::Local; // how the program reaches the X server
  std::unique_ptr<Radio> radio;
  std::unique_ptr<Session> session;
  std::string sent = kIdentification; // all the radio should have received so far
};

TEST_F(Panel, ShowsTheDeviceFoundAndTheStartingValues) {
  EXPECT_TRUE(shows(*session, kStarted, widget("device field")));
  EXPECT_TRUE(shows(*session, kStarted));
  expect_ends_with_escape();
}

TEST_F(Panel, EachButtonSendsItsLineOncePerPress) {
  struct Case {
    Button button;
    const char *first, *second; // the lines of two presses in a row
  };
  const Case cases[] = {
      {kVolUp, "volume+\n", "volume+\n"},  {kVolDown, "volume-\n", "volume-\n"},
      {kSeekUp, "buscar+\n", "buscar+\n"}, {kSeekDown, "buscar-\n", "buscar-\n"},
      {kUp, "ncanal=1\n", "ncanal=2\n"},   {kDown, "ncanal=1\n", "ncanal=0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button.label);
    const Button &b = c.button;
    session->press(b.x(), b.y());
    // Held a while, moved inside, onto EXIT, out of the window and back: nothing more.
    session->move(b.x() + 20, b.y() + 5);
    session->move(kExit.x(), kExit.y());
    session->move(kPanelWidth + 80, kPanelHeight + 60);
    session->move(b.x(), b.y());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    session->release();
    expect_sent(c.first);
    expect_sends(b, c.second);
  }
  expect_ends_with_escape();
}

TEST_F(Panel, OtherButtonsOutlinesAndMissesSendNothing) {
  struct Case {
    const char *name;
    int x, y;
    unsigned int button;
    bool drag_onto_volume; // released over the middle of vol>
  };
  const Case cases[] = {
      {"right button on vol>", kVolUp.x(), kVolUp.y(), 3, false},
      {"middle button on vol>", kVolUp.x(), kVolUp.y(), 2, false},
      {"right button on EXIT", kExit.x(), kExit.y(), 3, false},
      {"middle button on EXIT", kExit.x(), kExit.y(), 2, false},
      {"left column of vol>", 284, 84, 1, false},
      {"right column of vol>", 373, 84, 1, false},
      {"top row of vol>", 328, 72, 1, false},
      {"bottom row of vol>", 328, 96, 1, false},
      {"left column of EXIT", 284, 116, 1, false},
      {"between <vol and vol>", 282, 84, 1, false},
      {"outside every button, dragged onto vol>", 240, 116, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    session->press(c.x, c.y, c.button);
    if (c.drag_onto_volume) session->move(kVolUp.x(), kVolUp.y());
    session->release(c.button);
    // The next left click must be the only line: nothing came before it.
    expect_sends(kSeekDown, "buscar-\n");
  }
  expect_ends_with_escape();
}

TEST_F(Panel, ExitEndsTheProgramWithoutSendingAnything) {
  click(*session, kExit);
  ExitStatus s = session->proc().wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(session->proc().out(), std::string(kOpening) + kFoundTrace + kClosing);
  EXPECT_EQ(session->proc().err(), "");
  EXPECT_EQ(radio->wait_received(sent + "?", kQuietMs), sent);
}

TEST_F(Panel, ReportLinesChangeTheFields) {
  report("Frecuencia=875\\r\\n", kFrequency875);
  report("Canal=12\\r\\n", kFrequency875Channel12);
  report("Frecuencia=1035\\r\\n", kChannel12);
  expect_ends_with_escape();
}

// Step of a channel case: a report that the panel then shows, or a click
// and the line it sends.
struct ChannelStep {
  const char *report;
  const Look *shown;
  const Button *button;
  const char *line;
};
ChannelStep reported(const char *line, const Look &shown) {
  return {line, &shown, nullptr, nullptr};
}
ChannelStep clicked(const Button &b, const char *line) {
  return {nullptr, nullptr, &b, line};
}

struct ChannelCase {
  const char *name;
  std::vector<ChannelStep> steps;
};
void PrintTo(const ChannelCase &c, std::ostream *os) {
  *os << c.name;
}

class PanelChannel : public Panel, public testing::WithParamInterface<ChannelCase> {};

TEST_P(PanelChannel, StepsAndSends) {
  for (const ChannelStep &step : GetParam().steps) {
    if (step.report) {
      ASSERT_NO_FATAL_FAILURE(report(step.report, *step.shown));
      continue;
    }
    SCOPED_TRACE(step.line);
    expect_sends(*step.button, step.line);
    // The pressed look is drawn before the next report can be read.
    const Look &pressed = step.button == &kUp ? kUpPressed : kDownPressed;
    ASSERT_TRUE(shows(*session, pressed, widget(step.button->label)));
  }
  expect_ends_with_escape();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, PanelChannel,
    testing::Values(
        ChannelCase{"Top",
                    {reported("Canal=210\\r\\n", kChannel210), clicked(kUp, "ncanal=210\n"),
                     clicked(kUp, "ncanal=210\n"), clicked(kDown, "ncanal=209\n")}},
        ChannelCase{"Bottom",
                    {clicked(kUp, "ncanal=1\n"), reported("Canal=0\\r\\n", kStarted),
                     clicked(kDown, "ncanal=0\n"), clicked(kDown, "ncanal=0\n"),
                     clicked(kUp, "ncanal=1\n")}},
        ChannelCase{"Above",
                    {reported("Canal=250\\r\\n", kChannel250), clicked(kUp, "ncanal=250\n"),
                     reported("Canal=250\\r\\n", kChannel250), clicked(kDown, "ncanal=249\n")}},
        ChannelCase{"Below",
                    {reported("Canal=-5\\r\\n", kChannelMinus5), clicked(kUp, "ncanal=-4\n"),
                     reported("Canal=-5\\r\\n", kChannelMinus5), clicked(kDown, "ncanal=-5\n")}}),
    [](const auto &info) { return std::string(info.param.name); });

// Ways to have the window exposed from outside the program.
enum class Exposure { ClearArea, CoveringWindow, UnmapMap };
const char *name(Exposure e) {
  switch (e) {
  case Exposure::ClearArea: return "ClearArea";
  case Exposure::CoveringWindow: return "CoveringWindow";
  case Exposure::UnmapMap: return "UnmapMap";
  }
  return "?";
}
void PrintTo(Exposure e, std::ostream *os) {
  *os << name(e);
}

void expose(Session &s, Exposure how) {
  Display *d = s.display();
  if (how == Exposure::ClearArea) {
    XClearArea(d, s.window(), 0, 0, 0, 0, True); // to white, then an Expose
    XSync(d, False);
    return;
  }
  if (how == Exposure::UnmapMap) {
    XUnmapWindow(d, s.window()); // its pixels are gone: the server keeps no copy
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XMapWindow(d, s.window());
    XSync(d, False);
    return;
  }
  RootPoint o = window_origin(d, s.window());
  Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), o.x + 200, o.y + 50, 200, 80, 0,
                                     BlackPixel(d, 0), BlackPixel(d, 0));
  XMapWindow(d, cover);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  XDestroyWindow(d, cover);
  XSync(d, False);
}

class PanelExposed : public Panel, public testing::WithParamInterface<Exposure> {};

TEST_P(PanelExposed, KeepsThePressedLookUntilAReport) {
  expect_sends(kVolUp, "volume+\n");
  ASSERT_TRUE(shows(*session, kVolUpPressed));
  std::this_thread::sleep_for(std::chrono::milliseconds(kQuietMs));
  EXPECT_TRUE(shows(*session, kVolUpPressed, kWindow, 0)) << "the release repainted";
  expose(*session, GetParam());
  EXPECT_TRUE(shows(*session, kVolUpPressed)) << "the exposure repainted, or copied nothing";
  report("Canal=12\\r\\n", kChannel12);
  expect_ends_with_escape();
}

INSTANTIATE_TEST_SUITE_P(Ways, PanelExposed,
                         testing::Values(Exposure::ClearArea, Exposure::CoveringWindow,
                                         Exposure::UnmapMap),
                         [](const auto &info) { return std::string(name(info.param)); });

// The same panel whether the framebuffer is shared with the server or
// travels through the connection: a server without shared memory, one
// reached over TCP, which refuses to attach the program's segment, and one
// in another IPC namespace, which finds a segment of someone else's under
// the id of the program's and must not show it, and one whose pixels are
// 24 bits wide.
class PanelReached : public Panel, public testing::WithParamInterface<Reach> {
protected:
  PanelReached() { reach = GetParam(); }
  void SetUp() override {
    if (own_ipc_namespace(reach) && !ipc_namespaces_unavailable().empty())
      GTEST_SKIP() << ipc_namespaces_unavailable();
    Panel::SetUp();
  }

  // What the program leaves in the IPC namespaces: its own segment, in
  // the test's, where it shares the framebuffer and nowhere else. In
  // another namespace the server did attach the decoy (it is the last to
  // have touched it, so the case is real) and let go of it again.
  void expect_segments(pid_t pid) {
    const std::vector<ShmSegment> segments = shm_segments_of(pid);
    if (reach == Reach::Local) {
      // Marked for removal already, and attached by the program and the server.
      ASSERT_EQ(segments.size(), 1u);
      EXPECT_EQ(segments[0].mode, kMarkedForRemoval | 0600);
      EXPECT_EQ(segments[0].attached, 2);
      EXPECT_GE(segments[0].size, 430u * 146 * 4);
    } else {
      EXPECT_TRUE(segments.empty()) << "the segment of a refused attach is left";
    }
    if (!own_ipc_namespace(reach)) return;
    EXPECT_TRUE(shm_segments_beside(pid).empty()) << "the program's own segment is left";
    const std::vector<ShmSegment> server_side = shm_segments_beside(xvfb(24, reach).pid());
    ASSERT_EQ(server_side.size(), 1u) << "the decoy only";
    EXPECT_EQ(server_side[0].id, 0);
    EXPECT_EQ(server_side[0].size, static_cast<unsigned long>(decoy_bytes(reach)));
    EXPECT_EQ(server_side[0].last, xvfb(24, reach).pid()) << "the server never attached the decoy";
    EXPECT_EQ(server_side[0].attached, 0) << "the server keeps the decoy attached";
  }
};

TEST_P(PanelReached, ShowsReportsPressesAndExposuresAlikeAndSaysNothingOnStandardError) {
  const pid_t pid = session->proc().pid();
  expect_segments(pid);
  EXPECT_TRUE(shows(*session, kStarted));
  report("Frecuencia=875\\r\\n", kFrequency875);
  report("Canal=12\\r\\n", kFrequency875Channel12);
  report("Frecuencia=1035\\r\\n", kChannel12);
  expect_sends(kUp, "ncanal=13\n");
  EXPECT_TRUE(shows(*session, kUpPressed, widget(">")));
  report("Canal=0\\r\\n", kStarted);
  expose(*session, Exposure::CoveringWindow);
  EXPECT_TRUE(shows(*session, kStarted));
  expect_ends_with_escape();
  EXPECT_TRUE(shm_segments_gone(pid, kWaitMs)) << "a shared memory segment is left";
}

INSTANTIATE_TEST_SUITE_P(Servers, PanelReached,
                         testing::Values(Reach::Local, Reach::WithoutShm, Reach::OverTcp,
                                         Reach::OtherIpcNamespace,
                                         Reach::OtherIpcNamespaceSmallDecoy, Reach::PackedPixels),
                         [](const auto &info) { return std::string(name(info.param)); });

TEST_F(Panel, KilledLeavesNoSharedMemory) {
  const pid_t pid = session->proc().pid();
  ASSERT_EQ(shm_segments_of(pid).size(), 1u);
  session->proc().signal(SIGKILL);
  EXPECT_EQ(session->proc().wait(kWaitMs).signal, SIGKILL);
  EXPECT_TRUE(shm_segments_gone(pid, kWaitMs)) << "a shared memory segment is left";
}

TEST_F(Panel, OverlongLineIsDroppedAndTheNextReportsTaken) {
  // The report glued after 500 bytes without LF belongs to that line.
  ASSERT_TRUE(radio->type(std::string(500, 'x') + "Canal=7\\r\\n"));
  report("Frecuencia=875\\r\\n", kFrequency875);
  report("Canal=12\\r\\n", kFrequency875Channel12);
  expect_sends(kUp, "ncanal=13\n");
  expect_ends_with_escape();
}

// ---- A radio lost while the panel runs -------------------------------------

enum class Loss {
  Unplugged,  // radiosim ends: its end of the line closes
  HungUp,     // the line hangs up under the panel while the test holds its far end
  BoardEnded, // the emulated board's process is killed
};

struct LossCase {
  const char *name;
  const Program &program;
  Loss loss;
  bool close_button; // ended by the title bar's close button, else by Escape
};

void PrintTo(const LossCase &c, std::ostream *os) {
  *os << c.name;
}

// What the search prints when the radio answers on /dev/ttyUSB0.
std::string found_trace(const Program &p) {
  if (!p.standard)
    return "Search serial\nYES-- /dev/ttyUSB0 \nRadio found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";
  return kFoundTrace;
}

class PanelLost : public PanelBase, public testing::WithParamInterface<LossCase> {
protected:
  void SetUp() override {
    PanelBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (GetParam().loss == Loss::BoardEnded && std::string(QUELTA_BOARD_BIN).empty())
      GTEST_SKIP() << "no emulated board: simavr or avr-gcc is missing";
    if (GetParam().loss == Loss::HungUp && geteuid() != 0)
      GTEST_SKIP() << "hanging up a line takes root (CAP_SYS_ADMIN)";
  }

  // The far end of the line the panel finds on /dev/ttyUSB0, answering.
  std::string start_far_end() {
    switch (GetParam().loss) {
    case Loss::Unplugged:
      radio = std::make_unique<Radio>(
          kRadiosim, std::vector<std::string>{"--hold", "--reply-after", "0", "OK\\r\\n"});
      return radio->ok() ? radio->slave() : "";
    case Loss::HungUp:
      if (!line.ok() || !line.raw() || !line.hold_slave()) return "";
      return line.slave_path();
    case Loss::BoardEnded: {
      Proc::Options o;
      o.argv = {QUELTA_BOARD_BIN, "--no-auto-reset"};
      board = std::make_unique<Proc>(o);
      return board->first_line(kWaitMs).value_or("");
    }
    }
    return "";
  }

  // The test as the radio: it answers the identification itself.
  void answer() {
    if (GetParam().loss != Loss::HungUp) return;
    ASSERT_EQ(line.read_until(kIdentification, kSearchMs), kIdentification);
    ASSERT_TRUE(line.write("OK\r\n"));
  }

  void lose() {
    switch (GetParam().loss) {
    case Loss::Unplugged: ASSERT_TRUE(radio->hang_up()); break;
    case Loss::HungUp: { // as the kernel does to the tty of an unplugged USB adapter
      const int fd = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(ioctl(fd, TIOCVHANGUP), 0) << strerror(errno);
      close(fd);
      break;
    }
    case Loss::BoardEnded:
      board->signal(SIGKILL);
      EXPECT_EQ(board->wait(kWaitMs).signal, SIGKILL);
      break;
    }
  }

  std::unique_ptr<Radio> radio;
  Pty line;
  std::unique_ptr<Proc> board;
};

TEST_P(PanelLost, ShowsNoDeviceSaysSoOnceAndSendsNothingMore) {
  const LossCase &c = GetParam();
  const bool board_state = c.loss == Loss::BoardEnded;
  const std::string node = start_far_end();
  ASSERT_FALSE(node.empty()) << "the far end of the line did not start";
  Session s(c.program, {dev_bind("/dev/ttyUSB0", node)});
  ASSERT_TRUE(s.start());
  ASSERT_NO_FATAL_FAILURE(answer());
  const std::string trace = found_trace(c.program);
  ASSERT_TRUE(s.when_out(trace)) << s.proc().out();
  ASSERT_TRUE(shows(s, board_state ? kBoard : kStarted)); // its report is in
  ASSERT_TRUE(holds_device(s.proc().pid(), node));

  ASSERT_NO_FATAL_FAILURE(lose());
  const std::string me = std::filesystem::path(c.program.path).filename();
  const std::string said =
      me + ": lost the radio at /dev/ttyUSB0 (the line hung up); waiting for it to come back\n";
  EXPECT_TRUE(s.proc().wait_err(said, kWaitMs)) << s.proc().err();
  EXPECT_TRUE(shows(s, board_state ? kBoardLost : kLost));
  EXPECT_FALSE(holds_device(s.proc().pid(), node)) << "the line is still open";

  // The panel works on, and its commands go nowhere: the watch's next try
  // of the path is two seconds away.
  click(s, kVolUp);
  EXPECT_TRUE(shows(s, board_state ? kBoardLostVolUp : kLostVolUp, widget("vol>")));
  click(s, kUp);
  if (c.loss == Loss::HungUp) {
    EXPECT_EQ(line.read(kQuietMs, kQuietMs * 3), "");
  }
  if (c.loss == Loss::Unplugged) {
    EXPECT_EQ(radio->received(), kIdentification);
  }
  EXPECT_FALSE(holds_device(s.proc().pid(), node));

  if (c.close_button)
    send_close_request(s.display(), s.window());
  else
    s.escape();
  ExitStatus st = s.proc().wait(kWaitMs);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(s.proc().out(), std::string(kOpening) + trace + kClosing);
  EXPECT_EQ(s.proc().err(), said) << "said more than once, or more";
}

INSTANTIATE_TEST_SUITE_P(Ways, PanelLost,
                         testing::Values(LossCase{"Unplugged", kQuelta, Loss::Unplugged, false},
                                         LossCase{"HungUp", kQuelta, Loss::HungUp, false},
                                         LossCase{"HungUpClassicClosed", kClassic, Loss::HungUp,
                                                  true},
                                         LossCase{"BoardEnded", kQuelta, Loss::BoardEnded, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Without the radio on the first device -------------------------------

class PanelSearch : public PanelBase {};

TEST_F(PanelSearch, ShowsTheFirstTextsWhileSearchingThenTheDeviceFound) {
  Radio silent(kRadiosim, {});
  Radio answering(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(silent.ok() && answering.ok());
  Session s(kQuelta, {dev_bind("/dev/ttyUSB0", silent.slave()),
                      dev_bind("/dev/ttyUSB1", answering.slave())});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("->busqueda>/dev/ttyUSB0   RADIO1=\n")) << s.proc().out();
  EXPECT_TRUE(shows(s, kSearching, kWindow, 1000));
  ASSERT_TRUE(s.when_out("RADIO1= found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"));
  EXPECT_TRUE(shows(s, kFoundOnUSB1));
  s.escape();
  EXPECT_EQ(s.proc().wait(kWaitMs).code, 0);
}

TEST_F(PanelSearch, WithoutARadioTheFieldsKeepTheirFirstTexts) {
  Session s(kQuelta, {});
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("No RADIO -1\n")) << s.proc().out();
  // Events refresh the fields' texts, but nothing repaints them.
  s.move(10, 10);
  click(s, kUp);
  click(s, kVolUp);
  EXPECT_TRUE(shows(s, kSearchingVolUp, widget("vol>")));
  EXPECT_TRUE(shows(s, kSearching, widget("frequency field"), 0));
  EXPECT_TRUE(shows(s, kSearching, widget("channel field"), 0));
  EXPECT_TRUE(shows(s, kSearching, widget("device field"), 0));
  s.escape();
  ExitStatus st = s.proc().wait(kWaitMs);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(s.proc().out(), std::string(kOpening) +
                                "Search serial\nTest Port /dev/ttyUSB0\nTest Port /dev/ttyUSB1\n"
                                "Test Port /dev/ttyACM0\nTest Port /dev/ttyACM1\n"
                                "Test Port /dev/ttyACM2\nTest Port /dev/ttyS0\n"
                                "Test Port /dev/ttyS1\nRadio no found \nNo RADIO -1\n" +
                                kClosing);
}

} // namespace
