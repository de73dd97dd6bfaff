// The radio link reader and the panel's buttons, in-process, against a
// pseudo-terminal standing in for the radio and a real X server.
#include <gtest/gtest.h> // before Xlib, whose macros break it

#include "app.h"
#include "objetos.h"
#include "port.h"
#include "pty.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

class Link : public ::testing::Test {
protected:
  void SetUp() override {
    if (!xvfb(24).ok()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(radio.ok() && radio.raw() && radio.hold_slave());
    testing::internal::CaptureStdout();
    init(430, 146);
    SETBUFFER = 1;
    loadfont("nada");
    paleta();
    build_panel();
    MODEMDEVICE = radio.slave_path().c_str();
    ASSERT_EQ(IniRs232(), 0);
    testing::internal::GetCapturedStdout();
    canal = 0;
    frecuencia = 1035;
    tiempo1 = 0;
    ContadorI = 0;
  }
  void TearDown() override {
    CloseRs232();
    mode(2);
  }

  // The radio sends `bytes`; the reader drains once they have arrived.
  void receive(const std::string &bytes) {
    ASSERT_TRUE(radio.write(bytes));
    pollfd p{fdrs232, POLLIN, 0};
    poll(&p, 1, 1000);
    drain();
  }
  void drain() {
    tiempo1 = 0;
    MiTimer();
  }

  // Bytes waiting on the reader's side of the line.
  int waiting() {
    int n = -1;
    ioctl(fdrs232, FIONREAD, &n);
    return n;
  }

  Pty radio;
};

// Every case starts from channel 3 and 50.0 MHz, so a line that must leave
// a value alone shows it, and one that sets 0 does too.
TEST_F(Link, ReportsSetChannelAndFrequency) {
  struct Case {
    const char *bytes;
    int canal, frecuencia;
    const char *channel_field, *frequency_field;
  } cases[] = {
      {"Canal=12\r\n", 12, 500, "12", "50.00"},
      {"Frecuencia=1035\r\n", 3, 1035, "3", "103.50"},
      {"Frecuencia=875\r\n", 3, 875, "3", "87.50"},
      {"Frecuencia=10350\r\n", 3, 1035, "3", "103.50"}, // the fifth digit is not read
      {"Canal=12\n", 1, 500, "1", "50.00"},              // the last byte is taken for the CR
      {"Canal= 7\r\n", 7, 500, "7", "50.00"},
      {"Canal=abc\r\n", 0, 500, "0", "50.00"},
      {"Canal=\r\n", 0, 500, "0", "50.00"},
      {"Canal=-5\r\n", -5, 500, "-5", "50.00"},
      {"Canal=99999\r\n", 9999, 500, "9999", "50.00"},
      {"canal=12\r\n", 3, 500, "3", "50.00"}, // prefixes are case-sensitive
      {"OK\r\n", 3, 500, "3", "50.00"},
      {"Frecuencia=-999\r\n", 3, -999, "3", "-99.90"},
  };
  for (const Case &c : cases) {
    canal = 3;
    frecuencia = 500;
    receive(c.bytes);
    EXPECT_EQ(canal, c.canal) << c.bytes;
    EXPECT_EQ(frecuencia, c.frecuencia) << c.bytes;
    EXPECT_STREQ(Ecanal->texto, c.channel_field) << c.bytes;
    EXPECT_STREQ(Efrecuencia->texto, c.frequency_field) << c.bytes;
  }
}

TEST_F(Link, LinesAcrossDrainsAndSeveralInOne) {
  receive("Frecuencia=10");
  EXPECT_EQ(frecuencia, 1035);
  receive("35\r\n");
  EXPECT_EQ(frecuencia, 1035);
  receive("Frecuencia=9");
  receive("90\r\n");
  EXPECT_EQ(frecuencia, 990);

  receive("Canal=1\r\nFrecuencia=1001\r\nCanal=2\r\n");
  EXPECT_EQ(canal, 2);
  EXPECT_EQ(frecuencia, 1001);
}

TEST_F(Link, EmptyAndOneCharacterLinesGiveEmptyText) {
  for (const char *bytes : {"\r\n", "\n", "x\n"}) {
    VARI[0] = 'z';
    receive(bytes);
    EXPECT_STREQ(VARI, "") << bytes;
    EXPECT_EQ(ContadorI, 0);
  }
}

TEST_F(Link, DrainsOnEveryEleventhTick) {
  ASSERT_TRUE(radio.write("Canal=5\r\n"));
  pollfd p{fdrs232, POLLIN, 0};
  poll(&p, 1, 1000);
  tiempo1 = 0;
  MiTimer(); // the first tick drains
  EXPECT_EQ(canal, 5);
  receive(""); // nothing pending: a drain changes nothing
  ASSERT_TRUE(radio.write("Canal=6\r\n"));
  poll(&p, 1, 1000);
  for (int tick = 2; tick <= 11; tick++) {
    MiTimer();
    EXPECT_EQ(canal, 5) << "tick " << tick;
  }
  MiTimer(); // the twelfth
  EXPECT_EQ(canal, 6);
}

TEST_F(Link, OverlongLinesAreCutAndTheNextLineReadAsBefore) {
  // 500 bytes without an LF, then a report that ends that line, then one more.
  receive(std::string(500, 'x'));
  EXPECT_LE(ContadorI, kReaderKeep);
  receive("Canal=12\r\nCanal=7\r\n");
  EXPECT_STREQ(VARI, "Canal=7");
  EXPECT_EQ(canal, 7);

  // A line of exactly 79 bytes before its CR LF still fits whole.
  const std::string longest = "Canal=8" + std::string(72, 'y');
  receive(longest + "\r\n");
  EXPECT_EQ(std::string(VARI), longest);
  EXPECT_EQ(canal, 8);

  // One byte more and the line keeps its first 79 bytes.
  receive(longest + "zq\r\n");
  EXPECT_EQ(std::string(VARI), longest);
}

TEST_F(Link, AnyByteValueIsTakenInStride) {
  std::string junk;
  for (int b = 0; b < 256; b++) junk += static_cast<char>(b);
  receive(junk + junk + std::string("\r\r\r\n\0\0\n", 7) + "Canal=42\r\n");
  EXPECT_EQ(canal, 42);
}

// A drain reads no more than its budget; the rest waits on the line for the
// next drain, which goes on where the last stopped.
TEST_F(Link, ADrainReadsAtMostItsBudget) {
  std::string rounds; // Canal=100 to Canal=199, three times: 11 bytes a line
  for (int r = 0; r < 3; r++)
    for (int c = 100; c < 200; c++) rounds += "Canal=" + std::to_string(c) + "\r\n";
  ASSERT_TRUE(radio.write(rounds));
  const int total = static_cast<int>(rounds.size());
  for (int i = 0; i < 100 && waiting() < total; i++) poll(nullptr, 0, 10);
  ASSERT_EQ(waiting(), total);

  std::vector<int> channels; // after each drain
  for (int left = total; left > 0;) {
    drain();
    const int now = waiting();
    EXPECT_EQ(left - now, std::min(left, kDrainBytes));
    left = now;
    channels.push_back(canal);
  }
  // 1024 bytes hold 93 lines and the first byte of the next, which the
  // second drain completes: line 93 of a round is Canal=192, and so on.
  EXPECT_EQ(channels, (std::vector<int>{192, 185, 178, 199}));
  EXPECT_EQ(ContadorI, 0);
}

TEST_F(Link, WithoutARadioTheReaderReturnsAtOnce) {
  CloseRs232();
  drain();
  EXPECT_EQ(ContadorI, 0);
  EXPECT_EQ(canal, 0);
}

// The radio gone while the panel runs: unplugged (its end of the line
// closed, so the line hangs up) or a line whose reads fail. One line on
// standard error, the line closed, the panel repainted without a device.
TEST_F(Link, ALostRadioIsClosedShownAndSaidOnce) {
  struct Case {
    const char *name;
    bool hang_up; // else the reads fail
    std::string why;
  } cases[] = {
      {"hung up", true, "the line hung up"},
      {"failing reads", false, strerror(EISDIR)},
  };
  const std::string me = program_invocation_short_name;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pty line;
    ASSERT_TRUE(line.ok() && line.raw());
    CloseRs232();
    MODEMDEVICE = line.slave_path().c_str();
    testing::internal::CaptureStdout();
    ASSERT_EQ(IniRs232(), 0);
    testing::internal::GetCapturedStdout();
    show_device(MODEMDEVICE);
    const int port = fdrs232;
    drain(); // a quiet line is kept
    ASSERT_EQ(fdrs232, port);
    ASSERT_TRUE(line.write("Canal=12\r\n"));
    pollfd p{fdrs232, POLLIN, 0};
    poll(&p, 1, 1000);
    drain();
    ASSERT_EQ(canal, 12);
    const std::string connected(reinterpret_cast<char *>(pvx), tamaBuffer);

    testing::internal::CaptureStderr();
    if (c.hang_up) {
      line.close();
    } else { // a descriptor that polls readable and fails every read
      const int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(dup2(dir, fdrs232), fdrs232);
      close(dir);
    }
    drain();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, me + ": lost the radio at " + line.slave_path() + " (" + c.why +
                        "); waiting for it to come back\n");
    EXPECT_EQ(fdrs232, -1);
    EXPECT_STREQ(Edevice->texto, "no Device");
    EXPECT_STREQ(Ecanal->texto, "12"); // the last the radio said
    const std::string lost(reinterpret_cast<char *>(pvx), tamaBuffer);
    EXPECT_NE(lost, connected) << "not repainted";
    Repaint();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pvx), tamaBuffer), lost);

    testing::internal::CaptureStderr();
    drain();
    drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said more than once";
  }
}

TEST_F(Link, ReportRepaintsOverThePressedLook) {
  Repaint();
  const long inside = 126L * 430 + 300; // a pixel of EXIT's face below its label
  const unsigned face = reinterpret_cast<unsigned *>(pvx)[inside];
  Bexit->Dibujar(true);
  EXPECT_NE(reinterpret_cast<unsigned *>(pvx)[inside], face);
  receive("anything\r\n");
  EXPECT_EQ(reinterpret_cast<unsigned *>(pvx)[inside], face);
}

// The panel's buttons: what each press sends, and the channel it leaves.
class Buttons : public Link {
protected:
  // A fresh left press at the centre of `b`, as the loop's mouse() leaves it.
  Click press(Boton *b, int kmouse = 1) {
    KMOUSE = 0;
    click_step(0, 0); // released: the latch clears
    KMOUSE = kmouse;
    CMOUSE = 1;
    return click_step((b->x1 + b->x2) / 2, (b->y1 + b->y2) / 2);
  }
  std::string wire() { return radio.read(50, 500); }
};

TEST_F(Buttons, EachButtonSendsItsLineOnce) {
  struct Case {
    Boton **button;
    int canal_before;
    const char *line;
    int canal_after;
  } cases[] = {
      {&Bvolmas, 0, "volume+\n", 0},        {&Bvolmenos, 0, "volume-\n", 0},
      {&Bbuscarmas, 0, "buscar+\n", 0},     {&Bbuscarmenos, 0, "buscar-\n", 0},
      {&Bsintoniamas, 4, "ncanal=5\n", 5},  {&Bsintoniamenos, 4, "ncanal=3\n", 3},
      {&Bsintoniamas, 210, "ncanal=210\n", 210}, {&Bsintoniamenos, 0, "ncanal=0\n", 0},
      {&Bsintoniamas, 250, "ncanal=250\n", 250}, {&Bsintoniamenos, 250, "ncanal=249\n", 249},
      {&Bsintoniamas, -5, "ncanal=-4\n", -4},  {&Bsintoniamenos, -5, "ncanal=-5\n", -5},
  };
  for (const Case &c : cases) {
    canal = c.canal_before;
    EXPECT_EQ(press(*c.button), Click::Sent) << c.line;
    // Held, and moved around: nothing more.
    EXPECT_EQ(click_step(1, 1), Click::Nothing);
    CMOUSE = 1;
    EXPECT_EQ(click_step((*c.button)->x1 + 2, (*c.button)->y1 + 2), Click::Nothing);
    EXPECT_EQ(wire(), c.line);
    EXPECT_EQ(canal, c.canal_after) << c.line;
  }
}

TEST_F(Buttons, OtherButtonsOutlinesAndMissesSendNothing) {
  EXPECT_EQ(press(Bvolmas, 2), Click::Nothing); // middle or right
  KMOUSE = 1;
  CMOUSE = 0; // no change: not a fresh press
  EXPECT_EQ(click_step(300, 80), Click::Nothing);
  for (auto [x, y] : {std::pair{284, 80}, {373, 80}, {300, 72}, {300, 96}, {5, 5}}) {
    KMOUSE = 0;
    click_step(0, 0);
    KMOUSE = 1;
    CMOUSE = 1;
    EXPECT_EQ(click_step(x, y), Click::Nothing) << x << ", " << y;
    // A press that missed stays spent even when dragged onto a button.
    CMOUSE = 1;
    EXPECT_EQ(click_step(300, 80), Click::Nothing);
  }
  EXPECT_EQ(wire(), "");
}

TEST_F(Buttons, ExitEndsWithoutSendingOrDrawing) {
  Repaint();
  std::string before(reinterpret_cast<char *>(pvx), tamaBuffer);
  EXPECT_EQ(press(Bexit), Click::Exit);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(pvx), tamaBuffer), before);
  EXPECT_EQ(wire(), "");
}

} // namespace
