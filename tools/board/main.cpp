// quelta-board: the receiver's firmware on an emulated Arduino Uno (an
// ATmega328P with a bootloader), with the FM chip model on its TWI bus and
// its UART on a pseudo-terminal.
//
// Prints the slave's path as its first line; point the panel at that path.
// Then, line by line: the bytes on the line ("<- " received from the
// panel, "-> " sent by the part, control bytes escaped, one line per LF),
// what the chip did ("chip: tuned 99.0 MHz"), and the part's resets
// ("reset: external (DTR)", "reset: watchdog"). Faults of the firmware (a
// crash, an undefined instruction, a watchdog reset the bootloader did not
// ask for) go to standard error with the simulated time.
//
//   quelta-board [--bootloader optiboot|old|none] [--no-auto-reset]
//                [--no-chip | --bus-stuck] [--stations LIST] [--hold]
//                [--idle-exit SECONDS] [--chip-reset-at SECONDS]
//                [--chip-hold-scl-at SECONDS] [--eeprom FILE]
//                [--chip-reset-keeps-crystal] [--chip-early-tune-waits]
//                [--chip-no-random-access] [--chip-seek-ms MS]
//                [--chip-crystal-ms MS] [FIRMWARE]
//
//   FIRMWARE         the firmware, ELF or Intel HEX (.hex); by default the
//                    one the build made, or the installed HEX file
//   --bootloader B   what sits in the boot section and runs first after
//                    each reset: optiboot (the Uno's and the new Nano's,
//                    115200 baud; the default), old (the first Nanos',
//                    57600 baud), none (the firmware starts at once)
//   --no-auto-reset  opening the line does not reset the part: a board
//                    whose reset capacitor was cut, a Pro Mini without DTR
//   --no-chip        nothing on the I2C bus: a board without its module
//   --stations LIST  the stations seeking finds, in MHz: "88.3,99.0,104.3"
//   --bus-stuck      the chip holds SDA low from power-up until the firmware
//                    recovers the bus (clock pulses, then a STOP)
//   --hold           keep a slave descriptor open, so the line stays up
//                    between panel runs
//   --idle-exit S    end once no one has held the line for S seconds
//                    without a break (for scripts)
//   --chip-reset-at S  the module alone loses its power for a moment at S
//                    seconds of the part's time (a brown-out, a loose wire):
//                    its registers go back to their reset values
//   --chip-hold-scl-at S  from S seconds on the module holds SCL low for
//                    good (stuck in a clock stretch): no TWI operation ends
//   --chip-reset-keeps-crystal  a soft reset leaves the module's crystal
//                    running (by default it restarts: 0.5 s before a tune)
//   --chip-early-tune-waits  a tune asked before the crystal runs ends once
//                    it runs (by default it is lost, and never ends)
//   --chip-no-random-access  the module answers 0x10 only, not 0x11, as
//                    some modules sold under the chip's name
//   --chip-seek-ms MS  a seek's time for each channel tried (default 35)
//   --chip-crystal-ms MS  the module's crystal starts in MS after ENABLE or
//                    a soft reset (default 500; a slow one takes longer)
//   --eeprom FILE    the EEPROM's bytes kept in FILE: read at the start (a
//                    new file is an erased EEPROM), written at the end, so
//                    that a run after this one is this board powered again
//
// As on a desk: opening the line raises DTR and resets the part (the
// first open, and every open after a close with HUPCL set), the bootloader
// listens before it starts the firmware, and bytes cross the line at each
// side's own baud rate. The part runs in step with the wall clock and
// idles while the firmware sleeps. Ends on SIGTERM or SIGINT (or
// --idle-exit), never while anyone holds the line.
#include "avr_board.h"
#include "board_bus.h"
#include "serial_line.h"
#include "simline.h"
#include "uart_wire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kMaxWait{100};      // longest wait, also while the part sleeps
constexpr milliseconds kSlice{1};          // while the part runs, it catches up this often
constexpr milliseconds kMaxLag{200};       // further behind the clock, it stops catching up
constexpr size_t kRxBacklog = 64;          // bytes read ahead of the UART; the rest wait in the pty
constexpr size_t kTxBacklog = 4096;        // bytes kept for a line that does not take them
constexpr double kLongestOption = 1e6;     // seconds: a time option beyond this is a typo
constexpr uint64_t kChipSettleUs = 300000; // the module's power-up: "a few hundred ms"
constexpr uint64_t kBootCycles = board::kCpuHz; // the longest the line waits for the firmware

// A file installed beside an installed program, else the build's.
std::string installed_or(const char *name, const std::string &built) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    std::string installed = dir + "/../share/quelta/firmware/" + name;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return built;
}

std::string default_firmware() {
  return installed_or(QUELTA_FIRMWARE_HEX_NAME, QUELTA_FIRMWARE_ELF);
}

// The bootloaders the board knows, with the boot section their fuses give.
struct Bootloader {
  const char *name;
  std::string hex; // "" for none, or when the build found none
  uint32_t start;  // byte address of the boot section
};

std::vector<Bootloader> bootloaders() {
  return {{"optiboot", installed_or("optiboot_atmega328.hex", QUELTA_OPTIBOOT_HEX),
           board::kOptibootStart},
          {"old", QUELTA_OLD_BOOTLOADER_HEX, board::kOldBootStart},
          {"none", "", 0}};
}

struct Options {
  std::string firmware = default_firmware();
  bool chip = true;
  std::string stations;
  bool hold = false;
  bool bus_stuck = false;
  std::optional<milliseconds> idle_exit; // end once no one has held the line this long
  std::string bootloader = "optiboot";
  bool auto_reset = true; // DTR resets the part through the Uno's capacitor
  std::optional<milliseconds> chip_reset_at, chip_hold_scl_at; // in the part's time
  std::string eeprom;           // the file that keeps the EEPROM over runs, or ""
  fmchip::Variant chip_variant; // how this module differs from others
  bool chip_variant_given = false;
};

[[noreturn]] void usage(const std::string &why) {
  fprintf(stderr,
          "quelta-board: %s\nusage: quelta-board [--bootloader optiboot|old|none] "
          "[--no-auto-reset] [--no-chip | --bus-stuck] [--stations LIST] [--hold] "
          "[--idle-exit SECONDS] [--chip-reset-at SECONDS] [--chip-hold-scl-at SECONDS] "
          "[--eeprom FILE] [--chip-reset-keeps-crystal] [--chip-early-tune-waits] "
          "[--chip-no-random-access] [--chip-seek-ms MS] [--chip-crystal-ms MS] [FIRMWARE]\n",
          why.c_str());
  exit(2);
}

// A time in seconds, as an option's value.
milliseconds seconds_option(const std::string &option, const char *value) {
  char *end = nullptr;
  double s = strtod(value, &end);
  if (end == value || *end || !(s >= 0) || s > kLongestOption) usage("bad time for " + option);
  return milliseconds(static_cast<int64_t>(s * 1000));
}

// A chip's time in whole milliseconds, 1 to 10000, as an option's value; in
// microseconds.
uint64_t chip_ms_option(const std::string &option, const char *value) {
  char *end = nullptr;
  long ms = strtol(value, &end, 10);
  if (end == value || *end || ms < 1 || ms > 10000) usage("bad time for " + option);
  return static_cast<uint64_t>(ms) * 1000;
}

Options parse(int argc, char **argv) {
  Options o;
  bool firmware_given = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--no-chip")
      o.chip = false;
    else if (a == "--stations" && i + 1 < argc)
      o.stations = argv[++i];
    else if (a == "--bus-stuck")
      o.bus_stuck = true;
    else if (a == "--hold")
      o.hold = true;
    else if (a == "--bootloader" && i + 1 < argc)
      o.bootloader = argv[++i];
    else if (a == "--no-auto-reset")
      o.auto_reset = false;
    else if (a == "--idle-exit" && i + 1 < argc)
      o.idle_exit = seconds_option(a, argv[++i]);
    else if (a == "--chip-reset-at" && i + 1 < argc)
      o.chip_reset_at = seconds_option(a, argv[++i]);
    else if (a == "--chip-hold-scl-at" && i + 1 < argc)
      o.chip_hold_scl_at = seconds_option(a, argv[++i]);
    else if (a == "--eeprom" && i + 1 < argc)
      o.eeprom = argv[++i];
    else if (a == "--chip-reset-keeps-crystal")
      o.chip_variant.reset_restarts_oscillator = false, o.chip_variant_given = true;
    else if (a == "--chip-early-tune-waits")
      o.chip_variant.early_tune_lost = false, o.chip_variant_given = true;
    else if (a == "--chip-no-random-access")
      o.chip_variant.random_access = false, o.chip_variant_given = true;
    else if (a == "--chip-seek-ms" && i + 1 < argc)
      o.chip_variant.seek_step_us = chip_ms_option(a, argv[++i]), o.chip_variant_given = true;
    else if (a == "--chip-crystal-ms" && i + 1 < argc)
      o.chip_variant.oscillator_us = chip_ms_option(a, argv[++i]), o.chip_variant_given = true;
    else if (!a.empty() && a[0] != '-' && !firmware_given)
      o.firmware = a, firmware_given = true;
    else
      usage("unknown or incomplete option " + a);
  }
  if ((o.bus_stuck || o.chip_reset_at || o.chip_hold_scl_at || o.chip_variant_given) && !o.chip)
    usage("the chip's faults and variants need the chip");
  if (o.firmware.empty()) usage("no firmware given, and none was built or installed");
  return o;
}

// The line, the board, and the traffic between them.
class Bridge {
public:
  Bridge(board::AvrBoard &avr, simline::Pty &pty) : avr_(avr), pty_(pty) {}

  void received(uint8_t byte) { in_log_.add(byte); } // by the part, at the line's pace

  void sent(uint8_t byte) { // by the part
    if (tx_.size() < kTxBacklog) tx_.push_back(static_cast<char>(byte));
    out_log_.add(byte);
  }

  // Writes what the part sent, as the host's side hears it at the line's
  // own rate; a line nobody holds loses it, as a closed serial port does.
  void flush_tx(bool held) {
    if (!held) host_.clear();
    if (!tx_.empty()) {
      if (held && host_.size() < kTxBacklog)
        host_ += board::hear(tx_, avr_.baud(), line_baud()).bytes;
      tx_.clear();
    }
    if (host_.empty()) return;
    ssize_t n = write(pty_.master(), host_.data(), host_.size());
    if (n > 0)
      host_.erase(0, static_cast<size_t>(n));
    else if (errno != EAGAIN || host_.size() >= kTxBacklog)
      host_.clear();
  }

  bool wants_input() const { return avr_.uart_in_pending() < kRxBacklog; }

  // What poll said of the master: bytes for the part, or none left to read.
  void serve(short revents) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[kRxBacklog];
    ssize_t n = read(pty_.master(), buf, sizeof buf);
    if (n > 0) {
      board::Heard heard =
          board::hear(std::string(buf, static_cast<size_t>(n)), line_baud(), avr_.baud());
      for (size_t i = 0; i < heard.bytes.size(); i++)
        avr_.uart_in(static_cast<uint8_t>(heard.bytes[i]), heard.framing[i]);
    } else if (n == 0 || errno == EIO) {
      drained_ = true; // no slave open, and nothing left that it wrote
    }
  }
  // Until someone opens the line again, a master without its slave only
  // hangs up (and a ready descriptor would keep the loop from its signals).
  void opened() { drained_ = false; }
  bool watch_master() const { return !drained_; }
  void flush_logs(bool all) {
    in_log_.flush_idle(all);
    out_log_.flush_idle(all);
  }

private:
  // The rate the host's side set (a pseudo-terminal's master reads the line's termios).
  uint32_t line_baud() const {
    termios t{};
    if (tcgetattr(pty_.master(), &t) != 0) return board::kLineBaud;
    uint32_t baud = board::baud_of(cfgetospeed(&t));
    return baud ? baud : board::kLineBaud;
  }

  board::AvrBoard &avr_;
  simline::Pty &pty_;
  std::string tx_;   // sent by the part, not yet on the line
  std::string host_; // as the host's side heard it, not yet taken by the pty
  simline::TrafficLog in_log_{"<- "}, out_log_{"-> "};
  bool drained_ = false; // no slave open, and its bytes all read
};

// Keeps the simulated time in step with the wall clock.
class Pacer {
public:
  explicit Pacer(uint64_t start_cycle) : start_(Clock::now()), start_cycle_(start_cycle) {}

  uint64_t target() {
    auto elapsed = std::chrono::duration_cast<microseconds>(Clock::now() - start_).count();
    return start_cycle_ + static_cast<uint64_t>(elapsed) * (board::kCpuHz / 1000000);
  }
  // A part that fell far behind (a busy machine) goes on from here, rather
  // than rushing to catch up.
  void forgive(uint64_t cycle) {
    uint64_t max_lag = kMaxLag.count() * (board::kCpuHz / 1000);
    uint64_t t = target();
    if (t > cycle + max_lag) start_cycle_ += cycle + max_lag - t;
  }
  // How long to wait until the part should run again.
  milliseconds wait_for(const board::AvrBoard &avr) {
    uint64_t now = target();
    uint64_t wake = avr.cycle() + kSlice.count() * (board::kCpuHz / 1000);
    if (avr.sleeping()) wake = std::max(wake, avr.next_event_cycle());
    if (wake <= now) return milliseconds(0);
    uint64_t ms = (wake - now) / (board::kCpuHz / 1000) + 1;
    return std::min<milliseconds>(milliseconds(ms), kMaxWait);
  }

private:
  Clock::time_point start_;
  uint64_t start_cycle_;
};

std::unique_ptr<board::ChipBus> make_bus(const Options &o) {
  if (!o.chip) return nullptr;
  std::vector<fmchip::Station> stations = fmchip::Chip::default_stations();
  if (!o.stations.empty() && !fmchip::Chip::parse_stations(o.stations, stations))
    usage("bad station list " + o.stations);
  auto bus = std::make_unique<board::ChipBus>(stations);
  bus->chip().set_variant(o.chip_variant);
  if (o.bus_stuck) bus->chip().set_presence(fmchip::Presence::HoldBus);
  bus->chip().power_up(kChipSettleUs);
  bus->chip().on_event = [](const std::string &what) { simline::trace("chip: " + what); };
  return bus;
}

// The module's faults at their moments of the part's time, each once.
class ChipFaults {
public:
  explicit ChipFaults(const Options &o)
      : reset_at_(cycle_of(o.chip_reset_at)), hold_at_(cycle_of(o.chip_hold_scl_at)) {}
  void apply(const board::AvrBoard &avr, board::ChipBus &bus) {
    if (due(reset_at_, avr)) bus.chip().brown_out(kChipSettleUs);
    if (due(hold_at_, avr)) {
      bus.chip().set_presence(fmchip::Presence::HoldScl);
      simline::trace("chip: holds SCL low");
    }
  }

private:
  static constexpr uint64_t kNever = UINT64_MAX;
  static uint64_t cycle_of(std::optional<milliseconds> at) {
    return at ? static_cast<uint64_t>(at->count()) * (board::kCpuHz / 1000) : kNever;
  }
  static bool due(uint64_t &at, const board::AvrBoard &avr) {
    if (avr.cycle() < at) return false;
    at = kNever;
    return true;
  }
  uint64_t reset_at_, hold_at_; // cycles
};

// The part in step with the wall clock until a signal, or until the line
// has been free for --idle-exit; false when the firmware can run no more.
bool serve(const Options &o, board::AvrBoard &avr, board::ChipBus *bus, Bridge &line,
           board::LineWatch &watch, const std::function<void()> &dtr_rose, int master,
           const sigset_t &unblocked) {
  Pacer pacer(avr.cycle());
  ChipFaults faults(o);
  while (!simline::quit) {
    if (!avr.run_until(pacer.target())) return false;
    pacer.forgive(avr.cycle());
    line.flush_tx(watch.held() || o.hold);
    if (bus) bus->sync();
    if (bus) faults.apply(avr, *bus);
    line.flush_logs(false);
    if (o.idle_exit && watch.free_for() >= *o.idle_exit) {
      char words[64];
      snprintf(words, sizeof words, "line free for %g s", o.idle_exit->count() / 1000.0);
      simline::trace(words);
      break;
    }
    milliseconds wait = std::min(pacer.wait_for(avr), simline::TrafficLog::kIdle);
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    bool read_master = line.watch_master() && line.wants_input();
    pollfd fds[] = {{read_master ? master : -1, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (ppoll(fds, 2, &ts, &unblocked) <= 0) continue;
    if (fds[1].revents)
      watch.take(
          master, [&] { line.opened(); }, dtr_rose);
    if (read_master) line.serve(fds[0].revents);
  }
  line.flush_logs(true);
  return true;
}

// Loads the firmware and the bootloader; "" when the part is ready.
std::string load(const Options &o, board::AvrBoard &avr) {
  if (std::string why = avr.load(o.firmware); !why.empty()) return why;
  for (const Bootloader &b : bootloaders()) {
    if (o.bootloader != b.name) continue;
    if (!b.start) return "";
    if (b.hex.empty()) return std::string("no ") + b.name + " bootloader was built or installed";
    return avr.load_bootloader(b.hex, b.start);
  }
  usage("unknown bootloader " + o.bootloader);
}

// The EEPROM file of --eeprom: what it holds, or nothing for a new board.
std::vector<uint8_t> read_eeprom(const std::string &path) {
  std::vector<uint8_t> bytes;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    for (int c; (c = fgetc(f)) != EOF;)
      bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
  }
  return bytes;
}

bool write_eeprom(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  bool ok = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) perror(("quelta-board: " + path).c_str());
  return ok;
}

// A serial port's driver starts with HUPCL set (a pseudo-terminal's
// without): a program that keeps the line's settings drops DTR at its close,
// and its next open resets the board, as avrdude's does on a desk.
bool hang_up_on_close(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return false;
  t.c_cflag |= HUPCL;
  return tcsetattr(master, TCSANOW, &t) == 0;
}

void trace_reset(board::ResetCause cause) {
  if (cause == board::ResetCause::External) simline::trace("reset: external (DTR)");
  if (cause == board::ResetCause::Watchdog) simline::trace("reset: watchdog");
}

int run(const Options &o, const sigset_t &unblocked) {
  std::unique_ptr<board::ChipBus> bus = make_bus(o);
  simline::Pty pty;
  board::LineWatch watch;
  if (!pty.open(o.hold) || !hang_up_on_close(pty.master()) ||
      !watch.watch(pty.slave_path(), o.hold)) {
    perror("quelta-board: pseudo-terminal");
    return 1;
  }
  Bridge *bridge = nullptr; // set before the part first runs, which is when it calls back
  board::AvrBoard avr(bus.get(),
                      {[&](uint8_t b) { bridge->sent(b); }, [&](uint8_t b) { bridge->received(b); },
                       [&](const std::string &what) {
                         fprintf(stderr, "quelta-board: %.6f s: %s\n", avr.seconds(), what.c_str());
                       },
                       trace_reset});
  Bridge line(avr, pty);
  bridge = &line;
  if (bus) bus->set_clock([&avr] { return avr.cycle() / (board::kCpuHz / 1000000); });
  if (std::string why = load(o, avr); !why.empty()) {
    fprintf(stderr, "quelta-board: %s\n", why.c_str());
    return 1;
  }
  if (!o.eeprom.empty()) avr.set_eeprom(read_eeprom(o.eeprom));
  // The line opens once the firmware listens: what a panel sends at once
  // must not fall into the part's first milliseconds.
  while (!avr.receiver_on() && avr.cycle() < kBootCycles)
    if (!avr.run_until(avr.cycle() + board::kCpuHz / 1000)) return 1;
  simline::trace(pty.slave_path());
  auto dtr_rose = [&] {
    if (o.auto_reset) avr.reset_external();
  };
  bool served = serve(o, avr, bus.get(), line, watch, dtr_rose, pty.master(), unblocked);
  if (!o.eeprom.empty() && !write_eeprom(o.eeprom, avr.eeprom())) return 1;
  return served ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  sigset_t unblocked = simline::catch_quit_signals();
  return run(o, unblocked);
}
