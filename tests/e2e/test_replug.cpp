// A radio unplugged and plugged back, or plugged in after the search: the
// real programs in a private /dev whose nodes the test adds and removes
// while they run, the simulated radio's line hung up as an unplugged
// adapter's is. What each device received, what standard error said, what
// the device field shows.
#include "e2e.h"
#include "reference_panel.h"

#include "app.h"
#include "objetos.h"

#include <csignal>
#include <filesystem>
#include <grp.h>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::vector<std::string> kSeven = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
                                         "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyS0",
                                         "/dev/ttyS1"};
const std::vector<std::string> kAnswer = {"--reply-after", "0", "OK\\r\\n"};
const Program kPrograms[] = {kQuelta, kClassic};
constexpr int kFindMs = 8000;   // a look, the probe's time, and a loaded machine's delays
constexpr int kUnplugMs = 1500; // the user's pace between pulling a cable and plugging it back
const char *const kVolUp = "volume+\n";
constexpr int kVolUpX = 328, kVolUpY = 84;

std::string me(const Program &p) {
  return std::filesystem::path(p.path).filename();
}
std::string lost_line(const Program &p, const std::string &path) {
  return me(p) + ": lost the radio at " + path +
         " (the line hung up); waiting for it to come back\n";
}
std::string found_line(const Program &p, const std::string &path) {
  return me(p) + ": found the radio at " + path + "\n";
}

// What the search prints when only `radio` answers (or none does), for
// `silent` a device that opens and never answers.
std::string search_trace(const Program &p, const char *radio, const char *silent) {
  std::string trace = "Search serial\n";
  for (const std::string &path : kSeven) {
    if (p.standard) trace += "Test Port " + path + "\n";
    const bool answers = radio && path == radio;
    if (!answers && !(silent && path == silent)) continue;
    trace += "YES-- " + path + " \n";
    if (p.standard) trace += "->busqueda>" + path + "   RADIO1=\n";
    if (!answers) continue;
    const std::string found = p.standard ? "RADIO1= found at " : "Radio found at ";
    return trace + found + path + "\nYES-- " + path + " \n";
  }
  return trace + "Radio no found \nNo RADIO -1\n";
}

// The device field as the panel draws it for each text, compared alone.
const char *const kDeviceTexts[] = {"no Device", "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyACM1"};

const ReferencePanel &reference() {
  static const ReferencePanel r = [] {
    std::vector<ReferencePanel::Draw> draws;
    for (const char *text : kDeviceTexts)
      draws.push_back([text] {
        Edevice->Value(text);
        Repaint();
      });
    return ReferencePanel(draws);
  }();
  return r;
}

testing::AssertionResult shows_device(Session &s, const std::string &text) {
  size_t i = 0;
  while (i < std::size(kDeviceTexts) && text != kDeviceTexts[i])
    i++;
  const PanelRegion &field = widget("device field");
  return reference().shows(s, reference().frame(i), {field}, {field},
                           "the device field does not show " + text);
}

std::unique_ptr<Radio> answering(std::vector<std::string> more = {}) {
  more.insert(more.end(), kAnswer.begin(), kAnswer.end());
  return std::make_unique<Radio>(kRadiosim, more);
}

class Replug : public testing::Test {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(reference().error(), "");
  }
  // Pulls the radio out: its line hung up, then its node gone.
  void unplug(Radio &radio, const std::string &path) {
    ASSERT_TRUE(radio.hang_up());
    ASSERT_TRUE(dev.unplug(path));
  }
  // Waits until standard error says `line`; how long that took from `from`.
  long said_within(Session &s, const std::string &line, E2eClock::time_point from) {
    EXPECT_TRUE(s.proc().wait_err(line, kFindMs)) << s.proc().err();
    return ms_between(from, E2eClock::now());
  }
  Hotplug dev;
};

struct ReplugCase {
  const char *name;
  const char *first; // where the radio is at the start, or null
  const char *again; // where it is plugged in afterwards
};

void PrintTo(const ReplugCase &c, std::ostream *os) {
  *os << c.name;
}

class Replugged : public Replug,
                  public testing::WithParamInterface<std::tuple<Program, ReplugCase>> {};

// Replugged at the same or another path, or plugged in after a search that
// found nothing: found, shown, driven. A silent device beside it, present
// from the start, hears the identification in the search alone, if the
// search reaches it, and never afterwards.
TEST_P(Replugged, IsFoundShownAndDriven) {
  const auto &[program, c] = GetParam();
  const char *const silent_at = "/dev/ttyUSB1";
  Radio silent(kRadiosim, {"--hold"});
  ASSERT_TRUE(silent.ok());
  ASSERT_TRUE(dev.plug(silent_at, silent.slave()));
  std::unique_ptr<Radio> radio;
  if (c.first) {
    radio = answering();
    ASSERT_TRUE(radio->ok() && dev.plug(c.first, radio->slave()));
  }
  Session s(program, dev.entries(kSeven));
  ASSERT_TRUE(s.start());
  const std::string trace = search_trace(program, c.first, c.first ? nullptr : silent_at);
  ASSERT_TRUE(s.when_out(trace)) << s.proc().out();
  std::string err;
  if (c.first) {
    ASSERT_TRUE(shows_device(s, c.first));
    ASSERT_NO_FATAL_FAILURE(unplug(*radio, c.first));
    err = lost_line(program, c.first);
    EXPECT_TRUE(s.proc().wait_err(err, kWaitMs)) << s.proc().err();
  }
  EXPECT_TRUE(shows_device(s, "no Device"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnplugMs));

  radio = answering();
  ASSERT_TRUE(radio->ok());
  const auto plugged = E2eClock::now();
  ASSERT_TRUE(dev.plug(c.again, radio->slave()));
  err += found_line(program, c.again);
  const long ms = said_within(s, err, plugged);
  std::cout << program.name << " " << c.name << ": shown " << ms << " ms after the plug\n";
  EXPECT_TRUE(shows_device(s, c.again));
  s.click(kVolUpX, kVolUpY);
  const std::string heard = std::string(kIdentification) + kVolUp;
  EXPECT_EQ(radio->wait_received(heard), heard) << "the identification alone, then the command";

  s.escape();
  EXPECT_EQ(s.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(s.proc().out(), kOpening + trace + kClosing) << "the trace is the search's alone";
  EXPECT_EQ(s.proc().err(), err);
  EXPECT_EQ(silent.received(), c.first ? "" : kIdentification);
}

const ReplugCase kReplugCases[] = {
    {"SamePath", "/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"OtherPath", "/dev/ttyUSB0", "/dev/ttyACM0"},
    {"PluggedInLate", nullptr, "/dev/ttyACM0"},
};

INSTANTIATE_TEST_SUITE_P(Watch, Replugged,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::ValuesIn(kReplugCases)),
                         [](const auto &info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  std::get<0>(info.param).name;
                         });

// A node whose permissions come a moment after it (udev sets its group
// then) is tried again for a few seconds; one that stays closed to the user
// is named once, with the remedy, and then left alone.
TEST_F(Replug, AnUnreadableNodeIsTriedForAFewSeconds) {
  struct Case {
    const char *name;
    int readable_after_ms; // -1: never
  } cases[] = {{"readable after 1.5 s", 1500}, {"never readable", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uid_t user = geteuid() == 0 ? 65534 : geteuid(); // root opens anything: nobody
    auto radio = answering();
    ASSERT_TRUE(radio->ok());
    const std::string node = radio->slave();
    ASSERT_EQ(chown(node.c_str(), user, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    ProgramCopy copy(kQuelta.path, user, geteuid() == 0 ? 65534 : getegid());
    ASSERT_EQ(copy.error(), "");
    TempDir cwd;
    ASSERT_EQ(chown(cwd.path().c_str(), user, static_cast<gid_t>(-1)), 0);
    Proc::Options o = in_private_dev_at({copy.path()}, dev.entries(kSeven), cwd.path());
    o.before_exec = [enter = o.before_exec, user] {
      std::string why = enter();
      if (why.empty() && geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
        why = "cannot become nobody";
      return why;
    };
    Proc panel(o);
    ASSERT_TRUE(panel.started()) << panel.error();
    ASSERT_TRUE(panel.wait_out("No RADIO -1\n", kSearchMs)) << panel.out();

    ASSERT_TRUE(dev.plug("/dev/ttyACM1", node));
    const std::string name = std::filesystem::path(copy.path()).filename();
    if (c.readable_after_ms >= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.readable_after_ms));
      ASSERT_EQ(chmod(node.c_str(), 0600), 0);
      EXPECT_TRUE(panel.wait_err(name + ": found the radio at /dev/ttyACM1\n", kFindMs));
      EXPECT_EQ(panel.err(), name + ": found the radio at /dev/ttyACM1\n");
      EXPECT_EQ(radio->wait_received(kIdentification), kIdentification);
    } else {
      struct stat st;
      ASSERT_EQ(stat(node.c_str(), &st), 0);
      const struct group *g = getgrgid(st.st_gid);
      const std::string group = g ? g->gr_name : std::to_string(st.st_gid);
      const std::string given = st.st_gid ? group : "dialout";
      const std::string said =
          name +
          ": cannot open /dev/ttyACM1: Permission denied; only root may open it (mode 000, "
          "group " +
          group + "): a udev rule such as KERNEL==\"ttyACM1\", GROUP=\"" + given +
          "\", MODE=\"0660\" in /etc/udev/rules.d gives it to the group " + given +
          ", which you join with sudo usermod -aG " + given + " \"$USER\", then log in again\n";
      EXPECT_TRUE(panel.wait_err(said, kFindMs)) << panel.err();
      ASSERT_EQ(chmod(node.c_str(), 0600), 0); // too late: left alone
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      EXPECT_EQ(panel.err(), said) << "said more than once, or more";
      EXPECT_EQ(radio->received(), "");
    }
    panel.signal(SIGTERM);
    panel.wait(kWaitMs);
    ASSERT_TRUE(dev.unplug("/dev/ttyACM1"));
  }
}

// A node that goes again while it is probed: nothing said, and when it
// comes back it is new, and probed again.
TEST_F(Replug, ANodeThatVanishesDuringTheProbeIsProbedWhenItComesBack) {
  Session s(kQuelta, dev.entries(kSeven));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("No RADIO -1\n")) << s.proc().out();
  Radio silent(kRadiosim, {});
  ASSERT_TRUE(silent.ok() && dev.plug("/dev/ttyACM0", silent.slave()));
  const auto until = E2eClock::now() + std::chrono::milliseconds(kFindMs);
  while (!holds_device(s.proc().pid(), silent.slave()) && E2eClock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(holds_device(s.proc().pid(), silent.slave())) << "never probed";
  ASSERT_NO_FATAL_FAILURE(unplug(silent, "/dev/ttyACM0"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnplugMs));
  EXPECT_EQ(s.proc().err(), "");

  auto radio = answering();
  ASSERT_TRUE(radio->ok() && dev.plug("/dev/ttyACM0", radio->slave()));
  EXPECT_TRUE(s.proc().wait_err(found_line(kQuelta, "/dev/ttyACM0"), kFindMs)) << s.proc().err();
  EXPECT_TRUE(shows_device(s, "/dev/ttyACM0"));
  s.escape();
  EXPECT_EQ(s.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(s.proc().err(), found_line(kQuelta, "/dev/ttyACM0"));
}

// A probe never holds the loop: mid-probe the window repaints what an
// exposure uncovers, and Escape ends the panel at once.
TEST_F(Replug, MidProbeTheWindowRepaintsAndEscapeEnds) {
  Session s(kQuelta, dev.entries(kSeven));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("No RADIO -1\n")) << s.proc().out();
  Radio silent(kRadiosim, {"--hold"});
  ASSERT_TRUE(silent.ok() && dev.plug("/dev/ttyACM0", silent.slave()));
  const auto until = E2eClock::now() + std::chrono::milliseconds(kFindMs);
  while (!holds_device(s.proc().pid(), silent.slave()) && E2eClock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(holds_device(s.proc().pid(), silent.slave())) << "never probed";

  XClearArea(s.display(), s.window(), 0, 0, 0, 0, True); // the whole window exposed
  XSync(s.display(), False);
  EXPECT_TRUE(shows_device(s, "no Device")) << "not repainted";
  const auto pressed = E2eClock::now();
  s.escape();
  ExitStatus st = s.proc().wait(kWaitMs);
  EXPECT_EQ(st.code, 0);
  EXPECT_LT(ms_between(pressed, E2eClock::now()), 1000) << "Escape waited for the probe";
}

// A device that appears and does not answer is asked once, at the
// profile's times from the open (the identification after the settle, the
// end after the polls), and named; it is asked again only once it went and
// came back.
TEST_F(Replug, ASilentNewDeviceIsAskedOnceWhileItStays) {
  Session s(kQuelta, dev.entries(kSeven));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("No RADIO -1\n")) << s.proc().out();
  Radio silent(kRadiosim, {"--hold"});
  ASSERT_TRUE(silent.ok() && dev.plug("/dev/ttyACM2", silent.slave()));
  const auto until = E2eClock::now() + std::chrono::milliseconds(kFindMs);
  while (!holds_device(s.proc().pid(), silent.slave()) && E2eClock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto opened = E2eClock::now();
  EXPECT_EQ(silent.wait_received(kIdentification), kIdentification);
  EXPECT_GE(ms_between(opened, E2eClock::now()), 1400) << "sent before the settle of 1.5 s";
  const std::string said = me(kQuelta) + ": no answer from /dev/ttyACM2\n";
  EXPECT_TRUE(s.proc().wait_err(said, kFindMs)) << s.proc().err();
  EXPECT_GE(ms_between(opened, E2eClock::now()), 3500) << "the polls cut short";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // two looks more
  EXPECT_EQ(silent.received(), kIdentification);
  EXPECT_EQ(s.proc().err(), said);

  ASSERT_TRUE(dev.unplug("/dev/ttyACM2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnplugMs));
  ASSERT_TRUE(dev.plug("/dev/ttyACM2", silent.slave()));
  const std::string twice = std::string(kIdentification) + kIdentification;
  EXPECT_EQ(silent.wait_received(twice, kFindMs), twice);
  s.escape();
  EXPECT_EQ(s.proc().wait(kWaitMs).code, 0);
}

// A radio plugged in during the search, at a path the search has passed
// (it is probing a silent device further on): found once the loop runs.
TEST_F(Replug, PluggedInAtAPathTheSearchPassedIsFound) {
  Radio silent(kRadiosim, {"--hold"});
  ASSERT_TRUE(silent.ok() && dev.plug("/dev/ttyACM2", silent.slave()));
  Session s(kQuelta, dev.entries(kSeven));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.when_out("->busqueda>/dev/ttyACM2")) << s.proc().out();
  auto radio = answering();
  ASSERT_TRUE(radio->ok() && dev.plug("/dev/ttyUSB0", radio->slave()));
  ASSERT_TRUE(s.when_out("No RADIO -1\n")) << s.proc().out();
  EXPECT_TRUE(s.proc().wait_err(found_line(kQuelta, "/dev/ttyUSB0"), kFindMs)) << s.proc().err();
  EXPECT_EQ(radio->wait_received(kIdentification), kIdentification);
  EXPECT_EQ(silent.received(), kIdentification) << "asked again after the search";
  s.escape();
  EXPECT_EQ(s.proc().wait(kWaitMs).code, 0);
}

// A second panel that waits beside a connected one never takes its radio
// (the lock), says so once, and has it once the first one ends.
TEST_F(Replug, ASecondPanelWaitsForTheFirstOnesRadio) {
  auto radio = answering({"--hold", "--answer-all"});
  ASSERT_TRUE(radio->ok() && dev.plug("/dev/ttyUSB0", radio->slave()));
  Session first(kQuelta, dev.entries(kSeven));
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.when_out(search_trace(kQuelta, "/dev/ttyUSB0", nullptr)));

  TempDir cwd;
  Proc second(in_private_dev_at({kQuelta.path}, dev.entries(kSeven), cwd.path()));
  ASSERT_TRUE(second.started()) << second.error();
  ASSERT_TRUE(second.wait_out("No RADIO -1\n", kSearchMs)) << second.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // three looks
  const std::string in_use =
      me(kQuelta) + ": cannot open /dev/ttyUSB0: in use by another program\n";
  EXPECT_EQ(second.err(), in_use) << "said once";
  EXPECT_EQ(radio->received(), kIdentification) << "the second panel reached the radio";

  // The second one's window lies over the first one's: ended by a signal.
  first.proc().signal(SIGTERM);
  first.proc().wait(kWaitMs);
  EXPECT_TRUE(second.wait_err(in_use + found_line(kQuelta, "/dev/ttyUSB0"), kFindMs))
      << second.err();
  const std::string heard = std::string(kIdentification) + kIdentification;
  EXPECT_EQ(radio->wait_received(heard), heard);
  second.signal(SIGTERM);
  second.wait(kWaitMs);
}

} // namespace
