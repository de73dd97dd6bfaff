// quelta-board's command line: what each option sets, and its --help.
// One table of options (options.cpp) drives both the parsing and the help,
// so adding an option is adding its row (and its field below).
#pragma once

#include "fmchip.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace board {

struct Options {
  std::string firmware;
  bool chip = true;
  std::string stations;
  bool hold = false;
  bool bus_stuck = false;
  std::optional<std::chrono::milliseconds> idle_exit; // end once no one has held the line this long
  std::string bootloader = "optiboot";
  bool auto_reset = true; // DTR resets the part through the Uno's capacitor
  std::optional<std::chrono::milliseconds> chip_reset_at, chip_hold_scl_at; // in the part's time
  std::optional<std::chrono::milliseconds> chip_nack_at; // the first missed acknowledge
  std::optional<unsigned> chip_nacks;                    // how many in a row from then (1)
  unsigned chip_nack_one_in = 0;                         // one transfer in this many (0: none)
  std::optional<uint64_t> chip_nack_seed;                // the random glitches' seed (1)
  std::string eeprom;           // the file that keeps the EEPROM over runs, or ""
  fmchip::Variant chip_variant; // how this module differs from others
  bool chip_variant_given = false;
};

// The options of argv; --help, --version and bad options end the program.
Options parse(int argc, char **argv);

// A mistake on the command line: says so with the usage, and ends with status 2.
[[noreturn]] void usage(const std::string &why);

} // namespace board
