// The device search of both programs, seen from outside: the trace lines
// they print, the bytes each device receives and when, for radios that
// answer in every way that counts, devices that stay silent, and devices
// that are not terminals.
#include "e2e.h"
#include "pty.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

constexpr const char *kAnswer[] = {"--reply-after", "0", "OK\\r\\n"};

const Program kPrograms[] = {kQuelta, kClassic};

// Test names: the case's, then the program's.
template <typename Case>
std::string case_then_program(const testing::TestParamInfo<std::tuple<Program, Case>> &info) {
  return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

enum class Kind {
  Radio,      // radiosim answering "OK" CR LF at once
  Silent,     // radiosim that never answers
  Unfinished, // radiosim answering a line that never ends: "OK" must not join it
  File,       // a regular file: opens, but is not a terminal
};

struct Device {
  const char *path;
  Kind kind;
  bool probed; // whether the search gets to it
};

// The devices of a case, made real, and the private /dev that holds them.
struct Devices {
  std::vector<std::unique_ptr<Radio>> radios; // one per device; null for a file
  std::vector<DevEntry> entries;
};

testing::AssertionResult make(const std::vector<Device> &devices, Devices &out) {
  for (const Device &d : devices) {
    if (d.kind == Kind::File) {
      out.radios.emplace_back();
      out.entries.push_back(dev_file(d.path));
      continue;
    }
    std::vector<std::string> args;
    if (d.kind == Kind::Radio) args.assign(std::begin(kAnswer), std::end(kAnswer));
    if (d.kind == Kind::Unfinished) args = {"--reply-after", "0", "Canal"};
    out.radios.push_back(std::make_unique<Radio>(kRadiosim, args));
    if (!out.radios.back()->ok()) return testing::AssertionFailure() << "radiosim did not start";
    out.entries.push_back(dev_bind(d.path, out.radios.back()->slave()));
  }
  return testing::AssertionSuccess();
}

// Waits for the search to have printed `trace`, then ends the program with
// Escape and checks all it printed: the trace, and `err` on standard error.
void expect_search_then_end(Session &panel, const std::string &trace, const std::string &err = "") {
  EXPECT_TRUE(panel.when_out(trace)) << panel.proc().out();
  panel.escape();
  ExitStatus s = panel.proc().wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(panel.proc().out(), kOpening + trace + kClosing);
  EXPECT_EQ(panel.proc().err(), err);
}

struct TraceCase {
  const char *name;
  std::vector<Device> devices;
  const char *standard; // what the search prints, up to the reopening or "No RADIO"
  const char *classic;
};

void PrintTo(const TraceCase &c, std::ostream *os) {
  *os << c.name;
}

const TraceCase kTraceCases[] = {
    {"NoDevice",
     {},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nTest Port /dev/ttyUSB1\nTest Port /dev/ttyACM0\n"
     "Test Port /dev/ttyACM1\nTest Port /dev/ttyACM2\nTest Port /dev/ttyS0\n"
     "Test Port /dev/ttyS1\n"
     "Radio no found \nNo RADIO -1\n",
     "Search serial\nRadio no found \nNo RADIO -1\n"},
    {"RadioOnACM0",
     {{"/dev/ttyACM0", Kind::Radio, true}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nTest Port /dev/ttyUSB1\nTest Port /dev/ttyACM0\n"
     "YES-- /dev/ttyACM0 \n"
     "->busqueda>/dev/ttyACM0   RADIO1=\n"
     "RADIO1= found at /dev/ttyACM0\n"
     "YES-- /dev/ttyACM0 \n",
     "Search serial\nYES-- /dev/ttyACM0 \nRadio found at /dev/ttyACM0\nYES-- /dev/ttyACM0 \n"},
    {"SilentBeforeRadio",
     {{"/dev/ttyUSB0", Kind::Silent, true}, {"/dev/ttyUSB1", Kind::Radio, true}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n->busqueda>/dev/ttyUSB0   RADIO1=\n"
     "Test Port /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n->busqueda>/dev/ttyUSB1   RADIO1=\n"
     "RADIO1= found at /dev/ttyUSB1\n"
     "YES-- /dev/ttyUSB1 \n",
     "Search serial\nYES-- /dev/ttyUSB0 \nYES-- /dev/ttyUSB1 \n"
     "Radio found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"},
    {"UnfinishedLineBeforeRadio",
     {{"/dev/ttyUSB0", Kind::Unfinished, true}, {"/dev/ttyUSB1", Kind::Radio, true}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n->busqueda>/dev/ttyUSB0   RADIO1=\n"
     "Test Port /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n->busqueda>/dev/ttyUSB1   RADIO1=\n"
     "RADIO1= found at /dev/ttyUSB1\n"
     "YES-- /dev/ttyUSB1 \n",
     "Search serial\nYES-- /dev/ttyUSB0 \nYES-- /dev/ttyUSB1 \n"
     "Radio found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"},
    {"FileBeforeRadio",
     {{"/dev/ttyUSB0", Kind::File, true}, {"/dev/ttyUSB1", Kind::Radio, true}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nError RS 1\n"
     "Test Port /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n->busqueda>/dev/ttyUSB1   RADIO1=\n"
     "RADIO1= found at /dev/ttyUSB1\n"
     "YES-- /dev/ttyUSB1 \n",
     "Search serial\nError RS 1\nYES-- /dev/ttyUSB1 \n"
     "Radio found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"},
    {"FirstAnswerEndsTheSearch",
     {{"/dev/ttyUSB0", Kind::Radio, true}, {"/dev/ttyS1", Kind::Radio, false}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n->busqueda>/dev/ttyUSB0   RADIO1=\n"
     "RADIO1= found at /dev/ttyUSB0\n"
     "YES-- /dev/ttyUSB0 \n",
     "Search serial\nYES-- /dev/ttyUSB0 \nRadio found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n"},
    {"OnlyASilentDevice",
     {{"/dev/ttyS1", Kind::Silent, true}},
     "Search serial\n"
     "Test Port /dev/ttyUSB0\nTest Port /dev/ttyUSB1\nTest Port /dev/ttyACM0\n"
     "Test Port /dev/ttyACM1\nTest Port /dev/ttyACM2\nTest Port /dev/ttyS0\n"
     "Test Port /dev/ttyS1\nYES-- /dev/ttyS1 \n->busqueda>/dev/ttyS1   RADIO1=\n"
     "Radio no found \nNo RADIO -1\n",
     "Search serial\nYES-- /dev/ttyS1 \nRadio no found \nNo RADIO -1\n"},
};

class Search : public testing::TestWithParam<std::tuple<Program, TraceCase>> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(Search, PrintsItsTraceAndProbesEachDeviceOnce) {
  const auto &[program, c] = GetParam();
  Devices devices;
  ASSERT_TRUE(make(c.devices, devices));
  Session panel(program, devices.entries);
  ASSERT_TRUE(panel.start());
  expect_search_then_end(panel, program.standard ? c.standard : c.classic);
  for (size_t i = 0; i < c.devices.size(); i++) {
    if (!devices.radios[i]) continue;
    std::string expected = c.devices[i].probed ? kIdentification : "";
    EXPECT_EQ(devices.radios[i]->wait_received(expected), expected) << c.devices[i].path;
  }
}

INSTANTIATE_TEST_SUITE_P(Discovery, Search,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::ValuesIn(kTraceCases)),
                         case_then_program<TraceCase>);

// How a radio on /dev/ttyUSB0 may answer, and whether that finds it.
struct AnswerCase {
  const char *name;
  std::vector<std::string> reply; // radiosim's --reply-after chunks
  bool found;
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
  *os << c.name;
}

std::vector<std::string> chunks(std::initializer_list<std::pair<const char *, std::string>> c) {
  std::vector<std::string> args;
  for (const auto &[ms, bytes] : c)
    args.insert(args.end(), {"--reply-after", ms, bytes});
  return args;
}

const AnswerCase kAnswerCases[] = {
    {"OkCrLf", chunks({{"0", "OK\\r\\n"}}), true},
    {"OkBareLf", chunks({{"0", "OK\\n"}}), true},
    {"OkayCrLf", chunks({{"0", "OKAY\\r\\n"}}), true},
    {"OtherLinesFirst", chunks({{"0", "Canal=3\\r\\n\\r\\nNO\\r\\n"}, {"300", "OK\\r\\n"}}), true},
    // Each part lands in a later poll than the one before it.
    {"SplitAcrossPolls", chunks({{"0", "O"}, {"300", "K"}, {"300", "\\r\\n"}}), true},
    {"AfterAnOverlongLine", chunks({{"0", std::string(300, 'x') + "\\r\\nOK\\r\\n"}}), true},
    {"OverlongOkLine", chunks({{"0", "OK" + std::string(300, 'x') + "\\r\\n"}}), true},
    {"TooLate", chunks({{"2500", "OK\\r\\n"}}), false},
    {"NoLineEnd", chunks({{"0", "OK"}}), false},
    {"LowerCase", chunks({{"0", "ok\\r\\n"}}), false},
    {"OkNotAtTheStart", chunks({{"0", " OK\\r\\n"}}), false},
    {"OAndKOnTwoLines", chunks({{"0", "O\\r\\nK\\r\\n"}}), false},
};

std::string answered_trace(const Program &p, bool found) {
  if (!p.standard)
    return found ? "Search serial\nYES-- /dev/ttyUSB0 \nRadio found at /dev/ttyUSB0\n"
                   "YES-- /dev/ttyUSB0 \n"
                 : "Search serial\nYES-- /dev/ttyUSB0 \nRadio no found \nNo RADIO -1\n";
  std::string probed = "Search serial\nTest Port /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n"
                       "->busqueda>/dev/ttyUSB0   RADIO1=\n";
  if (found) return probed + "RADIO1= found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n";
  return probed + "Test Port /dev/ttyUSB1\nTest Port /dev/ttyACM0\nTest Port /dev/ttyACM1\n"
                  "Test Port /dev/ttyACM2\nTest Port /dev/ttyS0\nTest Port /dev/ttyS1\n"
                  "Radio no found \nNo RADIO -1\n";
}

class Answer : public testing::TestWithParam<std::tuple<Program, AnswerCase>> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(Answer, FindsTheRadioOrNot) {
  const auto &[program, c] = GetParam();
  Radio radio(kRadiosim, c.reply);
  ASSERT_TRUE(radio.ok());
  Session panel(program, {dev_bind("/dev/ttyUSB0", radio.slave())});
  ASSERT_TRUE(panel.start());
  expect_search_then_end(panel, answered_trace(program, c.found));
  EXPECT_EQ(radio.wait_received(kIdentification), kIdentification);
}

INSTANTIATE_TEST_SUITE_P(Discovery, Answer,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::ValuesIn(kAnswerCases)),
                         case_then_program<AnswerCase>);

class ByProgram : public testing::TestWithParam<Program> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

// The search is over as soon as no path opens: no delay to sit through.
TEST_P(ByProgram, WithoutDevicesTheSearchEndsAtOnce) {
  Session panel(GetParam(), {});
  ASSERT_TRUE(panel.start());
  auto begun = panel.when_out("Search serial\n");
  auto ended = panel.when_out("No RADIO -1\n");
  ASSERT_TRUE(begun && ended) << panel.proc().out();
  EXPECT_LT(ms_between(*begun, *ended), 3000); // one silent device alone costs 3.2 s
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
}

// The profile's delays, on a silent line the test reads itself.
struct Timing {
  long settle_ms;    // from the open to the first byte
  long pause_ms;     // between "\n\n" and the identification line
  long listening_ms; // from the identification line to the close
};

// Whether a slave of the line is open: once one has been opened and closed,
// the master shows a hang-up for as long as none is.
bool slave_open(const Pty &line) {
  pollfd p{line.master(), 0, 0};
  poll(&p, 1, 0);
  return !(p.revents & POLLHUP);
}

// When the line's slave comes to be open (or closed), to the millisecond.
std::optional<E2eClock::time_point> when_slave(const Pty &line, bool open, int timeout_ms) {
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  while (slave_open(line) != open) {
    if (E2eClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return E2eClock::now();
}

// Lower bounds with a little slack for the test's own reading; upper
// bounds only far off, against a search that hangs.
TEST_P(ByProgram, DelaysSettleThenPauseThenListen) {
  const Program &program = GetParam();
  const Timing least = program.standard ? Timing{1450, 0, 2050} : Timing{950, 90, 2050};
  Pty line;
  ASSERT_TRUE(line.ok() && line.raw());
  close(open(line.slave_path().c_str(), O_RDWR | O_NOCTTY)); // now the hang-up shows
  ASSERT_FALSE(slave_open(line));
  Radio radio(kRadiosim, {std::begin(kAnswer), std::end(kAnswer)});
  ASSERT_TRUE(radio.ok());
  Session panel(program, {dev_bind("/dev/ttyUSB0", line.slave_path()),
                          dev_bind("/dev/ttyUSB1", radio.slave())});
  ASSERT_TRUE(panel.launch());

  auto opened = when_slave(line, true, kWaitMs);
  ASSERT_TRUE(opened) << panel.proc().out();
  std::string got = line.read_until("\n\n", 4000);
  auto first = E2eClock::now();
  if (got.find("RADIO1=\n") == std::string::npos) got += line.read_until("RADIO1=\n", 2000);
  auto request = E2eClock::now();
  auto closed = when_slave(line, false, kWaitMs);
  ASSERT_TRUE(closed) << panel.proc().out();
  EXPECT_EQ(got + line.read(50, 200), kIdentification);

  Timing t{ms_between(*opened, first), ms_between(first, request), ms_between(request, *closed)};
  RecordProperty("settle_ms", static_cast<int>(t.settle_ms));
  RecordProperty("pause_ms", static_cast<int>(t.pause_ms));
  RecordProperty("listening_ms", static_cast<int>(t.listening_ms));
  EXPECT_GE(t.settle_ms, least.settle_ms);
  EXPECT_LT(t.settle_ms, 3000);
  EXPECT_GE(t.pause_ms, least.pause_ms);
  EXPECT_LT(t.pause_ms, 1000);
  EXPECT_GE(t.listening_ms, least.listening_ms);
  EXPECT_LT(t.listening_ms, 5000);

  EXPECT_TRUE(panel.when_out("found at /dev/ttyUSB1\nYES-- /dev/ttyUSB1 \n"));
  ASSERT_TRUE(panel.attach());
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
}

// The two moments the documents give a radio's author: the "->busqueda>"
// line comes at the open, before the settle, not with the identification;
// an OK sent at once is taken, and the line reopened, only at the first
// read, 200 ms (classic: 300 ms) after the identification. Lower bounds
// with slack for the test's own reading, the upper one far off.
TEST_P(ByProgram, TracesAtTheOpenAndReopensAtTheFirstRead) {
  const Program &program = GetParam();
  const long first_read_ms = program.standard ? 200 : 300;
  constexpr long kSlackMs = 50;
  Pty line;
  ASSERT_TRUE(line.ok() && line.raw());
  Session panel(program, {dev_bind("/dev/ttyUSB0", line.slave_path())});
  ASSERT_TRUE(panel.launch());

  std::optional<E2eClock::time_point> traced;
  if (program.standard) traced = panel.when_out("->busqueda>/dev/ttyUSB0   RADIO1=\n");
  std::string got = line.read_until("\n\n", 4000);
  auto identification = E2eClock::now();
  if (got.find("RADIO1=\n") == std::string::npos) got += line.read_until("RADIO1=\n", 2000);
  ASSERT_EQ(got, kIdentification) << panel.proc().out();
  ASSERT_TRUE(line.write("OK\r\n"));
  auto answered = E2eClock::now();
  auto found = panel.when_out("found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n");
  ASSERT_TRUE(found) << panel.proc().out();

  if (program.standard) {
    ASSERT_TRUE(traced) << panel.proc().out();
    EXPECT_GE(ms_between(*traced, identification), 1500 - kSlackMs);
  }
  RecordProperty("reopen_ms", static_cast<int>(ms_between(answered, *found)));
  EXPECT_GE(ms_between(answered, *found), first_read_ms - kSlackMs);
  EXPECT_LT(ms_between(answered, *found), 2000);
  ASSERT_TRUE(panel.attach());
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
}

INSTANTIATE_TEST_SUITE_P(Discovery, ByProgram, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

// Devices the program, run as an unprivileged user, may not open. Their
// trace is that of devices that are not there; standard error names the
// first of each group and how to join it, once, and a device no group
// opens with a udev rule for it.

constexpr uid_t kNobody = 65534; // nobody, and nogroup for the group

struct ForbiddenDevice {
  const char *path;
  const char *group; // the device's group; "" for root's
  mode_t mode;       // of the device node
};

struct ForbiddenCase {
  const char *name;
  std::vector<ForbiddenDevice> forbidden;
  const char *radio;            // where a radio the program may open answers, or null
  std::vector<std::string> err; // the lines on standard error, after the program's name
};

void PrintTo(const ForbiddenCase &c, std::ostream *os) {
  *os << c.name;
}

std::string remedy(const std::string &path, const std::string &group) {
  return "cannot open " + path + ": Permission denied; to use it, join its group " + group +
         " with sudo usermod -aG " + group + " \"$USER\", then log in again\n";
}

std::string udev_rule(const std::string &path, const std::string &name, const std::string &mode,
                      const std::string &group, const std::string &given) {
  return "cannot open " + path + ": Permission denied; only root may open it (mode " + mode +
         ", group " + group + "): a udev rule such as KERNEL==\"" + name + "\", GROUP=\"" + given +
         "\", MODE=\"0660\" in /etc/udev/rules.d gives it to the group " + given +
         ", which you join with sudo usermod -aG " + given + " \"$USER\", then log in again\n";
}

const ForbiddenCase kForbiddenCases[] = {
    {"InDialout",
     {{"/dev/ttyUSB0", "dialout", 0660}},
     nullptr,
     {remedy("/dev/ttyUSB0", "dialout")}},
    // Once for the group: the same remedy opens both.
    {"TwoInDialout",
     {{"/dev/ttyUSB0", "dialout", 0660}, {"/dev/ttyACM1", "dialout", 0660}},
     nullptr,
     {remedy("/dev/ttyUSB0", "dialout")}},
    {"TwoGroups",
     {{"/dev/ttyACM0", "dialout", 0660}, {"/dev/ttyS0", "tty", 0660}},
     nullptr,
     {remedy("/dev/ttyACM0", "dialout"), remedy("/dev/ttyS0", "tty")}},
    {"BeforeTheRadio",
     {{"/dev/ttyUSB0", "dialout", 0660}},
     "/dev/ttyUSB1",
     {remedy("/dev/ttyUSB0", "dialout")}},
    // Joining a group that may not read and write it, or root's, would not
    // help: a rule for the device gives it to a group to join.
    {"OwnerOnly",
     {{"/dev/ttyUSB0", "dialout", 0600}},
     nullptr,
     {udev_rule("/dev/ttyUSB0", "ttyUSB0", "600", "dialout", "dialout")}},
    {"RootsGroup",
     {{"/dev/ttyUSB0", "", 0660}},
     nullptr,
     {udev_rule("/dev/ttyUSB0", "ttyUSB0", "660", "root", "dialout")}},
    // Root's alone: each such device is named, for each needs its rule.
    {"RootsAlone",
     {{"/dev/ttyACM0", "", 0600}, {"/dev/ttyS1", "", 0600}},
     nullptr,
     {udev_rule("/dev/ttyACM0", "ttyACM0", "600", "root", "dialout"),
      udev_rule("/dev/ttyS1", "ttyS1", "600", "root", "dialout")}},
    {"NoDevice", {}, nullptr, {}},
};

// What the program's search prints when only `radio` (or nothing) opens.
std::string search_trace(const Program &p, const char *radio) {
  std::string trace = "Search serial\n";
  for (const char *path : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
                           "/dev/ttyACM2", "/dev/ttyS0", "/dev/ttyS1"}) {
    if (p.standard) trace += std::string("Test Port ") + path + "\n";
    if (!radio || std::string(radio) != path) continue;
    trace += std::string("YES-- ") + path + " \n";
    if (!p.standard) return trace + "Radio found at " + path + "\nYES-- " + path + " \n";
    return trace + "->busqueda>" + path + "   RADIO1=\nRADIO1= found at " + path + "\nYES-- " +
           path + " \n";
  }
  return trace + "Radio no found \nNo RADIO -1\n";
}

// Before exec: the private /dev, an empty working directory, then nobody's
// rights alone.
Proc::Options as_nobody(const std::string &program, std::vector<DevEntry> devices,
                        const std::string &dir) {
  Proc::Options o = in_private_dev_at({program}, std::move(devices), dir);
  o.before_exec = [enter = o.before_exec] {
    std::string why = enter();
    if (why.empty() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      why = "cannot become nobody";
    return why;
  };
  return o;
}

// The ids of a group by name; root's for "".
std::optional<gid_t> group_id(const char *name) {
  if (!*name) return 0;
  const struct group *g = getgrnam(name);
  return g ? std::optional<gid_t>(g->gr_gid) : std::nullopt;
}

class Forbidden : public testing::TestWithParam<std::tuple<Program, ForbiddenCase>> {
protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as nobody";
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_P(Forbidden, SaysHowToGetAccessAndKeepsItsTrace) {
  const auto &[program, c] = GetParam();
  std::vector<std::unique_ptr<Radio>> refused;
  std::vector<DevEntry> devices;
  for (const ForbiddenDevice &d : c.forbidden) {
    std::optional<gid_t> group = group_id(d.group);
    if (!group) GTEST_SKIP() << "no group " << d.group << " on this machine";
    // A radio that would answer: the program must not reach it.
    refused.push_back(std::make_unique<Radio>(
        kRadiosim, std::vector<std::string>(std::begin(kAnswer), std::end(kAnswer))));
    ASSERT_TRUE(refused.back()->ok());
    const std::string node = refused.back()->slave();
    ASSERT_EQ(chown(node.c_str(), 0, *group), 0);
    ASSERT_EQ(chmod(node.c_str(), d.mode), 0);
    devices.push_back(dev_bind(d.path, node));
  }
  std::unique_ptr<Radio> radio;
  if (c.radio) {
    radio = std::make_unique<Radio>(
        kRadiosim, std::vector<std::string>(std::begin(kAnswer), std::end(kAnswer)));
    ASSERT_TRUE(radio->ok());
    const std::string node = radio->slave();
    ASSERT_EQ(chown(node.c_str(), kNobody, kNobody), 0); // the user's own device
    devices.push_back(dev_bind(c.radio, node));
  }
  ProgramCopy copy(program.path, kNobody, kNobody);
  ASSERT_EQ(copy.error(), "");
  TempDir cwd;
  ASSERT_EQ(chown(cwd.path().c_str(), kNobody, kNobody), 0);
  Proc proc(as_nobody(copy.path(), devices, cwd.path()));
  ASSERT_TRUE(proc.started()) << proc.error();

  const std::string trace = search_trace(program, c.radio);
  EXPECT_TRUE(proc.wait_out(trace, kSearchMs)) << proc.out();
  const std::string name = std::filesystem::path(program.path).filename();
  std::string err;
  for (const std::string &line : c.err)
    err += name + ": " + line;
  EXPECT_EQ(proc.err(), err);
  for (const auto &r : refused)
    EXPECT_EQ(r->received(), "");
  if (radio) {
    EXPECT_EQ(radio->wait_received(kIdentification), kIdentification);
  }
  proc.signal(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Discovery, Forbidden,
                         testing::Combine(testing::ValuesIn(kPrograms),
                                          testing::ValuesIn(kForbiddenCases)),
                         case_then_program<ForbiddenCase>);

// ---- One program per port ----------------------------------------------------
// A device another program holds (its lock, as terminal programs and the
// panel take it) is passed over like a device that does not open, and
// named on standard error; the device is not touched.

std::string in_use(const Program &p, const char *path) {
  return std::filesystem::path(p.path).filename().string() + ": cannot open " + path +
         ": in use by another program\n";
}

// picocom at 9600 baud on `device`, on a terminal of the test's.
class Picocom {
public:
  explicit Picocom(const std::string &device) {
    if (!terminal_.ok() || !terminal_.raw()) return;
    Proc::Options o;
    o.argv = {PICOCOM_BIN, "-b", "9600", device};
    proc_ = std::make_unique<Proc>(on_terminal(o, terminal_.slave_path()));
  }
  Proc *proc() { return proc_ ? proc_.get() : nullptr; }
  // Whether it holds the device and waits for the user's keys.
  bool ready() {
    return proc_ && terminal_.read_until("Terminal ready", kWaitMs).find("Terminal ready") !=
                        std::string::npos;
  }
  ExitStatus quit() {
    terminal_.write("\x01\x18"); // Ctrl-A Ctrl-X
    return proc_->wait(kWaitMs);
  }

private:
  Pty terminal_;
  std::unique_ptr<Proc> proc_;
};

class Held : public testing::TestWithParam<Program> {
protected:
  void SetUp() override {
    if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  void need_picocom() {
    if (std::string(PICOCOM_BIN).empty())
      GTEST_SKIP() << "picocom is not installed (setup.sh installs it)";
  }
};

// Two panels on the same devices: the second passes over the radio the
// first holds and finds the next one, which the first never touched.
TEST_P(Held, ASecondPanelPassesOverTheFirstOnesRadio) {
  const Program &program = GetParam();
  Radio radio(kRadiosim, {"--hold", "--answer-all", "--reply-after", "0", "OK\\r\\n"});
  Radio next(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(radio.ok() && next.ok());
  const std::vector<DevEntry> devices{dev_bind("/dev/ttyUSB0", radio.slave()),
                                      dev_bind("/dev/ttyUSB1", next.slave())};
  Session first(program, devices);
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(first.when_out(search_trace(program, "/dev/ttyUSB0"))) << first.proc().out();

  TempDir cwd;
  Proc second(in_private_dev_at({program.path}, devices, cwd.path()));
  ASSERT_TRUE(second.started()) << second.error();
  EXPECT_TRUE(second.wait_out(search_trace(program, "/dev/ttyUSB1"), kSearchMs)) << second.out();
  EXPECT_EQ(second.err(), in_use(program, "/dev/ttyUSB0"));
  EXPECT_EQ(radio.received(), kIdentification) << "the second panel reached the first one's radio";
  EXPECT_EQ(next.wait_received(kIdentification), kIdentification);
  second.signal(SIGTERM); // its window lies over the first one's
  second.wait(kWaitMs);

  // The first still has its radio to itself.
  first.click(328, 84); // vol>
  const std::string sent = std::string(kIdentification) + "volume+\n";
  EXPECT_EQ(radio.wait_received(sent), sent);
  first.escape();
  EXPECT_EQ(first.proc().wait(kWaitMs).code, 0);
  EXPECT_EQ(first.proc().err(), "");
}

TEST_P(Held, APortPicocomHoldsIsPassedOverUntouched) {
  ASSERT_NO_FATAL_FAILURE(need_picocom());
  if (IsSkipped()) return;
  const Program &program = GetParam();
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(radio.ok());
  Picocom picocom(radio.slave());
  ASSERT_TRUE(picocom.ready()) << (picocom.proc() ? picocom.proc()->err() : "");

  Session panel(program, {dev_bind("/dev/ttyUSB0", radio.slave())});
  ASSERT_TRUE(panel.start());
  expect_search_then_end(panel, search_trace(program, nullptr), in_use(program, "/dev/ttyUSB0"));
  EXPECT_EQ(radio.received(), "") << "the panel wrote to picocom's line";
  EXPECT_EQ(picocom.quit().code, 0) << picocom.proc()->err();
}

INSTANTIATE_TEST_SUITE_P(Discovery, Held, testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

// And the other way round: while the panel runs, picocom cannot take its port.
TEST(HeldByThePanel, PicocomCannotOpenItsPort) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::string(PICOCOM_BIN).empty())
    GTEST_SKIP() << "picocom is not installed (setup.sh installs it)";
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(radio.ok());
  Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", radio.slave())});
  ASSERT_TRUE(panel.start());
  ASSERT_TRUE(panel.when_out(search_trace(kQuelta, "/dev/ttyUSB0"))) << panel.proc().out();

  Picocom picocom(radio.slave());
  ASSERT_TRUE(picocom.proc());
  ExitStatus s = picocom.proc()->wait(kWaitMs);
  EXPECT_FALSE(s.timed_out) << "picocom opened the port the panel holds";
  EXPECT_NE(s.code, 0);
  EXPECT_NE(picocom.proc()->err().find("lock"), std::string::npos) << picocom.proc()->err();

  panel.click(328, 84); // vol>: the line is still the panel's
  const std::string sent = std::string(kIdentification) + "volume+\n";
  EXPECT_EQ(radio.wait_received(sent), sent);
  panel.escape();
  EXPECT_EQ(panel.proc().wait(kWaitMs).code, 0);
}

} // namespace
