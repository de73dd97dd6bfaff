// quelta-board: the receiver's firmware on an emulated Arduino Uno (an
// ATmega328P with a bootloader), with the FM chip model on its TWI bus and
// its UART on a pseudo-terminal. What it prints, its options and when it
// ends: options.cpp, whose table is also its --help.
#include "avr_board.h"
#include "board_bus.h"
#include "board_files.h"
#include "line_bridge.h"
#include "options.h"
#include "serial_line.h"
#include "simline.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <vector>

namespace {

using namespace board;
using std::chrono::milliseconds;

constexpr uint64_t kBootCycles = kCpuHz; // the longest the line waits for the firmware

std::unique_ptr<ChipBus> make_bus(const Options &o, std::function<uint64_t()> now_us) {
  if (!o.chip) return nullptr;
  std::vector<fmchip::Station> stations = fmchip::Chip::default_stations();
  if (!o.stations.empty() && !fmchip::Chip::parse_stations(o.stations, stations))
    usage("bad station list " + o.stations);
  auto bus = std::make_unique<ChipBus>(stations, std::move(now_us));
  bus->chip().set_variant(o.chip_variant);
  if (o.bus_stuck) bus->chip().set_presence(fmchip::Presence::HoldBus);
  if (o.chip_nack_one_in)
    bus->chip().miss_acks_at_random(o.chip_nack_one_in, o.chip_nack_seed.value_or(1));
  bus->chip().power_up(kChipSettleUs);
  bus->chip().on_event = [](const std::string &what) { simline::trace("chip: " + what); };
  return bus;
}

std::optional<uint64_t> microseconds_of(std::optional<milliseconds> at) {
  if (!at) return std::nullopt;
  return static_cast<uint64_t>(at->count()) * 1000;
}

uint64_t part_us(const AvrBoard &avr) {
  return avr.cycle() / (kCpuHz / 1000000);
}

void trace_reset(ResetCause cause) {
  if (cause == ResetCause::External) simline::trace("reset: external (DTR)");
  if (cause == ResetCause::Watchdog) simline::trace("reset: watchdog");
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

// The board on the desk: its line, who holds it, the bridge between the
// line and the part, the module on the bus and the part itself, made in
// that order, each given at its making what it needs of those before it
// (the bus reads the part's clock only once the part runs).
struct Desk {
  explicit Desk(const Options &options) : o(options) {}

  bool open_line();
  std::string load_bootloader(); // "" when the part is ready
  bool boot();                   // runs the part until its firmware listens on the line
  bool serve(const sigset_t &unblocked);

  // How long the loop may wait before --idle-exit is due; `longest` without it.
  milliseconds until_idle_exit(milliseconds longest) const;

  const Options &o;
  simline::Pty pty;
  LineWatch watch;
  LineBridge line{pty};
  std::unique_ptr<ChipBus> bus = make_bus(o, [this] { return part_us(avr); });
  AvrBoard avr{bus.get(),
               {[this](uint8_t b) { line.sent(b); }, [this](uint8_t b) { line.received(b); },
                [this](const std::string &what) {
                  fprintf(stderr, "quelta-board: %.6f s: %s\n", avr.seconds(), what.c_str());
                },
                trace_reset}};
};

bool Desk::open_line() {
  return pty.open(o.hold) && hang_up_on_close(pty.master()) &&
         watch.watch(pty.slave_path(), o.hold);
}

std::string Desk::load_bootloader() {
  for (const Bootloader &b : bootloaders()) {
    if (o.bootloader != b.name) continue;
    if (!b.start) return "";
    if (b.hex.empty()) return std::string("no ") + b.name + " bootloader was built or installed";
    return avr.load_bootloader(b.hex, b.start);
  }
  usage("unknown bootloader " + o.bootloader);
}

// The line opens once the firmware listens: what a panel sends at once
// must not fall into the part's first milliseconds.
bool Desk::boot() {
  while (!avr.receiver_on() && avr.cycle() < kBootCycles)
    if (!avr.run_until(avr.cycle() + kCpuHz / 1000)) return false;
  return true;
}

milliseconds Desk::until_idle_exit(milliseconds longest) const {
  if (!o.idle_exit || watch.held()) return longest;
  auto left = *o.idle_exit - std::chrono::duration_cast<milliseconds>(watch.free_for());
  return std::clamp(left + milliseconds(1), milliseconds(0), longest);
}

// The part in step with the wall clock until a signal, or until the line
// has been free for --idle-exit; false when the firmware can run no more.
bool Desk::serve(const sigset_t &unblocked) {
  Pacer pacer(avr.cycle());
  ChipFaults faults(microseconds_of(o.chip_reset_at), microseconds_of(o.chip_hold_scl_at),
                    microseconds_of(o.chip_nack_at), o.chip_nacks.value_or(1));
  auto dtr_rose = [&] {
    if (o.auto_reset) avr.reset_external();
  };
  while (!simline::quit) {
    if (!avr.run_until(pacer.target())) return false;
    pacer.forgive(avr.cycle());
    line.flush_tx(avr, watch.held() || o.hold);
    if (bus) bus->sync();
    if (bus) faults.apply(part_us(avr), *bus);
    line.flush_logs(false);
    if (o.idle_exit && watch.free_for() >= *o.idle_exit) {
      char words[64];
      snprintf(words, sizeof words, "line free for %g s", o.idle_exit->count() / 1000.0);
      simline::trace(words);
      break;
    }
    milliseconds wait = until_idle_exit(std::min(pacer.wait_for(avr), simline::TrafficLog::kIdle));
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    bool read_master = line.watch_master() && line.wants_input(avr);
    pollfd fds[] = {{read_master ? pty.master() : -1, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (ppoll(fds, 2, &ts, &unblocked) <= 0) continue;
    if (fds[1].revents)
      watch.take(
          pty.master(), [&] { line.opened(); }, dtr_rose);
    if (read_master) line.serve(avr, fds[0].revents);
  }
  line.flush_logs(true);
  return true;
}

int run(const Options &o, const sigset_t &unblocked) {
  Desk desk(o);
  // A file that is no firmware is the user's mistake, like a bad option:
  // said before anything runs, with the same status.
  if (std::string why = desk.avr.load(o.firmware); !why.empty()) {
    fprintf(stderr, "quelta-board: %s\n", why.c_str());
    return 2;
  }
  if (!desk.open_line()) {
    perror("quelta-board: pseudo-terminal");
    return 1;
  }
  if (std::string why = desk.load_bootloader(); !why.empty()) {
    fprintf(stderr, "quelta-board: %s\n", why.c_str());
    return 1;
  }
  if (!o.eeprom.empty()) desk.avr.set_eeprom(read_eeprom(o.eeprom));
  if (!desk.boot()) return 1;
  simline::trace(desk.pty.slave_path());
  bool served = desk.serve(unblocked);
  if (!o.eeprom.empty() && !write_eeprom(o.eeprom, desk.avr.eeprom())) return 1;
  return served ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  sigset_t unblocked = simline::catch_quit_signals();
  return run(o, unblocked);
}
