// quelta-board: the receiver's firmware on an emulated ATmega328P, with the
// FM chip model on its TWI bus and its UART on a pseudo-terminal.
//
// Prints the slave's path as its first line; point the panel at that path.
// Then, line by line: the bytes on the line ("<- " received from the
// panel, "-> " sent by the firmware, control bytes escaped, one line per
// LF) and what the chip did ("chip: tuned 99.0 MHz"). Faults of the
// firmware (a crash, an undefined instruction, a watchdog reset) go to
// standard error with the simulated time.
//
//   quelta-board [--no-chip | --bus-stuck] [--stations LIST] [--hold] [FIRMWARE]
//
//   FIRMWARE         the firmware, ELF or Intel HEX (.hex); by default the
//                    one the build made, or the installed HEX file
//   --no-chip        nothing on the I2C bus: a board without its module
//   --stations LIST  the stations seeking finds, in MHz: "88.3,99.0,104.3"
//   --bus-stuck      the chip holds SDA low from power-up until the firmware
//                    recovers the bus (clock pulses, then a STOP)
//   --hold           keep a slave descriptor open, so the line stays up
//                    between panel runs
//
// The part runs in step with the wall clock and idles while the firmware
// sleeps. Bytes cross the line at the UART's own rate, both ways. Ends on
// SIGTERM, SIGINT, or a few seconds after the panel that talked to it has
// closed the line for good.
#include "avr_board.h"
#include "board_bus.h"
#include "simline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr milliseconds kPeerGone{3000}; // no slave open this long: the panel has ended
constexpr milliseconds kMaxWait{100};   // longest wait, also while the part sleeps
constexpr milliseconds kSlice{1};       // while the part runs, it catches up this often
constexpr milliseconds kMaxLag{200};    // further behind the clock, it stops catching up
constexpr milliseconds kRetry{10};      // wait before reading again with no slave open
constexpr size_t kRxBacklog = 64;       // bytes read ahead of the UART; the rest wait in the pty
constexpr size_t kTxBacklog = 4096;     // bytes kept for a line that does not take them
constexpr uint64_t kBootCycles = board::kCpuHz / 10; // the longest the line waits for the UART

// The installed HEX file beside an installed program, else the build's ELF.
std::string default_firmware() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir.erase(dir.rfind('/'));
    std::string installed = dir + "/../share/quelta/firmware/" QUELTA_FIRMWARE_HEX_NAME;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return QUELTA_FIRMWARE_ELF;
}

struct Options {
  std::string firmware = default_firmware();
  bool chip = true;
  std::string stations;
  bool hold = false;
  bool bus_stuck = false;
};

[[noreturn]] void usage(const std::string &why) {
  fprintf(stderr,
          "quelta-board: %s\nusage: quelta-board [--no-chip | --bus-stuck] [--stations LIST] "
          "[--hold] [FIRMWARE]\n",
          why.c_str());
  exit(2);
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
    else if (!a.empty() && a[0] != '-' && !firmware_given)
      o.firmware = a, firmware_given = true;
    else
      usage("unknown or incomplete option " + a);
  }
  if (o.bus_stuck && !o.chip) usage("--bus-stuck needs the chip");
  if (o.firmware.empty()) usage("no firmware given, and none was built or installed");
  return o;
}

// The line, the board, and the traffic between them.
class Bridge {
public:
  Bridge(board::AvrBoard &avr, simline::Pty &pty) : avr_(avr), pty_(pty) {}

  void received(uint8_t byte) { in_log_.add(byte); } // by the firmware, at the line's pace

  void sent(uint8_t byte) { // by the firmware
    if (tx_.size() < kTxBacklog) tx_.push_back(static_cast<char>(byte));
    out_log_.add(byte);
  }

  // Writes what the firmware sent; a line nobody holds loses it.
  void flush_tx() {
    if (tx_.empty()) return;
    ssize_t n = write(pty_.master(), tx_.data(), tx_.size());
    if (n > 0)
      tx_.erase(0, static_cast<size_t>(n));
    else if (errno != EAGAIN)
      tx_.clear();
    if (n < 0 && errno == EAGAIN && tx_.size() >= kTxBacklog) tx_.clear();
  }

  bool wants_input() const { return avr_.uart_in_pending() < kRxBacklog; }

  // What poll said of the master: bytes for the board, or no slave open.
  void serve(short revents) {
    bool none_open = revents & (POLLHUP | POLLERR);
    if (revents & POLLIN) {
      char buf[kRxBacklog];
      ssize_t n = read(pty_.master(), buf, sizeof buf);
      if (n > 0) {
        peer_talked_ = true;
        for (ssize_t i = 0; i < n; i++)
          avr_.uart_in(static_cast<uint8_t>(buf[i]));
      } else if (n == 0 || errno == EIO) {
        none_open = true;
      }
    }
    if (none_open) {
      quiet_until_ = Clock::now() + kRetry;
      if (!gone_since_) gone_since_ = Clock::now();
    } else if (revents) {
      gone_since_.reset();
    }
  }

  bool watch_master() const { return Clock::now() >= quiet_until_; }
  bool peer_ended() const {
    return peer_talked_ && gone_since_ && Clock::now() - *gone_since_ >= kPeerGone;
  }
  void flush_logs(bool all) {
    in_log_.flush_idle(all);
    out_log_.flush_idle(all);
  }

private:
  board::AvrBoard &avr_;
  simline::Pty &pty_;
  std::string tx_; // sent by the firmware, not yet on the line
  simline::TrafficLog in_log_{"<- "}, out_log_{"-> "};
  bool peer_talked_ = false;                    // a panel has sent bytes to the board
  std::optional<Clock::time_point> gone_since_; // since when no slave is open
  Clock::time_point quiet_until_ = Clock::now();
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
  if (o.bus_stuck) bus->chip().set_presence(fmchip::Presence::HoldBus);
  bus->chip().on_event = [](const std::string &what) { simline::trace("chip: " + what); };
  return bus;
}

// The part in step with the wall clock until a signal or the panel's end;
// false when the firmware can run no more.
bool serve(board::AvrBoard &avr, board::ChipBus *bus, Bridge &line, int master,
           const sigset_t &unblocked) {
  Pacer pacer(avr.cycle());
  while (!simline::quit) {
    if (!avr.run_until(pacer.target())) return false;
    pacer.forgive(avr.cycle());
    line.flush_tx();
    if (bus) bus->sync();
    line.flush_logs(false);
    if (line.peer_ended()) {
      simline::trace("peer closed");
      break;
    }
    milliseconds wait = std::min(pacer.wait_for(avr), simline::TrafficLog::kIdle);
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    bool watch = line.watch_master() && line.wants_input();
    pollfd fd{watch ? master : -1, POLLIN, 0};
    if (ppoll(&fd, 1, &ts, &unblocked) > 0 && watch) line.serve(fd.revents);
  }
  line.flush_logs(true);
  return true;
}

int run(const Options &o, const sigset_t &unblocked) {
  std::unique_ptr<board::ChipBus> bus = make_bus(o);
  simline::Pty pty;
  if (!pty.open(o.hold)) {
    perror("quelta-board: pseudo-terminal");
    return 1;
  }
  Bridge *bridge = nullptr; // set before the part first runs, which is when it calls back
  board::AvrBoard avr(bus.get(),
                      {[&](uint8_t b) { bridge->sent(b); }, [&](uint8_t b) { bridge->received(b); },
                       [&](const std::string &what) {
                         fprintf(stderr, "quelta-board: %.6f s: %s\n", avr.seconds(), what.c_str());
                       },
                       nullptr});
  Bridge line(avr, pty);
  bridge = &line;
  if (bus) bus->set_clock([&avr] { return avr.cycle() / (board::kCpuHz / 1000000); });
  if (std::string why = avr.load(o.firmware); !why.empty()) {
    fprintf(stderr, "quelta-board: %s\n", why.c_str());
    return 1;
  }
  // The line opens once the firmware listens: what a panel sends at once
  // must not fall into the part's first milliseconds.
  while (!avr.receiver_on() && avr.cycle() < kBootCycles)
    if (!avr.run_until(avr.cycle() + board::kCpuHz / 1000)) return 1;
  simline::trace(pty.slave_path());
  return serve(avr, bus.get(), line, pty.master(), unblocked) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  sigset_t unblocked = simline::catch_quit_signals();
  return run(o, unblocked);
}
