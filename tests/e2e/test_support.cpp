// The end-to-end helpers themselves: the simulated radio seen from the
// slave side of its line, the program runner, and the private /dev.
#include "devns.h"
#include "line.h"
#include "proc.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kWaitMs = 5000; // for what must happen
constexpr int kQuietMs = 300; // for what must not happen
// The log is compared with this text byte for byte, so the two leading LFs count as much as the
// name.
constexpr const char *kIdent = "\n\nRADIO1=\n";


// radiosim on its own pty, recording into a log in a fresh directory.
struct Radio {
  // Runs radiosim with args after its log option, then blocks until it prints its first line, the
  // path of the slave. If none comes within kWaitMs the path stays empty, which the tests must
  // check themselves, directly or through line.ok().
  explicit Radio(std::vector<std::string> args) {
    Proc::Options o;
    o.argv = {RADIOSIM_BIN, "--log", log()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // write_in and close_in need this pipe: typed lines go through it, and closing it is one way
    // to end radiosim.
    o.stdin_pipe = true;
    proc = std::make_unique<Proc>(o);
    slave = proc->first_line(kWaitMs).value_or("");
  }
  std::string log() const { return dir.file("log"); }
  // Counts the places where `what` stands right before an LF. The start of the line is not
  // checked, so a longer line ending in `what` counts too.
  size_t traced(const std::string &what) {
    const std::string &out = proc->out();
    size_t n = 0;
    for (size_t at = out.find(what + "\n"); at != std::string::npos;
         at = out.find(what + "\n", at + 1))
      n++;
    return n;
  }
  // Waits until radiosim has traced `what` n times.
  bool wait_traced(const std::string &what, size_t n) {
    auto deadline = Clock::now() + milliseconds(kWaitMs);
    while (traced(what) < n && Clock::now() < deadline)
      proc->wait_out("\n", 20);
    // Counted once more after the loop, so a trace that came in during the last pass is not
    // missed.
    return traced(what) >= n;
  }

  // Declared before proc, so destroyed after it: the log's directory outlasts the Proc object that
  // was given its path.
  TempDir dir;
  std::unique_ptr<Proc> proc;
  std::string slave;
};

// Whole milliseconds, rounded down: 99.9 ms gives 99, so a lower bound of 100 is not met early.
long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

TEST(Radiosim, AnswersIdentificationWithChunksAfterTheirDelays) {
  // The delays add up: OK after 100 ms, then CR LF 400 ms later, 500 ms from the identification.
  // The doubled backslashes leave the escapes for radiosim to decode.
  Radio radio({"--reply-after", "100", "OK", "--reply-after", "400", "\\r\\n"});
  ASSERT_FALSE(radio.slave.empty()) << radio.proc->error() << radio.proc->err();
  SlaveLine line(radio.slave);
  ASSERT_TRUE(line.ok());
  // Taken before the send, so a slow machine can only lengthen the measured times; that is why
  // only lower bounds are checked.
  Clock::time_point sent = Clock::now();
  ASSERT_TRUE(line.send(kIdent));
  EXPECT_EQ(line.read_until("OK", kWaitMs), "OK");
  EXPECT_GE(ms_since(sent), 100);
  EXPECT_EQ(line.read_until("\r\n", kWaitMs), "\r\n");
  EXPECT_GE(ms_since(sent), 500);
  EXPECT_EQ(wait_file(radio.log(), kIdent, kWaitMs), kIdent);
}

struct AnswerCase {
  const char *name;
  std::vector<std::string> args;
  std::string answers; // to two identification lines
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
  *os << c.name;
}

class RadiosimAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(RadiosimAnswers, ToTwoIdentificationLines) {
  Radio radio(GetParam().args);
  SlaveLine line(radio.slave);
  ASSERT_TRUE(line.ok()) << radio.slave;
  // The volume line between the two identifications must be logged but draw no answer, even with
  // --answer-all.
  const std::string sent = std::string(kIdent) + "volume+\n" + kIdent;
  ASSERT_TRUE(line.send(sent));
  // The quiet time starts only once both identifications have been traced, so an empty answer
  // means silence and not a radiosim that had yet to read them.
  ASSERT_TRUE(radio.wait_traced("ident", 2)) << radio.proc->out();
  EXPECT_EQ(line.read_for(kQuietMs), GetParam().answers);
  EXPECT_EQ(wait_file(radio.log(), sent, kWaitMs), sent);
}

// Without --answer-all a reply is spent on the first identification; with it, the same reply comes
// twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadiosimAnswers,
    testing::Values(
        AnswerCase{"SilentWithoutReply", {}, ""},
        AnswerCase{"FirstOnly", {"--reply-after", "0", "OK\\r\\n"}, "OK\r\n"},
        AnswerCase{"Every", {"--answer-all", "--reply-after", "0", "OK\\r\\n"}, "OK\r\nOK\r\n"},
        AnswerCase{"NotToOtherLines", {"--answer-all", "--reply-after", "0", "OK\\n"}, "OK\nOK\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Radiosim, SendsTypedLinesWithEscapesDecoded) {
  Radio radio({});
  SlaveLine line(radio.slave);
  ASSERT_TRUE(line.ok()) << radio.slave;
  // Each real LF ends a typed line, while each backslash-n that reaches radiosim becomes an LF on
  // the radio's line. Hex digits work in either case (4f 4B is OK), a doubled backslash gives one,
  // and an unknown escape or an x without digits goes out as typed.
  ASSERT_TRUE(radio.proc->write_in("Canal=12\\r\\n\n"
                                   "Frecuencia=875\\r\\n\n"
                                   "\\x4f\\x4B\\n\n"
                                   "a\\\\b\\q\\x\\n\n"
                                   "\n"));
  EXPECT_EQ(line.read_until("a\\b\\q\\x\n", kWaitMs),
            "Canal=12\r\nFrecuencia=875\r\nOK\na\\b\\q\\x\n");
}

// The panel closes the device after each probe and opens it again: the
// line must stay usable whether radiosim holds the slave or not.
class RadiosimReopen : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RadiosimReopen, LineSurvivesCloseAndReopen) {
  Radio radio(GetParam());
  {
    SlaveLine first(radio.slave);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.send("one\n"));
    // Waits for the bytes to reach the log before the slave is closed, so the close cannot race
    // with their reading.
    ASSERT_EQ(wait_file(radio.log(), "one\n", kWaitMs), "one\n");
  }
  std::this_thread::sleep_for(milliseconds(50)); // closed for a while, as between probes
  SlaveLine second(radio.slave);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.send("two\n"));
  EXPECT_EQ(wait_file(radio.log(), "two\n", kWaitMs), "one\ntwo\n");
  ASSERT_TRUE(radio.proc->write_in("Canal=3\\r\\n\n"));
  EXPECT_EQ(second.read_until("\n", kWaitMs), "Canal=3\r\n");
  // Must stay last: wait kills a program that outlives its timeout, here at once.
  EXPECT_FALSE(radio.proc->wait(0).exited());
}

INSTANTIATE_TEST_SUITE_P(Slave, RadiosimReopen,
                         testing::Values(std::vector<std::string>{"--hold"},
                                         std::vector<std::string>{}),
                         [](const auto &info) { return info.param.empty() ? "Free" : "Held"; });

TEST(Radiosim, HangsUpWhenTold) {
  Radio radio({"--hold", "--hangup-after", "200"});
  SlaveLine line(radio.slave);
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(line.hung_up(kWaitMs));
  EXPECT_EQ(radio.proc->wait(kWaitMs).code, 0);
  // Counted after radiosim has ended, so a second hangup would show.
  EXPECT_EQ(radio.traced("hangup"), 1u);
}

struct EndCase {
  const char *name;
  int signal; // 0: close its standard input
};

void PrintTo(const EndCase &c, std::ostream *os) {
  *os << c.name;
}

class RadiosimEnds : public testing::TestWithParam<EndCase> {};

TEST_P(RadiosimEnds, Cleanly) {
  Radio radio({"--hold"});
  ASSERT_FALSE(radio.slave.empty());
  if (GetParam().signal)
    radio.proc->signal(GetParam().signal);
  else
    radio.proc->close_in();
  ExitStatus s = radio.proc->wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  // A signal of 0 means radiosim caught SIGTERM or SIGINT and exited by itself; the default action
  // would be reported as death by that signal.
  EXPECT_EQ(s.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RadiosimEnds,
                         testing::Values(EndCase{"Term", SIGTERM}, EndCase{"Int", SIGINT},
                                         EndCase{"EndOfInput", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Proc, CapturesStreamsStatusAndEnvironment) {
  Proc::Options o;
  o.argv = {"sh", "-c", "echo out:$QUELTA_X; echo err >&2; echo ${HOME-no home}; exit 3"};
  // A bare name removes the variable. The shell prints "no home" only if HOME is unset, not if it
  // is merely empty.
  o.env = environment({"QUELTA_X=1", "HOME"});
  Proc p(o);
  ASSERT_TRUE(p.started()) << p.error();
  ExitStatus s = p.wait(kWaitMs);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(p.out(), "out:1\nno home\n");
  EXPECT_EQ(p.err(), "err\n");
}

TEST(Proc, KillsWhatOutlivesItsTimeout) {
  Proc::Options o;
  o.argv = {"sleep", "30"};
  Proc p(o);
  ExitStatus s = p.wait(100);
  EXPECT_TRUE(s.timed_out);
  EXPECT_EQ(s.signal, SIGKILL);
  EXPECT_FALSE(s.exited());
}

TEST(Proc, SaysWhyAProgramDidNotStart) {
  Proc::Options o;
  o.argv = {"/nonexistent/quelta"};
  Proc p(o);
  EXPECT_FALSE(p.started());
  EXPECT_NE(p.error().find("/nonexistent/quelta"), std::string::npos) << p.error();
}

TEST(PrivateDev, HoldsOnlyTheBasicDevicesAndTheChosenEntries) {
  if (!private_dev_unavailable().empty()) GTEST_SKIP() << private_dev_unavailable();
  Radio radio({"--hold"});
  ASSERT_FALSE(radio.slave.empty());
  // Each check opens its entry read-write as descriptor 3, for -t to tell a terminal from a plain
  // file. The last command writes through the bound entry, to be found in radiosim's log.
  const char *script = "ls -A /dev;"
                       "[ -t 3 ] 3<>/dev/ttyUSB0 && echo USB0 terminal;"
                       "[ -t 3 ] 3<>/dev/ttyUSB1 && echo USB1 terminal;"
                       "[ -f /dev/ttyACM0 ] && ! [ -t 3 ] 3<>/dev/ttyACM0 && echo ACM0 file;"
                       "[ -c /dev/null ] && [ -d /dev/pts ] && echo basics;"
                       "printf 'hello\\n' >/dev/ttyUSB0";
  Proc::Options o = in_private_dev({"sh", "-c", script}, {dev_bind("/dev/ttyUSB0", radio.slave),
                                                          dev_symlink("/dev/ttyUSB1", radio.slave),
                                                          dev_file("/dev/ttyACM0")});
  // Fixes the order in which ls sorts the names, as the output is compared whole.
  o.env = environment({"LC_ALL=C"});
  Proc p(o);
  ASSERT_TRUE(p.started()) << p.error();
  EXPECT_EQ(p.wait(kWaitMs).code, 0) << p.err();
  // The full listing, so one extra entry from the machine's own /dev fails the test.
  EXPECT_EQ(p.out(), "full\nnull\nptmx\npts\nrandom\nshm\ntty\nttyACM0\nttyUSB0\nttyUSB1\n"
                     "urandom\nzero\n"
                     "USB0 terminal\nUSB1 terminal\nACM0 file\nbasics\n");
  EXPECT_EQ(wait_file(radio.log(), "hello\n", kWaitMs), "hello\n");
  // Needs a machine that has no /dev/ttyUSB0 of its own.
  EXPECT_NE(access("/dev/ttyUSB0", F_OK), 0) << "the test's own /dev changed";
}

TEST(PrivateDev, RefusesPathsOutsideDev) {
  // Another directory, no name at all, a climb out through "..", an empty component, and a prefix
  // without its slash.
  for (const char *path : {"/tmp/ttyUSB0", "/dev/", "/dev/../etc/x", "/dev/a//b", "/devx"}) {
    // A refused path shows up only here, as a Proc that did not start and whose error gives the
    // reason.
    Proc p(in_private_dev({"true"}, {dev_file(path)}));
    EXPECT_FALSE(p.started()) << path;
    EXPECT_NE(p.error().find("not a plain path under /dev"), std::string::npos) << p.error();
  }
}

} // namespace
