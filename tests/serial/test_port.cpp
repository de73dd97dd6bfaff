// The serial port on real pseudo-terminals: the test holds the master end,
// the port opens the slave as its device.
#include "port.h"
#include "pty.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Everything written to standard output while f runs, byte for byte.
template <class F> std::string stdout_of(F f) {
  fflush(stdout);
  FILE *sink = tmpfile();
  int saved = dup(1);
  dup2(fileno(sink), 1);
  f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  rewind(sink);
  for (int c; (c = fgetc(sink)) != EOF;)
    out += static_cast<char>(c);
  fclose(sink);
  return out;
}

bool is_open(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// What the port reads from the line one byte per call, as its callers do,
// until `want` bytes have come or a second has passed.
std::string read_port(size_t want) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fdrs232, POLLIN, 0};
    poll(&p, 1, 50);
    char c;
    while (read(fdrs232, &c, 1) == 1)
      got += c;
  }
  return got;
}

class SerialPort : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
    MODEMDEVICE = pty.slave_path().c_str();
    fdrs232 = -1; // nothing held yet: teardown must not close standard input
  }
  void TearDown() override { CloseRs232(); }

  int open_port() {
    int rc = -2;
    opened = stdout_of([&] {
      rc = IniRs232();
      err = errno;
    });
    return rc;
  }

  Pty pty;
  std::string opened; // what IniRs232 printed
  int err = 0;        // errno as IniRs232 left it
};

TEST_F(SerialPort, OpenSetsTheDeviceRaw9600EightNOne) {
  ASSERT_EQ(open_port(), 0);
  // Read back from the device itself, through a descriptor of its own.
  int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  const termios *const both[] = {&t, &newtermios};
  for (const termios *s : both) {
    SCOPED_TRACE(s == &t ? "device" : "newtermios");
    EXPECT_EQ(s->c_cflag, tcflag_t(B9600 | CS8 | CREAD | CLOCAL));
    EXPECT_EQ(s->c_iflag, tcflag_t(IGNPAR));
    EXPECT_EQ(s->c_oflag, 0u);
    EXPECT_EQ(s->c_lflag, 0u);
    EXPECT_EQ(s->c_cc[VMIN], 0);
    EXPECT_EQ(s->c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(s), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(s), speed_t(B9600));
  }
}

TEST_F(SerialPort, OpenPrintsThePathWithABlankBeforeTheNewline) {
  ASSERT_EQ(open_port(), 0);
  EXPECT_EQ(opened, "YES-- " + pty.slave_path() + " \n");
}

TEST_F(SerialPort, OpenLeavesTheDescriptorReadWriteAndNonBlocking) {
  ASSERT_EQ(open_port(), 0);
  int flags = fcntl(fdrs232, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_FALSE(flags & O_APPEND);
}

TEST_F(SerialPort, DeviceThatCannotBeOpenedFailsSilently) {
  const char *const paths[] = {"/nonexistent/ttyUSB0", "", nullptr};
  for (const char *path : paths) {
    SCOPED_TRACE(path ? path : "(null)");
    MODEMDEVICE = path;
    EXPECT_EQ(open_port(), -1);
    EXPECT_EQ(opened, "");
    EXPECT_EQ(fdrs232, -1);
  }
}

TEST_F(SerialPort, DeviceThatIsNotATerminalIsRefusedAndLeftOpen) {
  char file[] = "/tmp/quelta-port-XXXXXX";
  int made = mkstemp(file);
  ASSERT_GE(made, 0);
  close(made);
  for (const char *path : {"/dev/null", static_cast<const char *>(file)}) {
    SCOPED_TRACE(path);
    MODEMDEVICE = path;
    EXPECT_EQ(open_port(), -1);
    EXPECT_EQ(opened, "Error RS 1\n");
    ASSERT_GE(fdrs232, 0);
    EXPECT_TRUE(is_open(fdrs232)); // closing it is the caller's choice
    CloseRs232();
  }
  unlink(file);
}

TEST_F(SerialPort, WritesTheTextExactlyWithNoCarriageReturnAdded) {
  ASSERT_EQ(open_port(), 0);
  PrintSerial("volume+\n");
  EXPECT_EQ(pty.read(), "volume+\n");
  PrintSerial("\n\n");
  PrintSerial("RADIO1=\n");
  PrintSerial("");
  PrintSerial(nullptr);
  EXPECT_EQ(pty.read(), "\n\nRADIO1=\n");
  // Bytes already written still reach the radio after the port is closed.
  PrintSerial("seek+\n");
  CloseRs232();
  EXPECT_EQ(pty.read(), "seek+\n");
}

TEST_F(SerialPort, ReportLinesArriveUnchanged) {
  ASSERT_EQ(open_port(), 0);
  const std::string lines = "Canal=12\r\nFrecuencia=1035\r\n\x7f\x03\x11\xff";
  ASSERT_TRUE(pty.write(lines));
  EXPECT_EQ(read_port(lines.size()), lines);
}

TEST_F(SerialPort, ReadWithNothingWaitingReturnsAtOnceWithoutAByte) {
  ASSERT_EQ(open_port(), 0);
  char c = 'x';
  EXPECT_NE(read(fdrs232, &c, 1), 1); // a blocking read would hang the test here
  EXPECT_EQ(c, 'x');
}

TEST_F(SerialPort, OpenDiscardsWhatTheDeviceReceivedBefore) {
  ASSERT_TRUE(pty.raw());
  int watch = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_TRUE(pty.write("OK\r\n"));
  pollfd p{watch, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1) << "the stale bytes never reached the device";
  ASSERT_EQ(open_port(), 0);
  char c;
  EXPECT_NE(read(fdrs232, &c, 1), 1);
  EXPECT_NE(read(watch, &c, 1), 1);
  close(watch);
}

TEST_F(SerialPort, ClosingTwiceNeverTouchesAFileThatReusedTheNumber) {
  ASSERT_EQ(open_port(), 0);
  int old = fdrs232;
  EXPECT_EQ(CloseRs232(), 0);
  EXPECT_EQ(fdrs232, -1);
  // Another file takes the old number, as the next open may.
  int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  int other = dup2(null, old);
  close(null);
  ASSERT_EQ(other, old);
  EXPECT_EQ(CloseRs232(), 0);
  EXPECT_TRUE(is_open(other));
  // Reads and writes through the closed port fail without effect.
  PrintSerial("volume+\n");
  char c;
  EXPECT_EQ(read(fdrs232, &c, 1), -1);
  EXPECT_EQ(pty.read(), "");
  EXPECT_TRUE(is_open(other));
  close(other);
}

TEST_F(SerialPort, OpenAgainAfterCloseWorks) {
  ASSERT_EQ(open_port(), 0);
  CloseRs232();
  ASSERT_EQ(open_port(), 0);
  EXPECT_EQ(opened, "YES-- " + pty.slave_path() + " \n");
  PrintSerial("canal=3\n");
  EXPECT_EQ(pty.read(), "canal=3\n");
}

// One program per port: the port holds the device's lock while it is open,
// as terminal programs do.
TEST_F(SerialPort, OpenHoldsTheDevicesLockUntilClosed) {
  ASSERT_EQ(open_port(), 0);
  const int other = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  CloseRs232();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// A device another program holds is passed over like one that does not
// open, and neither its settings nor what waits for it are touched.
TEST_F(SerialPort, DeviceAnotherProgramHoldsIsRefusedUntouched) {
  ASSERT_TRUE(pty.raw());
  const int holder = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  termios theirs{};
  ASSERT_EQ(tcgetattr(holder, &theirs), 0);
  cfmakeraw(&theirs);
  cfsetspeed(&theirs, B115200);
  ASSERT_EQ(tcsetattr(holder, TCSANOW, &theirs), 0);
  ASSERT_TRUE(pty.write("OK\r\n"));
  pollfd p{holder, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);

  EXPECT_EQ(open_port(), -1);
  EXPECT_EQ(err, EWOULDBLOCK);
  EXPECT_EQ(opened, "");
  EXPECT_EQ(fdrs232, -1);
  termios after{};
  ASSERT_EQ(tcgetattr(holder, &after), 0);
  EXPECT_EQ(cfgetispeed(&after), speed_t(B115200));
  EXPECT_EQ(after.c_cflag, theirs.c_cflag);
  char got[8] = {};
  EXPECT_EQ(read(holder, got, sizeof got), 4);
  EXPECT_STREQ(got, "OK\r\n");

  close(holder); // the lock goes with it
  EXPECT_EQ(open_port(), 0);
}

double seconds_of(int ms) {
  auto t0 = std::chrono::steady_clock::now();
  DelayMs(ms);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(DelayMs, SleepsAtLeastTheTimeAskedForOneSecondAndMore) {
  EXPECT_GE(seconds_of(1500), 1.5);
  EXPECT_GE(seconds_of(10), 0.010);
  EXPECT_LT(seconds_of(0), 1.0);  // returns: nothing to wait for
  EXPECT_LT(seconds_of(-5), 1.0); // and a negative time is nothing too
}

void ignore_alarm(int) {}

TEST(DelayMs, SignalsDoNotCutTheSleepShort) {
  struct sigaction sa {};
  sa.sa_handler = ignore_alarm; // no SA_RESTART: each alarm interrupts the sleep
  ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
  itimerval every_20ms{{0, 20000}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_20ms, nullptr), 0);
  double slept = seconds_of(300);
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  EXPECT_GE(slept, 0.300);
}

} // namespace
