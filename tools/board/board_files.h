// The files the board runs, found from where the program is, never from
// where it was built: installed, the firmware folder beside bin; in the
// build tree, where the build puts each file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// The receiver's firmware, installed or built; "" when there is none.
std::string default_firmware();

// The bootloaders the board knows, with the boot section their fuses give.
struct Bootloader {
  const char *name;
  std::string hex; // "" for none, or when neither the build nor the package has it
  uint32_t start;  // byte address of the boot section
};

std::vector<Bootloader> bootloaders();

} // namespace board
