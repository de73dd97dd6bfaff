// quelta-board: the receiver's firmware on an emulated Arduino Uno (an
// ATmega328P with a bootloader), with the FM chip model on its TWI bus and
// its UART on a pseudo-terminal. What it prints, its options and when it
// ends: kAbout and kOptions below, which are also its --help.
#include "avr_board.h"
#include "board_bus.h"
#include "line_bridge.h"
#include "serial_line.h"
#include "simline.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using std::chrono::milliseconds;

constexpr const char *kName = "quelta-board";   // as installed, and in the build
constexpr double kLongestOption = 1e6;          // seconds: a time option beyond this is a typo
constexpr uint64_t kBootCycles = board::kCpuHz; // the longest the line waits for the firmware

// ---- Files ------------------------------------------------------------------
// Found from where the program is, never from where it was built: installed,
// the firmware folder beside bin; in the build tree, where the build puts
// each file (paths relative to the program's folder).

std::string program_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/'));
}

// The installed file, else the build's ("" for a file the build has none
// of); "" when neither is there.
std::string find_file(const char *name, const char *built) {
  std::string dir = program_dir();
  if (dir.empty()) return "";
  for (std::string path : {dir + "/" + QUELTA_TO_INSTALLED_FIRMWARE + "/" + name,
                           *built ? dir + "/" + built : std::string()})
    if (!path.empty() && access(path.c_str(), R_OK) == 0) return path;
  return "";
}

std::string default_firmware() {
  return find_file(QUELTA_FIRMWARE_HEX_NAME, QUELTA_BUILT_FIRMWARE_ELF);
}

// The bootloaders the board knows, with the boot section their fuses give.
struct Bootloader {
  const char *name;
  std::string hex; // "" for none, or when neither the build nor the package has it
  uint32_t start;  // byte address of the boot section
};

std::vector<Bootloader> bootloaders() {
  return {{"optiboot", find_file(QUELTA_OPTIBOOT_HEX_NAME, QUELTA_BUILT_OPTIBOOT_HEX),
           board::kOptibootStart},
          {"old", QUELTA_OLD_BOOTLOADER_HEX, board::kOldBootStart}, // arduino-core-avr's
          {"none", "", 0}};
}

// ---- Options ----------------------------------------------------------------

struct Options {
  std::string firmware;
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

constexpr const char *kUsage = "usage: quelta-board [OPTION]... [FIRMWARE]\n";

constexpr const char *kAbout =
    "The receiver's firmware on an emulated Arduino Uno (an ATmega328P with a\n"
    "bootloader), with the FM chip model on its I2C bus and its UART on a\n"
    "pseudo-terminal.\n"
    "\n"
    "It prints the line's path first: point the panel at it. Then, a line each:\n"
    "the bytes on the line (\"<- \" received from the panel, \"-> \" sent by the\n"
    "part, control bytes escaped), what the chip did (\"chip: tuned 99.0 MHz\"),\n"
    "and the part's resets (\"reset: external (DTR)\", \"reset: watchdog\"). Faults\n"
    "of the firmware (a crash, an undefined instruction, a watchdog reset the\n"
    "bootloader did not ask for) go to standard error with the simulated time.\n"
    "\n"
    "  FIRMWARE              the firmware, ELF or Intel HEX (.hex); by default the\n"
    "                        installed HEX file, or the one the build made\n";

constexpr const char *kEnds =
    "\n"
    "As on a desk: opening the line raises DTR and resets the part (the first\n"
    "open, and every open after a close with HUPCL set), the bootloader listens\n"
    "before it starts the firmware, and bytes cross the line at each side's own\n"
    "baud rate. The part runs in step with the wall clock.\n"
    "\n"
    "It ends at once on SIGINT (Ctrl-C) or SIGTERM. With --idle-exit S it ends\n"
    "S seconds after the last program holding the line closed it (or after its\n"
    "start, if none opens it); without, it never ends by itself. A firmware that\n"
    "crashes, or stops for good, ends it with status 1.\n"
    "See man quelta.\n";

[[noreturn]] void usage(const std::string &why) {
  fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kName, why.c_str(), kUsage,
          kName);
  exit(2);
}

// A time in seconds, as an option's value.
milliseconds seconds_option(const char *value) {
  char *end = nullptr;
  double s = strtod(value, &end);
  if (end == value || *end || !(s >= 0) || s > kLongestOption)
    usage("bad time in seconds: " + std::string(value));
  return milliseconds(static_cast<int64_t>(s * 1000));
}

// A chip's time in whole milliseconds, 1 to 10000, as an option's value; in
// microseconds.
uint64_t chip_ms_option(const char *value) {
  char *end = nullptr;
  long ms = strtol(value, &end, 10);
  if (end == value || *end || ms < 1 || ms > 10000)
    usage("bad time in milliseconds (1 to 10000): " + std::string(value));
  return static_cast<uint64_t>(ms) * 1000;
}

// A variant of the chip model, which needs the chip.
fmchip::Variant &variant(Options &o) {
  o.chip_variant_given = true;
  return o.chip_variant;
}

struct Option {
  const char *name;
  const char *value; // what its value is called in the help; nullptr: it takes none
  const char *help;  // lines after the first start with a space
  void (*set)(Options &o, const char *value);
};

// Every option: what parses it and what --help says of it.
const Option kOptions[] = {
    {"--bootloader", "B",
     "what sits in the boot section and runs first after\n"
     " each reset: optiboot (the Uno's and the new Nano's,\n"
     " 115200 baud; the default), old (the first Nanos',\n"
     " 57600 baud), none (the firmware starts at once)",
     [](Options &o, const char *v) { o.bootloader = v; }},
    {"--no-auto-reset", nullptr,
     "opening the line does not reset the part: a board\n"
     " whose reset capacitor was cut, a Pro Mini without DTR",
     [](Options &o, const char *) { o.auto_reset = false; }},
    {"--no-chip", nullptr, "nothing on the I2C bus: a board without its module",
     [](Options &o, const char *) { o.chip = false; }},
    {"--stations", "LIST", "the stations seeking finds, in MHz: \"88.3,99.0,104.3\"",
     [](Options &o, const char *v) { o.stations = v; }},
    {"--bus-stuck", nullptr,
     "the chip holds SDA low from power-up until the\n"
     " firmware recovers the bus (clock pulses, then a STOP)",
     [](Options &o, const char *) { o.bus_stuck = true; }},
    {"--hold", nullptr,
     "keep a descriptor of the line open, so that it stays\n"
     " up between panel runs",
     [](Options &o, const char *) { o.hold = true; }},
    {"--idle-exit", "S",
     "end once no one has held the line for S seconds\n"
     " without a break (for scripts)",
     [](Options &o, const char *v) { o.idle_exit = seconds_option(v); }},
    {"--chip-reset-at", "S",
     "the module alone loses its power for a moment at S\n"
     " seconds of the part's time (a brown-out, a loose\n"
     " wire): its registers go back to their reset values",
     [](Options &o, const char *v) { o.chip_reset_at = seconds_option(v); }},
    {"--chip-hold-scl-at", "S",
     "from S seconds of the part's time on, the module\n"
     " holds SCL low for good (stuck in a clock stretch):\n"
     " no TWI operation ends",
     [](Options &o, const char *v) { o.chip_hold_scl_at = seconds_option(v); }},
    {"--eeprom", "FILE",
     "the EEPROM's bytes kept in FILE: read at the start\n"
     " (a new file is an erased EEPROM), written at the\n"
     " end, so that the next run is this board powered again",
     [](Options &o, const char *v) { o.eeprom = v; }},
    {"--chip-reset-keeps-crystal", nullptr,
     "a soft reset leaves the module's crystal running\n"
     " (by default it restarts: 0.5 s before a tune works)",
     [](Options &o, const char *) { variant(o).reset_restarts_oscillator = false; }},
    {"--chip-early-tune-waits", nullptr,
     "a tune asked before the crystal runs ends once it\n"
     " runs (by default it is lost, and never ends)",
     [](Options &o, const char *) { variant(o).early_tune = fmchip::EarlyTune::Late; }},
    {"--chip-no-random-access", nullptr,
     "the module answers 0x10 only, not 0x11, as some\n"
     " modules sold under the chip's name",
     [](Options &o, const char *) { variant(o).random_access = false; }},
    {"--chip-seek-ms", "MS", "a seek's time for each channel tried (default 35)",
     [](Options &o, const char *v) { variant(o).seek_step_us = chip_ms_option(v); }},
    {"--chip-crystal-ms", "MS",
     "the module's crystal starts MS after ENABLE or a\n"
     " soft reset (default 500; a slow one takes longer)",
     [](Options &o, const char *v) { variant(o).oscillator_us = chip_ms_option(v); }},
};

// --help and --version, as GNU programs answer them: on standard output.
[[noreturn]] void answer(const std::string &text) {
  fputs(text.c_str(), stdout);
  exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
}

std::string help() {
  constexpr int kColumn = 24; // where the options' words start
  std::string out = std::string(kUsage) + kAbout;
  auto row = [&](std::string left, const char *words) {
    left = "  " + left;
    left.resize(std::max<size_t>(left.size() + 1, kColumn), ' ');
    for (const char *p = words; *p; p++)
      if (*p == '\n') {
        out += left + "\n";
        left.assign(kColumn - 1, ' ');
      } else {
        left += *p;
      }
    out += left + "\n";
  };
  for (const Option &o : kOptions)
    row(o.value ? std::string(o.name) + " " + o.value : o.name, o.help);
  row("--help", "show this help and end");
  row("--version", "show the version and end");
  return out + kEnds;
}

Options parse(int argc, char **argv) {
  Options o;
  bool firmware_given = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help") answer(help());
    if (a == "--version") answer(std::string(kName) + " (quelta) " QUELTA_VERSION "\n");
    auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                              [&](const Option &k) { return a == k.name; });
    if (known != std::end(kOptions)) {
      if (known->value && i + 1 == argc) usage(a + " needs its " + known->value);
      known->set(o, known->value ? argv[++i] : nullptr);
    } else if (!a.empty() && a[0] != '-' && !firmware_given) {
      o.firmware = a, firmware_given = true;
    } else {
      usage("unknown or incomplete option " + a);
    }
  }
  if ((o.bus_stuck || o.chip_reset_at || o.chip_hold_scl_at || o.chip_variant_given) && !o.chip)
    usage("the chip's faults and variants need the chip");
  if (!firmware_given) o.firmware = default_firmware();
  if (o.firmware.empty()) usage("no firmware given, and none was built or installed");
  return o;
}

// ---- The board --------------------------------------------------------------

std::unique_ptr<board::ChipBus> make_bus(const Options &o) {
  if (!o.chip) return nullptr;
  std::vector<fmchip::Station> stations = fmchip::Chip::default_stations();
  if (!o.stations.empty() && !fmchip::Chip::parse_stations(o.stations, stations))
    usage("bad station list " + o.stations);
  auto bus = std::make_unique<board::ChipBus>(stations);
  bus->chip().set_variant(o.chip_variant);
  if (o.bus_stuck) bus->chip().set_presence(fmchip::Presence::HoldBus);
  bus->chip().power_up(board::kChipSettleUs);
  bus->chip().on_event = [](const std::string &what) { simline::trace("chip: " + what); };
  return bus;
}

std::optional<uint64_t> microseconds_of(std::optional<milliseconds> at) {
  if (!at) return std::nullopt;
  return static_cast<uint64_t>(at->count()) * 1000;
}

uint64_t part_us(const board::AvrBoard &avr) {
  return avr.cycle() / (board::kCpuHz / 1000000);
}

// How long the loop may wait before --idle-exit is due; `longest` without it.
milliseconds until_idle_exit(const Options &o, const board::LineWatch &watch,
                             milliseconds longest) {
  if (!o.idle_exit || watch.held()) return longest;
  auto left = *o.idle_exit - std::chrono::duration_cast<milliseconds>(watch.free_for());
  return std::clamp(left + milliseconds(1), milliseconds(0), longest);
}

// The part in step with the wall clock until a signal, or until the line
// has been free for --idle-exit; false when the firmware can run no more.
bool serve(const Options &o, board::AvrBoard &avr, board::ChipBus *bus, board::LineBridge &line,
           board::LineWatch &watch, const std::function<void()> &dtr_rose, int master,
           const sigset_t &unblocked) {
  board::Pacer pacer(avr.cycle());
  board::ChipFaults faults(microseconds_of(o.chip_reset_at), microseconds_of(o.chip_hold_scl_at));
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
    milliseconds wait = std::min(pacer.wait_for(avr), simline::TrafficLog::kIdle);
    wait = until_idle_exit(o, watch, wait);
    timespec ts{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    bool read_master = line.watch_master() && line.wants_input(avr);
    pollfd fds[] = {{read_master ? master : -1, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (ppoll(fds, 2, &ts, &unblocked) <= 0) continue;
    if (fds[1].revents)
      watch.take(
          master, [&] { line.opened(); }, dtr_rose);
    if (read_master) line.serve(avr, fds[0].revents);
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
  board::LineBridge line(pty);
  board::AvrBoard avr(bus.get(),
                      {[&](uint8_t b) { line.sent(b); }, [&](uint8_t b) { line.received(b); },
                       [&](const std::string &what) {
                         fprintf(stderr, "quelta-board: %.6f s: %s\n", avr.seconds(), what.c_str());
                       },
                       trace_reset});
  if (bus) bus->set_clock([&avr] { return part_us(avr); });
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
