// The real program under faults: a radio that floods its line, a radio that
// vanishes, input piling up during the device search, an X server that goes
// away, and font files of every awkward shape.
#include "faults_session.h"
#include "pty.h"
#include "shm.h"

#include "app.h"

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <unistd.h>

namespace {

using namespace session;

constexpr int kPromptMs = 5000; // "ends promptly", generously

Proc::Options program(const char *path, std::vector<DevEntry> devices) {
  return in_private_dev({path}, std::move(devices));
}

class Faults : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start"; }
  Panel panel;
};

// ---- A radio that talks at the full rate of its line ----------------------

constexpr int kFloodSeconds = 30;
constexpr int kLineBytesPerSecond = 960; // 9600 baud, 10 bits a byte

// The pty stands in for the radio: the test answers the identification
// itself, then writes report lines paced at the line's full rate.
class Flood : public Faults {
protected:
  Pty radio;
  Line line{radio.slave_path()}; // keeps the line up while the program reopens it
};

TEST_F(Flood, ProgramTakesInEveryReportAndStillEndsOnEscape) {
  ASSERT_TRUE(radio.ok() && radio.raw() && line.ok());
  ASSERT_NO_FATAL_FAILURE(
      panel.start(program(QUELTA_BIN, {dev_bind("/dev/ttyUSB0", radio.slave_path())})));
  if (IsSkipped()) return;
  ASSERT_EQ(radio.read_until(kIdentification, kSearchMs), kIdentification);
  ASSERT_TRUE(radio.write("OK\r\n"));
  ASSERT_TRUE(panel.program().wait_out("found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n", kSearchMs))
      << panel.program().out();
  panel.move(kChannelUp);

  // Channels 100 to 199 over and over, 11 bytes a line.
  long sent = 0, lines = 0;
  int last = 0, most_unread = 0;
  const E2eClock::time_point start = E2eClock::now();
  while (ms_since(start) < kFloodSeconds * 1000L) {
    const long due = ms_since(start) * kLineBytesPerSecond / 1000;
    while (sent < due) {
      last = 100 + lines % 100;
      const std::string report = "Canal=" + std::to_string(last) + "\r\n";
      ASSERT_TRUE(radio.write(report)) << "the line stalled after " << lines << " lines";
      sent += static_cast<long>(report.size());
      lines++;
    }
    most_unread = std::max(most_unread, line.unread());
    std::this_thread::sleep_for(milliseconds(5));
  }
  const long flood_ms = ms_since(start);
  const E2eClock::time_point end = E2eClock::now();
  while (line.unread() != 0 && ms_since(end) < kPromptMs)
    std::this_thread::sleep_for(milliseconds(10));
  const int left = line.unread();
  EXPECT_EQ(left, 0) << "bytes the program never read";
  // Each drain took all that waited: the bound on a drain never cut one short.
  EXPECT_LT(most_unread, kDrainBytes);
  std::cout << "flood: " << lines << " lines, " << sent << " bytes in " << flood_ms
            << " ms; the program read " << sent - left << " bytes; at most " << most_unread
            << " bytes waited unread\n";

  // The channel the program holds is the last one reported: ">" sends the next.
  panel.click(kChannelUp);
  const std::string want = "ncanal=" + std::to_string(last + 1) + "\n";
  EXPECT_EQ(radio.read_until("\n", kPromptMs), want);
  panel.escape();
  panel.expect_clean_end(kPromptMs);
  EXPECT_EQ(panel.program().err(), "");
}

// ---- A radio that disappears ----------------------------------------------

struct Vanish {
  const char *name;
  const char *path;
  bool during_polls; // else during the settle delay after the open
};

void PrintTo(const Vanish &v, std::ostream *os) {
  *os << v.name;
}

class RadioVanishesDuringSearch : public Faults, public testing::WithParamInterface<Vanish> {};

// Unplugged after the open (settle) or after the request (polls): the
// search gives the device up and the program runs on without a radio.
TEST_P(RadioVanishesDuringSearch, ProgramRunsOnWithoutRadio) {
  Radio radio(kRadiosim, {"--hold"});
  ASSERT_TRUE(radio.ok());
  ASSERT_NO_FATAL_FAILURE(
      panel.start(program(GetParam().path, {dev_bind("/dev/ttyUSB0", radio.slave())})));
  if (IsSkipped()) return;
  const bool polls = GetParam().during_polls;
  if (polls)
    ASSERT_EQ(radio.wait_received(kIdentification, kSearchMs), kIdentification);
  else
    ASSERT_TRUE(panel.program().wait_out("YES-- /dev/ttyUSB0 \n", kSearchMs));
  std::this_thread::sleep_for(milliseconds(300)); // well inside the phase
  EXPECT_TRUE(radio.hang_up());
  EXPECT_EQ(radio.received(), polls ? kIdentification : "") << "unplugged outside the phase";

  ASSERT_TRUE(panel.program().wait_out("Radio no found \nNo RADIO -1\n", kSearchMs))
      << panel.program().out();
  panel.click(kVolUp); // written to no device
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(panel.running()) << panel.program().err();
  panel.escape();
  panel.expect_clean_end(kPromptMs);
  EXPECT_EQ(panel.program().err(), "");
}

INSTANTIATE_TEST_SUITE_P(Phases, RadioVanishesDuringSearch,
                         testing::Values(Vanish{"SettleStandard", QUELTA_BIN, false},
                                         Vanish{"PollsStandard", QUELTA_BIN, true},
                                         Vanish{"SettleClassic", QUELTA_CLASSIC_BIN, false},
                                         Vanish{"PollsClassic", QUELTA_CLASSIC_BIN, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The simulated radio hangs up by itself after a while: the program says
// so once, writes nothing more, and runs on until Escape.
TEST_F(Faults, RadioHangingUpWhileRunningIsSaidOnceAndGetsNothingMore) {
  constexpr int kHangupMs = 8000; // the search and the reopen take about 2.5 s
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n", "--hangup-after",
                          std::to_string(kHangupMs)});
  ASSERT_TRUE(radio.ok());
  Line line(radio.slave());
  ASSERT_TRUE(line.ok());
  ASSERT_NO_FATAL_FAILURE(
      panel.start(program(QUELTA_BIN, {dev_bind("/dev/ttyUSB0", radio.slave())})));
  if (IsSkipped()) return;
  ASSERT_TRUE(panel.program().wait_out("found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n", kSearchMs));
  // Still connected: a click reaches the radio.
  panel.click(kVolUp);
  const std::string sent = std::string(kIdentification) + "volume+\n";
  EXPECT_EQ(radio.wait_received(sent, kPromptMs), sent);
  ASSERT_FALSE(line.hung_up(0)) << "the radio left before the test was ready";
  EXPECT_EQ(panel.program().err(), "");

  ASSERT_TRUE(line.hung_up(kHangupMs));
  const std::string said =
      "quelta: lost the radio at /dev/ttyUSB0 (the line hung up); waiting for it to come back\n";
  EXPECT_TRUE(panel.program().wait_err(said, kPromptMs)) << panel.program().err();
  panel.click(kSeekUp); // to no line
  panel.click(kChannelUp);
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(panel.running()) << panel.program().err();
  panel.escape();
  panel.expect_clean_end(kPromptMs);
  EXPECT_EQ(panel.program().err(), said);
  EXPECT_EQ(radio.received(), sent);
}

// ---- Input that piles up while the search blocks the program ----------------

TEST_F(Faults, InputDuringSearchIsServedAfterwardsInOrder) {
  constexpr int kMotions = 2000;
  // A silent device first makes the search last about six seconds.
  Radio silent(kRadiosim, {"--hold"});
  Radio radio(kRadiosim, {"--hold", "--reply-after", "500", "OK\\r\\n"});
  ASSERT_TRUE(silent.ok() && radio.ok());
  ASSERT_NO_FATAL_FAILURE(
      panel.start(program(QUELTA_BIN, {dev_bind("/dev/ttyUSB0", silent.slave()),
                                       dev_bind("/dev/ttyUSB1", radio.slave())})));
  if (IsSkipped()) return;

  // Clicks at a quarter, half and three quarters of the motion burst.
  const Point clicks[] = {kVolUp, kChannelUp, kSeekDown};
  for (int i = 0; i < kMotions; i++) {
    if (i % (kMotions / 4) == 0 && i > 0) panel.click(clicks[i / (kMotions / 4) - 1]);
    panel.move({1 + i % (kPanelWidth - 2), 1 + (i * 7) % (kPanelHeight - 2)});
  }
  ASSERT_EQ(panel.program().out().find("found at"), std::string::npos)
      << "the burst outlasted the search; nothing was queued";
  ASSERT_TRUE(panel.program().wait_out("found at /dev/ttyUSB1\n", kSearchMs));
  const E2eClock::time_point found = E2eClock::now();

  // Each run of motions counts as one event, so the clicks, each at the
  // place of the motion before it, come a few ticks after the search (one
  // event a tick would take 15 s).
  const std::string want = std::string(kIdentification) + "volume+\nncanal=1\nbuscar-\n";
  EXPECT_EQ(radio.wait_received(want, kPromptMs), want);
  EXPECT_LT(ms_since(found), kPromptMs);
  EXPECT_EQ(silent.received(), kIdentification);
  panel.escape();
  panel.expect_clean_end(kPromptMs);
  EXPECT_EQ(panel.program().err(), "");
}

// ---- The X server goes away -----------------------------------------------

TEST(XServerGoesAway, ProgramEndsPromptlyWithErrorStatusAndMessage) {
  Xvfb own(24); // not the process's shared server: this one is killed
  ASSERT_TRUE(own.ok()) << "Xvfb did not start";
  own.use();
  Panel panel;
  ASSERT_NO_FATAL_FAILURE(panel.start(program(QUELTA_BIN, {})));
  if (testing::Test::IsSkipped()) return;
  ASSERT_TRUE(panel.program().wait_out("No RADIO -1\n", kSearchMs)); // in the loop now
  const pid_t pid = panel.program().pid();
  EXPECT_EQ(shm_segments_of(pid).size(), 1u) << "the framebuffer is not shared with the server";
  panel.drop_display(); // Xlib would end this test too on a lost connection
  own.stop();
  ExitStatus s = panel.program().wait(kPromptMs);
  EXPECT_FALSE(s.timed_out) << "still running after the server went away";
  EXPECT_EQ(s.signal, 0) << "ended by a signal";
  EXPECT_TRUE(s.exited() && s.code != 0) << "status " << s.code;
  EXPECT_NE(panel.program().err(), "");
  EXPECT_EQ(panel.program().out().find(kClosing), std::string::npos);
  EXPECT_TRUE(shm_segments_gone(pid, kPromptMs)) << "a shared memory segment is left";
}

// ---- Font files of every awkward shape --------------------------------------

struct FontCase {
  std::string name;
  enum Kind { Plain, Header, Directory, Unreadable } kind;
  size_t size;
  std::optional<bool> default_font; // whether "Cargando default font" shows; unset: either
};

void PrintTo(const FontCase &c, std::ostream *os) {
  *os << c.name;
}

// Glyph-like bytes; a file with header starts with "S", one without never does.
std::string font_bytes(const FontCase &c) {
  std::string s(c.size, '\0');
  for (size_t i = 0; i < s.size(); i++)
    s[i] = static_cast<char>(0x18 + i % 0x3b);
  if (!s.empty()) s[0] = c.kind == FontCase::Header ? 'S' : '\x7c';
  return s;
}

constexpr uid_t kNobody = 65534; // nobody, and nogroup for the group

// Before exec: the private /dev, the font's directory as working
// directory and, when `nobody` is set, the rights of nobody.
Proc::Options in_directory(const std::string &program, const std::string &dir, bool nobody) {
  Proc::Options o;
  o.argv = {program};
  o.before_exec = [dir, nobody]() -> std::string {
    std::string why = enter_private_dev({});
    if (!why.empty()) return why;
    if (chdir(dir.c_str()) != 0) return "chdir " + dir;
    if (nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      return "cannot become nobody";
    return "";
  };
  return o;
}

// Runs `program` in a directory holding the case's "nada" and ends it.
// A file of mode 000 is unreadable only to a user without root's rights:
// as root, that case runs as nobody, from a copy of the program that
// nobody may run wherever the build tree lies.
void font_case_runs(Panel &panel, const FontCase &c, const std::string &program) {
  TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755)); // for nobody
  const std::string nada = dir.file("nada");
  if (c.kind == FontCase::Directory) {
    std::filesystem::create_directory(nada);
  } else {
    std::ofstream(nada, std::ios::binary) << font_bytes(c);
    if (c.kind == FontCase::Unreadable)
      std::filesystem::permissions(nada, std::filesystem::perms::none);
  }
  const bool nobody = c.kind == FontCase::Unreadable && geteuid() == 0;
  std::optional<ProgramCopy> copy;
  if (nobody) {
    copy.emplace(program, kNobody, kNobody);
    ASSERT_EQ(copy->error(), "") << "no copy of the program for nobody";
  }
  ASSERT_NO_FATAL_FAILURE(
      panel.start(in_directory(nobody ? copy->path() : program, dir.path(), nobody)));
  if (testing::Test::IsSkipped()) return;
  ASSERT_TRUE(panel.program().wait_out("No RADIO -1\n", kSearchMs)) << panel.program().out();
  if (c.default_font) {
    const bool fell_back =
        panel.program().out().find("Cargando default font\n") != std::string::npos;
    EXPECT_EQ(fell_back, *c.default_font) << panel.program().out();
  }
  panel.escape();
  panel.expect_clean_end(kPromptMs);
  EXPECT_EQ(panel.program().err(), "");
}

const FontCase kUnreadable{"Unreadable", FontCase::Unreadable, 2050, true};

class FontFile : public Faults, public testing::WithParamInterface<FontCase> {};

TEST_P(FontFile, ProgramStartsPaintsAndEnds) {
  font_case_runs(panel, GetParam(), QUELTA_BIN);
}

// The build tree as users clone it: in a home only its owner may enter,
// under a long path with spaces. Here a copy of the program stands in for it.
TEST_F(Faults, UnreadableFontFileFromAPrivateFolder) {
  TempDir home; // mode 0700, as mkdtemp makes it
  std::string deep = home.path() + "/a home of mode 0700";
  while (deep.size() <= 120)
    deep += "/with spaces and more";
  std::filesystem::create_directories(deep);
  ASSERT_GT(deep.size(), 100u);
  const std::string program = deep + "/quelta";
  std::filesystem::copy_file(QUELTA_BIN, program);
  font_case_runs(panel, kUnreadable, program);
}

std::vector<FontCase> font_cases() {
  std::vector<FontCase> cases;
  // Around the header (10 bytes) and the header plus the glyphs (2050).
  for (size_t size : {0, 1, 9, 10, 11, 2049, 2050, 2051, 100000}) {
    cases.push_back({"Plain" + std::to_string(size), FontCase::Plain, size, false});
    if (size == 0) continue; // an empty file has no header
    cases.push_back({"Header" + std::to_string(size), FontCase::Header, size, false});
  }
  cases.push_back({"Directory", FontCase::Directory, 0, std::nullopt});
  cases.push_back(kUnreadable);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, FontFile, testing::ValuesIn(font_cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
