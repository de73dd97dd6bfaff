// The board's parts apart from the firmware: the wire that each side
// samples at its own baud rate, the Intel HEX reader, DTR as the opens and
// closes of a real pseudo-terminal drive it (seen with inotify), and the
// library's UART buffer as the feed reads it.
#include "bus_wires.h"
#include "ihex.h"
#include "serial_line.h"
#include "uart_feed.h"
#include "uart_wire.h"

#include "proc.h"

#include <gtest/gtest.h>

#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace board;

// ---- The wire -----------------------------------------------------------------

struct WireCase {
  const char *name;
  std::string sent;
  uint32_t sent_baud, heard_baud;
  std::string heard;
  int framing_errors;
};

TEST(UartWire, EachSideSamplesAtItsOwnRate) {
  const WireCase cases[] = {
      {"same rate", "RADIO1=\n", 9600, 9600, "RADIO1=\n", 0},
      {"the part's 9615 for 9600", "RADIO1=\n", 9600, 9615, "RADIO1=\n", 0},
      {"optiboot's 117647 for 115200", std::string("\x30\x20", 2), 115200, 117647,
       std::string("\x30\x20", 2), 0},
      // A 9600 LF at 115200: the long low start bit reads as zeros with a low
      // stop bit, each falling edge after that starts another frame.
      {"9600 into 115200", "\n", 9600, 115200, std::string("\0\0\0", 3), 3},
      // 115200 into 9600: the whole byte passes within the first bit time.
      // 115200 into 9600: one false start, then an edge whose start bit
      // holds and whose bits all fall after the burst, in the idle line.
      {"115200 into 9600", std::string("\x30\x20", 2), 115200, 9600, "\xff", 0},
      {"57600 into 115200", "0", 57600, 115200, std::string("\0\xf8", 2), 1},
      {"nothing", "", 9600, 9600, "", 0},
  };
  for (const WireCase &c : cases) {
    SCOPED_TRACE(c.name);
    Heard h = hear(c.sent, c.sent_baud, c.heard_baud);
    EXPECT_EQ(h.bytes, c.heard);
    EXPECT_EQ(h.framing_errors(), c.framing_errors);
    EXPECT_EQ(h.framing.size(), h.bytes.size());
  }
}

TEST(UartWire, TermiosSpeedsNameTheirRates) {
  EXPECT_EQ(baud_of(B9600), 9600u);
  EXPECT_EQ(baud_of(B57600), 57600u);
  EXPECT_EQ(baud_of(B115200), 115200u);
  EXPECT_EQ(baud_of(B0), 0u);
}

// ---- The bus's wires -------------------------------------------------------------

struct WiresCase {
  const char *name;
  uint8_t ddr, port;
  bool twi_on, holds_sda, holds_scl;
  uint8_t levels, shorts;
};

TEST(BusWires, OpenDrainLinesWithPullUps) {
  constexpr uint8_t kSda = BusWires::kSda, kScl = BusWires::kScl, kBoth = kSda | kScl;
  const WiresCase cases[] = {
      {"idle", 0, 0, false, false, false, kBoth, 0},
      {"inputs with pull-ups on", 0, kBoth, false, false, false, kBoth, 0},
      {"SDA pulled low by the pin", kSda, 0, false, false, false, kScl, 0},
      {"SCL held by the module", 0, 0, false, false, true, kSda, 0},
      {"SDA driven high, held low: a short", kSda, kSda, false, true, false, kScl, kSda},
      {"both driven high, both held", kBoth, kBoth, false, true, true, 0, kBoth},
      {"the TWI unit owns the pins", kBoth, kBoth, true, true, false, kScl, 0},
  };
  for (const WiresCase &c : cases) {
    SCOPED_TRACE(c.name);
    BusWires w;
    w.drive(c.ddr, c.port, c.twi_on);
    w.device(c.holds_sda, c.holds_scl);
    EXPECT_EQ(w.levels(), c.levels);
    EXPECT_EQ(w.shorts(), c.shorts);
  }
  EXPECT_EQ(BusWires::names(kSda), "SDA");
  EXPECT_EQ(BusWires::names(kBoth), "SDA and SCL");
}

// ---- Intel HEX -------------------------------------------------------------------

struct HexCase {
  const char *name;
  std::string text;
  std::optional<std::vector<HexChunk>> chunks;
};

TEST(IntelHex, RecordsAsTheBootloadersBuildsWriteThem) {
  const HexCase cases[] = {
      {"data, adjacent records joined", ":020000000102FB\n:020002000304F5\n:00000001FF\n",
       std::vector<HexChunk>{{0, {1, 2, 3, 4}}}},
      {"a start segment address (the old bootloader's) is taken and ignored",
       ":02780000112253\n:040000030000780081\n:00000001FF\n",
       std::vector<HexChunk>{{0x7800, {0x11, 0x22}}}},
      {"extended linear and segment addresses",
       ":020000040001F9\n:0100000055AA\n:020000021000EC\n:01000000AA55\n:00000001FF\n",
       std::vector<HexChunk>{{0x10000, {0x55}}, {0x10000, {0xAA}}}},
      {"CR LF line ends", ":020000000102FB\r\n:00000001FF\r\n", std::vector<HexChunk>{{0, {1, 2}}}},
      {"a bad checksum", ":020000000102FC\n:00000001FF\n", std::nullopt},
      {"a length that does not match", ":030000000102FA\n:00000001FF\n", std::nullopt},
      {"not hex", ":02000000010ZFB\n:00000001FF\n", std::nullopt},
      {"cut short, no end record", ":020000000102FB\n", std::nullopt},
  };
  for (const HexCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.path() + "/f.hex";
    std::ofstream(path) << c.text;
    auto got = read_hex(path);
    ASSERT_EQ(got.has_value(), c.chunks.has_value());
    if (!got) continue;
    ASSERT_EQ(got->size(), c.chunks->size());
    for (size_t i = 0; i < got->size(); i++) {
      EXPECT_EQ((*got)[i].address, (*c.chunks)[i].address);
      EXPECT_EQ((*got)[i].bytes, (*c.chunks)[i].bytes);
    }
  }
  EXPECT_FALSE(read_hex("/nonexistent/f.hex"));
}

// ---- DTR from the line's opens and closes ---------------------------------------

// A pseudo-terminal and the watch on its slave, as the board has them.
class Line : public testing::Test {
protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    slave = ptsname(master);
    ASSERT_TRUE(watch.watch(slave));
  }
  void TearDown() override { close(master); }

  // Opens the slave, sets HUPCL as asked, and leaves it open.
  int open_slave(bool hupcl) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    if (hupcl)
      t.c_cflag |= HUPCL;
    else
      t.c_cflag &= ~HUPCL;
    tcsetattr(fd, TCSANOW, &t);
    return fd;
  }
  void take() {
    watch.take(
        master, [this] { opens++; }, [this] { rises++; });
  }

  int master = -1;
  std::string slave;
  LineWatch watch;
  int opens = 0, rises = 0;
};

struct DtrCase {
  const char *name;
  bool hupcl;
  int rises; // over: open, close, reopen microseconds later, close
};

// The panel clears HUPCL: its reopen right after the search's close does not
// reset the board. A program that leaves HUPCL set resets it at every open.
TEST_F(Line, DtrRisesAtTheFirstOpenAndAfterACloseWithHupcl) {
  const DtrCase cases[] = {{"HUPCL clear", false, 1}, {"HUPCL set", true, 2}};
  for (const DtrCase &c : cases) {
    SCOPED_TRACE(c.name);
    opens = rises = 0;
    int fd = open_slave(c.hupcl);
    close(fd);
    fd = open_slave(c.hupcl);
    take();
    EXPECT_TRUE(watch.held());
    close(fd);
    take();
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(rises, c.rises);
    EXPECT_FALSE(watch.held());
    EXPECT_EQ(watch.dtr().active(), !c.hupcl);
    // Start the next case with DTR low, as at plugging in.
    fd = open_slave(true);
    close(fd);
    take();
  }
}

// Two holders: the line is free only once the last has closed it.
TEST_F(Line, HeldUntilTheLastClose) {
  int a = open_slave(true);
  take();
  int b = open(slave.c_str(), O_RDWR | O_NOCTTY);
  take();
  EXPECT_EQ(watch.dtr().holders(), 2);
  close(a);
  take();
  EXPECT_TRUE(watch.held());
  EXPECT_TRUE(watch.dtr().active());
  close(b);
  take();
  EXPECT_FALSE(watch.held());
  EXPECT_FALSE(watch.dtr().active());
  EXPECT_EQ(rises, 1);
}

// inotify gives two opens in a row as one event; the master, asked between
// events, puts the count right (no slave open: it hangs up).
TEST_F(Line, CountPutRightByTheMaster) {
  int a = open(slave.c_str(), O_RDWR | O_NOCTTY), b = open(slave.c_str(), O_RDWR | O_NOCTTY);
  take();
  close(a);
  take();
  watch.reconcile(master);
  EXPECT_TRUE(watch.held()) << "b still holds it";
  close(b);
  take();
  watch.reconcile(master);
  EXPECT_FALSE(watch.held());
}

// ---- The library's receive buffer ------------------------------------------

// The UART's feed counts the bytes in the library's receive buffer from the
// buffer's layout in the library's header (the library's accessors are not
// exported). Bytes go in through the library's own input and come out
// through its own UDR reader; at each step the count must be what went in
// less what came out, around the ring more than once and at its fill.
TEST(UartBuffer, CountedAsTheLibraryFillsAndEmptiesIt) {
  avr_t *avr = avr_make_mcu_by_name("atmega328p");
  ASSERT_NE(avr, nullptr);
  avr_init(avr);
  {
    UartFeed feed(avr, nullptr, nullptr);
    auto *uart = reinterpret_cast<avr_uart_t *>(find_io(avr, "uart"));
    ASSERT_NE(uart, nullptr);
    avr_regbit_set(avr, uart->rxen);
    avr_irq_t *input = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    auto &udr = avr->io[AVR_DATA_TO_IO(uart->r_udr)].r;
    // A byte is in UDR once the library's receive-complete timer has run.
    auto read_udr = [&] {
      for (int i = 0; i < 100 && !avr_regbit_get(avr, uart->rxc.raised); i++) {
        avr->cycle = std::max(avr->cycle, next_timer(avr));
        avr_cycle_timer_process(avr);
      }
      return udr.c(avr, uart->r_udr, udr.param);
    };
    const size_t capacity = uart_fifo_fifo_size - 1; // a ring keeps one slot free
    size_t in = 0, out = 0;
    for (int round = 0; round < 3; round++) {
      SCOPED_TRACE(round);
      while (in - out < capacity) {
        avr_raise_irq(input, static_cast<uint8_t>(in++));
        ASSERT_EQ(feed.buffered_bytes(), in - out);
      }
      avr_raise_irq(input, 0xEE); // the library drops a byte when full
      EXPECT_EQ(feed.buffered_bytes(), capacity);
      for (int i = 0; i < 40; i++) {
        EXPECT_EQ(read_udr(), static_cast<uint8_t>(out++));
        ASSERT_EQ(feed.buffered_bytes(), in - out);
      }
    }
  }
  avr_terminate(avr);
  free(avr);
}

} // namespace
