#include "board_files.h"
#include "avr_board.h"

#include <unistd.h>

namespace board {

namespace {

std::string program_dir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string dir(exe, static_cast<size_t>(n));
  return dir.substr(0, dir.rfind('/'));
}

// The installed file, else the build's (`built` is a path relative to the
// program's folder, "" for a file the build has none of); "" when neither
// is there.
std::string find_file(const char *name, const char *built) {
  std::string dir = program_dir();
  if (dir.empty()) return "";
  for (std::string path : {dir + "/" + QUELTA_TO_INSTALLED_FIRMWARE + "/" + name,
                           *built ? dir + "/" + built : std::string()})
    if (!path.empty() && access(path.c_str(), R_OK) == 0) return path;
  return "";
}

} // namespace

std::string default_firmware() {
  return find_file(QUELTA_FIRMWARE_HEX_NAME, QUELTA_BUILT_FIRMWARE_ELF);
}

std::vector<Bootloader> bootloaders() {
  return {
      {"optiboot", find_file(QUELTA_OPTIBOOT_HEX_NAME, QUELTA_BUILT_OPTIBOOT_HEX), kOptibootStart},
      {"old", QUELTA_OLD_BOOTLOADER_HEX, kOldBootStart}, // arduino-core-avr's
      {"none", "", 0}};
}

} // namespace board
