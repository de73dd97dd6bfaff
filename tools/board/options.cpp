/*
 * Turns the command line into one Options value, or ends the program with an answer or a
 * complaint. A single table drives both sides: parse looks each option word up in it and calls the
 * entry's setter, and help prints the same entries. Setters that need a number or a fixed word go
 * through the small value parsers, which leave through usage on a bad value, so a setter stores
 * just what passed. Rules that tie options together wait until the whole command line is read, and
 * the default firmware is looked for last.
 */
#include "options.h"
#include "board_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace board {

namespace {

using std::chrono::milliseconds;

constexpr const char *kName = "quelta-board"; // as installed, and in the build
constexpr double kLongestOption = 1e6;        // seconds: a time option beyond this is a typo

// Ends in a newline because both usage and help put their next text straight after it.
constexpr const char *kUsage = "usage: quelta-board [OPTION]... [FIRMWARE]\n";

// Ends with the first row of the option list, FIRMWARE, set by hand so that its words start at
// column 24. It must stay directly before the table's rows and move with kColumn in help.
constexpr const char *kAbout =
    "The receiver's firmware on an emulated Arduino Uno (an ATmega328P with a\n"
    "bootloader), with the FM chip model on its I2C bus and its UART on a\n"
    "pseudo-terminal.\n"
    "\n"
    "It prints the line's path first: point the panel at it. Then, a line each:\n"
    "the bytes on the line (\"<- \" received from the panel, \"-> \" sent by the\n"
    "part, control bytes escaped), what the chip did (\"chip: tuned 99.0 MHz\"),\n"
    "when its sound starts and stops (\"chip: sound on\", \"chip: sound off\"),\n"
    "and the part's resets (\"reset: external (DTR)\", \"reset: watchdog\"). Faults\n"
    "of the firmware (a crash, an undefined instruction, a watchdog reset the\n"
    "bootloader did not ask for) go to standard error with the simulated time.\n"
    "\n"
    "  FIRMWARE              the firmware, ELF or Intel HEX (.hex); by default the\n"
    "                        installed HEX file, or the one the build made\n";

// Starts with an empty line, which parts it from the last option row.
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

// A time in seconds, as an option's value.
milliseconds seconds_option(const char *value) {
  char *end = nullptr;
  double s = strtod(value, &end);
  // No digits leave end at value, and trailing text leaves *end set. Written as !(s >= 0), the
  // test refuses NaN as well as negative times; the upper bound refuses infinity and keeps the
  // conversion below in range.
  if (end == value || *end || !(s >= 0) || s > kLongestOption)
    usage("bad time in seconds: " + std::string(value));
  // Fractions of a millisecond are cut off, not rounded: 1.5 gives 1500 ms, 0.0015 gives 1 ms.
  return milliseconds(static_cast<int64_t>(s * 1000));
}

// A chip's time in whole milliseconds, 1 to 10000, as an option's value; in
// microseconds.
uint64_t chip_ms_option(const char *value) {
  char *end = nullptr;
  long ms = strtol(value, &end, 10);
  // A number too big for long comes back from strtol as its largest value, which the upper bound
  // refuses, so errno needs no look.
  if (end == value || *end || ms < 1 || ms > 10000)
    usage("bad time in milliseconds (1 to 10000): " + std::string(value));
  // From milliseconds to the model's microseconds: 35 becomes 35000.
  return static_cast<uint64_t>(ms) * 1000;
}

// A whole number from lo to hi, as an option's value.
unsigned count_option(const char *value, unsigned lo, unsigned hi) {
  char *end = nullptr;
  unsigned long n = strtoul(value, &end, 10);
  // strtoul takes a minus sign and wraps the number round instead of failing, so a leading one is
  // refused by its character.
  if (end == value || *end || *value == '-' || n < lo || n > hi)
    usage("bad number (" + std::to_string(lo) + " to " + std::to_string(hi) +
          "): " + std::string(value));
  // Loses nothing: n is at most hi, which is itself an unsigned.
  return static_cast<unsigned>(n);
}

// One of the words of a choice, as an option's value.
template <typename T, size_t N>
T choice_option(const char *value, const std::pair<const char *, T> (&words)[N]) {
  // The array's type gives T and N, so a new word needs a new pair in its table and no change
  // here. The help text spells the words out separately and has to be changed along with them.
  for (const auto &w : words)
    if (std::string(value) == w.first) return w.second;
  // No return follows, because usage ends the program.
  usage("bad choice: " + std::string(value));
}

constexpr std::pair<const char *, fmchip::EarlyTune> kEarlyTunes[] = {
    {"deaf", fmchip::EarlyTune::Deaf},
    {"lost", fmchip::EarlyTune::Lost},
    {"late", fmchip::EarlyTune::Late}};
constexpr std::pair<const char *, fmchip::FmReady> kFmReadies[] = {
    {"never", fmchip::FmReady::Never},
    {"drops", fmchip::FmReady::Drops},
    {"reliable", fmchip::FmReady::Reliable}};
constexpr unsigned kMostNacks = 1000;     // a burst longer than this is a dead module
constexpr unsigned kRarestNack = 1000000; // one in K: beyond this, none in a day's run

// A variant of the chip model, which needs the chip.
fmchip::Variant &variant(Options &o) {
  // Noted apart from the value, since a variant may be set to what it already was; parse needs to
  // know that one was asked for, to refuse it together with --no-chip.
  o.chip_variant_given = true;
  return o.chip_variant;
}

// One row of the table. The setter is a plain function pointer, so its lambda can capture nothing
// and works on the Options it is handed; it gets nullptr when value is nullptr. The bootloader's
// name and the station list are stored unchecked here, and are checked where main.cpp uses them,
// which also ends through usage.
struct Option {
  const char *name;
  const char *value; // what its value is called in the help; nullptr: it takes none
  const char *help;  // lines after the first start with a space
  void (*set)(Options &o, const char *value);
};

// Every option: what parses it and what --help says of it, in the help's order.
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
    {"--chip-nack-at", "S",
     "at S seconds of the part's time, the next transfer\n"
     " (or the next N of --chip-nacks) misses its\n"
     " acknowledge: a glitch on long leads, registers kept",
     [](Options &o, const char *v) { o.chip_nack_at = seconds_option(v); }},
    {"--chip-nacks", "N",
     "how many transfers in a row --chip-nack-at fails\n"
     " (1 to 1000; default 1)",
     [](Options &o, const char *v) { o.chip_nacks = count_option(v, 1, kMostNacks); }},
    {"--chip-nack-one-in", "K",
     "from the start, one transfer in K at random misses\n"
     " its acknowledge (2 to 1000000)",
     [](Options &o, const char *v) { o.chip_nack_one_in = count_option(v, 2, kRarestNack); }},
    {"--chip-nack-seed", "N",
     "the random seed of --chip-nack-one-in's glitches, so\n"
     " that a run can be had again (default 1)",
     [](Options &o, const char *v) { o.chip_nack_seed = count_option(v, 0, UINT32_MAX); }},
    {"--eeprom", "FILE",
     "the EEPROM's bytes kept in FILE: read at the start\n"
     " (a new file is an erased EEPROM), written at the\n"
     " end, so that the next run is this board powered again",
     [](Options &o, const char *v) { o.eeprom = v; }},
    {"--chip-reset-keeps-crystal", nullptr,
     "a soft reset leaves the module's crystal running\n"
     " (by default it restarts: 0.5 s before a tune works)",
     [](Options &o, const char *) { variant(o).reset_restarts_oscillator = false; }},
    {"--chip-early-tune", "WHAT",
     "what a tune asked before the crystal runs does: deaf\n"
     " (it completes, and nothing is heard until the next\n"
     " tune; the default), lost (it never completes), late\n"
     " (it completes once the crystal runs)",
     [](Options &o, const char *v) { variant(o).early_tune = choice_option(v, kEarlyTunes); }},
    {"--chip-early-tune-waits", nullptr, "the same as --chip-early-tune late",
     [](Options &o, const char *) { variant(o).early_tune = fmchip::EarlyTune::Late; }},
    {"--chip-fm-ready", "WHEN",
     "how FM_READY reads once the crystal runs: never (the\n"
     " default), drops (0 on one status read in 4),\n"
     " reliable (always 1)",
     [](Options &o, const char *v) { variant(o).fm_ready = choice_option(v, kFmReadies); }},
    {"--chip-seek-shows-channel", nullptr,
     "the channels a seek tries show in READCHAN as it\n"
     " runs (by default READCHAN holds where the seek\n"
     " began until STC)",
     [](Options &o, const char *) { variant(o).seek_shows_channel = true; }},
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
  // The flush comes first, so that output which could not be written, as on a full disk, shows in
  // the exit status.
  exit(fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1);
}

// The usage line, the description, a row for each table entry, then the closing notes.
std::string help() {
  constexpr int kColumn = 24; // where the options' words start
  std::string out = std::string(kUsage) + kAbout;
  auto row = [&](std::string left, const char *words) {
    left = "  " + left;
    // Pads to column 24, or by one space when the left part is too long. "--bootloader B" with its
    // indent is 16 characters and is filled to 24; "--chip-reset-keeps-crystal" is 28, so its
    // words start at 29.
    left.resize(std::max<size_t>(left.size() + 1, kColumn), ' ');
    for (const char *p = words; *p; p++)
      if (*p == '\n') {
        out += left + "\n";
        // One short of the column: the space that starts each further line of a help text fills
        // the last place.
        left.assign(kColumn - 1, ' ');
      } else {
        left += *p;
      }
    // The last line of the words has no newline of its own, so it is still waiting in left.
    out += left + "\n";
  };
  for (const Option &o : kOptions)
    row(o.value ? std::string(o.name) + " " + o.value : o.name, o.help);
  // These two have no table entry, as parse answers them itself before the lookup; their rows are
  // added by hand.
  row("--help", "show this help and end");
  row("--version", "show the version and end");
  return out + kEnds;
}

} // namespace

// Callers rely on this not returning: several have no other way out after it. The reason goes to
// standard error with the short usage line, and the status is 2, as for a firmware file that will
// not load.
void usage(const std::string &why) {
  fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kName, why.c_str(), kUsage,
          kName);
  exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  bool firmware_given = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Answered as soon as it is reached: a mistake earlier on the line is reported instead, and
    // what follows is not looked at.
    if (a == "--help") answer(help());
    if (a == "--version") answer(std::string(kName) + " (quelta) " QUELTA_VERSION "\n");
    // Matches the whole word, so neither a shortened name nor --name=value is found; a value is
    // the next argument.
    auto known = std::find_if(std::begin(kOptions), std::end(kOptions),
                              [&](const Option &k) { return a == k.name; });
    if (known != std::end(kOptions)) {
      if (known->value && i + 1 == argc) usage(a + " needs its " + known->value);
      // The next argument is taken as the value even if it looks like an option: "--eeprom --help"
      // names a file. The check above makes sure that there is one. For an option given twice with
      // different values, the later value stands.
      known->set(o, known->value ? argv[++i] : nullptr);
    } else if (!a.empty() && a[0] != '-' && !firmware_given) {
      // One firmware at most: a second plain word falls through to the complaint below, as does an
      // empty argument.
      o.firmware = a, firmware_given = true;
    } else {
      usage("unknown or incomplete option " + a);
    }
  }
  // Checked after the loop so that the order of the options does not matter. The times count by
  // being given, not by their value, so "--chip-reset-at 0" is a fault too.
  bool faults =
      o.bus_stuck || o.chip_reset_at || o.chip_hold_scl_at || o.chip_nack_at || o.chip_nack_one_in;
  if ((faults || o.chip_variant_given) && !o.chip)
    usage("the chip's faults and variants need the chip");
  // Without its moment the count would have no effect, so it is refused rather than ignored; the
  // seed below likewise.
  if (o.chip_nacks && !o.chip_nack_at) usage("--chip-nacks needs --chip-nack-at");
  if (o.chip_nack_seed && !o.chip_nack_one_in) usage("--chip-nack-seed needs --chip-nack-one-in");
  // Looked up only when no file was named. The result is empty when neither the installed nor the
  // built file can be read, which the next check reports.
  if (!firmware_given) o.firmware = default_firmware();
  if (o.firmware.empty()) usage("no firmware given, and none was built or installed");
  return o;
}

} // namespace board
