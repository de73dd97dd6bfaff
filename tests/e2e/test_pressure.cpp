// The running panel under pressure: a device that sends as fast as a
// pseudo-terminal takes bytes (as USB boards do, whatever the baud rate),
// and a pointer that moves far faster than the loop's tick. The panel must
// keep serving its keys, clicks and exposures through both.
#include "faults_session.h" // first: gtest before the X headers
#include "pty.h"

#include "app.h"
#include "objetos.h"
#include "reference_panel.h"
#include "xxgrafi.h"

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace {

using session::Line;
using session::ms_since;
using session::Point;
using std::chrono::milliseconds;

constexpr const char *kFound = "RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";
constexpr int kHangMs = 1000;      // what the user does takes effect within this
constexpr int kFloodMs = 10000;    // how long a fast source writes
constexpr int kIntoFloodMs = 1500; // when the test acts, the flood well under way
constexpr int kQuietMs = 300;      // for what must not come
constexpr int kLastChannel = 199;  // a report flood ends on this channel

// ---- What the window shows ------------------------------------------------

// The channels of the reference frames (103.50 MHz, /dev/ttyUSB0), drawn by
// the same libraries in this process before any program starts (its window
// sits where theirs will).
constexpr int kDrawnChannels[] = {0, kLastChannel};

const ReferencePanel &reference() {
  static const ReferencePanel r = [] {
    std::vector<ReferencePanel::Draw> draws;
    for (int channel : kDrawnChannels)
      draws.push_back([channel] {
        Efrecuencia->Value("103.50");
        Ecanal->Value(std::to_string(channel).c_str());
        Edevice->Value("/dev/ttyUSB0");
        Repaint();
      });
    return ReferencePanel(draws);
  }();
  return r;
}

// Waits until the whole window shows 103.50 / channel (one of
// kDrawnChannels); prints both pictures if not.
testing::AssertionResult shows(Session &s, int channel, int timeout_ms) {
  size_t i = std::find(std::begin(kDrawnChannels), std::end(kDrawnChannels), channel) -
             std::begin(kDrawnChannels);
  return reference().shows(s, reference().frame(i), {kWindow}, {kWindow},
                           "the window does not show channel " + std::to_string(channel),
                           timeout_ms);
}

// ---- A device faster than the line ------------------------------------------

// Writes to the radio's end of the line from a thread of its own, as fast
// as the line takes bytes, for kFloodMs or until stop(). Reports: the
// lines Canal=100 to Canal=199 over and over, always to the end of a round,
// so the last report is Canal=199. EndlessLine: bytes without LF, then
// CR LF and Canal=199.
class FastSource {
public:
  enum Kind { Reports, EndlessLine };
  FastSource(int master, Kind kind) : master_(master), kind_(kind), thread_([this] { run(); }) {}
  ~FastSource() { stop(); }
  FastSource(const FastSource &) = delete;
  FastSource &operator=(const FastSource &) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the end of the flood; false if the line stalled.
  bool finish() {
    if (thread_.joinable()) thread_.join();
    return !stalled_;
  }
  long bytes() const { return bytes_; }

private:
  void run() {
    std::string round;
    for (int c = 100; c <= kLastChannel; c++)
      round += kind_ == Reports ? "Canal=" + std::to_string(c) + "\r\n" : std::string(11, 'x');
    const auto end = E2eClock::now() + milliseconds(kFloodMs);
    while (E2eClock::now() < end && put(round)) {
    }
    if (kind_ == EndlessLine) put("\r\nCanal=" + std::to_string(kLastChannel) + "\r\n");
  }
  // Every byte, unless stopped or the line takes none for 2 s.
  bool put(std::string_view bytes) {
    auto stall = E2eClock::now() + std::chrono::seconds(2);
    while (!bytes.empty() && !stop_) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        bytes_ += n;
        stall = E2eClock::now() + std::chrono::seconds(2);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return !(stalled_ = true);
      if (E2eClock::now() > stall) return !(stalled_ = true);
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 20);
    }
    return !stop_;
  }

  int master_;
  Kind kind_;
  std::atomic<bool> stop_{false}, stalled_{false};
  std::atomic<long> bytes_{0};
  std::thread thread_;
};

// The test stands where the radio would: it answers the search itself,
// then floods or watches the line.
class Pressure : public testing::Test {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(reference().error(), "");
    ASSERT_TRUE(radio.ok() && radio.raw() && line.ok());
    session = std::make_unique<Session>(kQuelta,
                                        std::vector{dev_bind("/dev/ttyUSB0", radio.slave_path())});
    ASSERT_TRUE(session->start());
    ASSERT_EQ(radio.read_until(kIdentification, kSearchMs), kIdentification);
    ASSERT_TRUE(radio.write("OK\r\n"));
    ASSERT_TRUE(session->when_out(kFound)) << session->proc().out();
  }

  void click(Point p) { session->click(p.x, p.y); }
  // The program ends within ms, as after Escape or EXIT.
  void expect_ends_within(int ms) {
    const E2eClock::time_point asked = E2eClock::now();
    ExitStatus s = session->proc().wait(ms);
    EXPECT_FALSE(s.timed_out) << "still running " << ms << " ms after it was asked to end";
    EXPECT_EQ(s.code, 0) << session->proc().err();
    EXPECT_TRUE(session::ends_with(session->proc().out(), kClosing)) << session->proc().out();
    EXPECT_EQ(session->proc().err(), "");
    std::cout << "ended " << ms_since(asked) << " ms after it was asked\n";
  }

  Pty radio;
  Line line{radio.slave_path()}; // keeps the line up while the program reopens it
  std::unique_ptr<Session> session;
};

enum class Act { Escape, Exit, ChannelUp, Exposure };

struct FloodCase {
  const char *name;
  FastSource::Kind source;
  Act act;
};
void PrintTo(const FloodCase &c, std::ostream *os) {
  *os << c.name;
}

class Flooded : public Pressure, public testing::WithParamInterface<FloodCase> {};

TEST_P(Flooded, PanelStillAnswers) {
  FastSource source(radio.master(), GetParam().source);
  std::this_thread::sleep_for(milliseconds(kIntoFloodMs));
  switch (GetParam().act) {
  case Act::Escape:
    session->escape();
    expect_ends_within(kHangMs);
    return;
  case Act::Exit:
    click(session::kExit);
    expect_ends_within(kHangMs);
    return;
  case Act::ChannelUp: {
    click(session::kChannelUp);
    const E2eClock::time_point clicked = E2eClock::now();
    const std::string got = radio.read_until("\n", kHangMs);
    EXPECT_LE(ms_since(clicked), kHangMs);
    // The channel held is one of the flood's, stepped up by one.
    const std::string prefix = "ncanal=";
    ASSERT_TRUE(got.size() > prefix.size() + 1 && got.compare(0, prefix.size(), prefix) == 0 &&
                got.back() == '\n')
        << got;
    const int channel = atoi(got.c_str() + prefix.size());
    EXPECT_GE(channel, 101) << got;
    EXPECT_LE(channel, kLastChannel + 1) << got;
    break;
  }
  case Act::Exposure: {
    XClearArea(session->display(), session->window(), 0, 0, 0, 0, True);
    XSync(session->display(), False);
    // Nothing but the exposure repaints while a line without end comes in.
    EXPECT_TRUE(shows(*session, 0, kHangMs));
    break;
  }
  }
  ASSERT_TRUE(source.finish()) << "the line stalled after " << source.bytes() << " bytes";
  std::cout << "the source wrote " << source.bytes() << " bytes in " << kFloodMs << " ms\n";
  // Every byte is read, in order: the panel shows the last report.
  const E2eClock::time_point ended = E2eClock::now();
  while (line.unread() != 0 && ms_since(ended) < kWaitMs)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(line.unread(), 0) << "bytes the program never read";
  EXPECT_TRUE(shows(*session, kLastChannel, kWaitMs));
  click(session::kChannelUp);
  EXPECT_EQ(radio.read_until("\n", kWaitMs), "ncanal=" + std::to_string(kLastChannel + 1) + "\n");
  session->escape();
  expect_ends_within(kWaitMs);
}

INSTANTIATE_TEST_SUITE_P(
    FastSource, Flooded,
    testing::Values(FloodCase{"EscapeEndsIt", FastSource::Reports, Act::Escape},
                    FloodCase{"ExitEndsIt", FastSource::Reports, Act::Exit},
                    FloodCase{"ChannelUpSends", FastSource::Reports, Act::ChannelUp},
                    FloodCase{"ExposureIsServed", FastSource::EndlessLine, Act::Exposure}),
    [](const auto &info) { return std::string(info.param.name); });

// A device that streams without ever answering, tried before the radio:
// the search gives it its polls and moves on while it still streams.
TEST(FloodedSearch, MovesOnToTheRadio) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Pty fast;
  Line fast_line{fast.slave_path()};
  Radio radio(kRadiosim, {"--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(fast.ok() && fast.raw() && fast_line.ok() && radio.ok());
  Session session(kQuelta, {dev_bind("/dev/ttyUSB0", fast.slave_path()),
                            dev_bind("/dev/ttyUSB1", radio.slave())});
  FastSource source(fast.master(), FastSource::Reports);
  ASSERT_TRUE(session.start());
  // The flood lasts kFloodMs; the search must not wait for its end.
  EXPECT_TRUE(session.when_out("RADIO1= found at /dev/ttyUSB1\n", kFloodMs - 2000))
      << session.proc().out();
  source.stop();
  session.escape();
  ExitStatus s = session.proc().wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(session.proc().err(), "");
}

// ---- A pointer faster than the tick -------------------------------------------

// Events sent through XTest in one go, as a fast mouse queues them: the
// server has them all before the program takes the first.
class Burst {
public:
  explicit Burst(Session &s) : d_(s.display()), origin_(window_origin(d_, s.window())) {}
  // n motions over the panel, never twice in a row at one place, ending at `to`.
  Burst &motions(int n, Point to) {
    for (int i = n - 1; i > 0; i--)
      move({1 + (to.x + 3 * i) % (kPanelWidth - 2), 1 + (to.y + 7 * i) % (kPanelHeight - 2)});
    move(to);
    return *this;
  }
  Burst &press() { return button(true); }
  Burst &release() { return button(false); }
  void send() { XSync(d_, False); }

private:
  void move(Point p) {
    XTestFakeMotionEvent(d_, DefaultScreen(d_), origin_.x + p.x, origin_.y + p.y, CurrentTime);
  }
  Burst &button(bool down) {
    XTestFakeButtonEvent(d_, Button1, down, CurrentTime);
    return *this;
  }
  Display *d_;
  RootPoint origin_;
};

TEST_F(Pressure, ClickAfterAThousandMotionsIsSentAtOnce) {
  Burst(*session).motions(1000, session::kChannelUp).send();
  const E2eClock::time_point moved = E2eClock::now();
  Burst(*session).press().release().send();
  EXPECT_EQ(radio.read_until("\n", kWaitMs), "ncanal=1\n");
  const long late = ms_since(moved);
  std::cout << "the click's line came " << late << " ms after the last motion\n";
  // One event a tick would take 10 s; a hang bound, well above the few ticks it takes.
  EXPECT_LT(late, kHangMs);
  session->escape();
  expect_ends_within(kWaitMs);
}

// Presses, motions and releases in one burst: one command for each press,
// at the place of the last motion before it.
TEST_F(Pressure, PressMotionsAndReleaseInOneBurstSendOneCommand) {
  struct Case {
    const char *name;
    Point pressed_at, released_at;
    const char *line;
  };
  const Case cases[] = {
      {"held on vol>, dragged over EXIT", session::kVolUp, session::kExit, "volume+\n"},
      {"pressed on <<, released on vol>", session::kSeekDown, session::kVolUp, "buscar-\n"},
      {"pressed outside every button, released on vol>", {240, 116}, session::kVolUp, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Burst(*session).motions(300, c.pressed_at).press().motions(300, c.released_at).release().send();
    // The next click's line ends what this burst sent.
    click(session::kSeekUp);
    EXPECT_EQ(radio.read_until("buscar+\n", kWaitMs), std::string(c.line) + "buscar+\n");
  }
  EXPECT_EQ(radio.read(kQuietMs, kQuietMs), "");
  session->escape();
  expect_ends_within(kWaitMs);
}

} // namespace
