// The simulated radio's FM receiver, seen from the slave end of its line as
// the panel sees it: the reports each command brings, byte for byte.
#include "line.h"
#include "proc.h"
#include "protocol_cases.h"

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
using namespace std::string_literals;

constexpr int kWaitMs = 5000;     // for what must come
constexpr int kQuietMs = 300;     // for what must not come
constexpr int kAnnounceMs = 1000; // the radio reports its tuning this long after the OK
constexpr int kPeerGoneMs = 2000; // and ends this long after its panel went

std::string tuning(int channel, int frequency) {
  return "Canal=" + std::to_string(channel) + "\r\nFrecuencia=" + std::to_string(frequency) +
         "\r\n";
}

class FmRadio : public testing::Test {
protected:
  void SetUp() override {
    Proc::Options o;
    o.argv = {RADIOSIM_BIN, "--fm", "--log", dir.file("log")};
    radio = std::make_unique<Proc>(o); // standard input at its end from the start
    ASSERT_TRUE(radio->started()) << radio->error();
    slave = radio->first_line(kWaitMs).value_or("");
    ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << "first line: " << slave;
  }

  // The panel's identification, and the tuning report a second after it.
  void identify(SlaveLine &line) {
    ASSERT_TRUE(line.send("\n\nRADIO1=\n"));
    EXPECT_EQ(line.read_bytes(4), "OK\r\n");
  }

  TempDir dir;
  std::unique_ptr<Proc> radio;
  std::string slave;
};

// The protocol's table of cases, as the firmware on the board runs it too.
TEST_F(FmRadio, CommandsBringTheirReports) {
  SlaveLine line(slave);
  ASSERT_TRUE(line.ok());
  ASSERT_NO_FATAL_FAILURE(identify(line));
  EXPECT_EQ(line.read_bytes(tuning(165, 1035).size()), tuning(165, 1035)) << "its start";
  protocol_cases::run(line, kWaitMs + kAnnounceMs);
}

// The panel closes the line after the OK and opens it again at once, and a
// modem manager may open and close it before the panel ever comes: neither
// ends the radio. Once the panel it answered has gone, it ends.
TEST_F(FmRadio, OutlivesTheSearchAndEndsWithThePanel) {
  SlaveLine(slave).close_line(); // someone else's probe, long before the panel
  std::this_thread::sleep_for(milliseconds(kPeerGoneMs + 500));
  {
    SlaveLine probe(slave);
    ASSERT_TRUE(probe.ok()) << "the radio did not outlive a stranger's close";
    ASSERT_NO_FATAL_FAILURE(identify(probe));
  }
  SlaveLine line(slave);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.read_bytes(tuning(165, 1035).size(), kWaitMs + kAnnounceMs), tuning(165, 1035))
      << "the tuning, on the reopened line";
  ASSERT_TRUE(line.send("buscar-\n"));
  EXPECT_EQ(line.read_bytes(tuning(151, 1021).size()), tuning(151, 1021));
  line.close_line();

  auto closed = Clock::now();
  ExitStatus s = radio->wait(kPeerGoneMs + kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_GE(Clock::now() - closed, milliseconds(kPeerGoneMs - 100)) << "it gave the panel no time";
  EXPECT_EQ(read_file(dir.file("log")), "\n\nRADIO1=\nbuscar-\n");
  EXPECT_EQ(radio->out(), slave + "\n"
                                  "<- RADIO1=\n"
                                  "-> OK\n"
                                  "-> Canal=165\n"
                                  "-> Frecuencia=1035\n"
                                  "<- buscar-\n"
                                  "-> Canal=151\n"
                                  "-> Frecuencia=1021\n"
                                  "peer closed\n");
  EXPECT_EQ(radio->err(), "");
}

TEST_F(FmRadio, EndsOnInterruptAndShowsWhatItIgnored) {
  SlaveLine line(slave);
  ASSERT_TRUE(line.send("Canal=\x01\x7f\xff\n"));
  ASSERT_TRUE(radio->wait_out("(ignored)\n", kWaitMs));
  radio->signal(SIGINT);
  ExitStatus s = radio->wait(kWaitMs);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(radio->out(), slave + "\n<- Canal=\\x01\\x7f\\xff   (ignored)\n")
      << "control bytes reach the terminal escaped";
}

TEST(FmRadioOptions, ScriptedAnswersAreRefused) {
  for (auto args : {std::vector<std::string>{"--fm", "--reply-after", "0", "OK\\r\\n"},
                    std::vector<std::string>{"--answer-all", "--fm"}}) {
    Proc::Options o;
    o.argv = {RADIOSIM_BIN};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    Proc p(o);
    ExitStatus s = p.wait(kWaitMs);
    EXPECT_EQ(s.code, 2) << args[1];
    EXPECT_EQ(p.out(), "") << args[1];
  }
}

} // namespace
