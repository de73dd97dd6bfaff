// Intel HEX files as avr-objcopy and the bootloaders' builds write them:
// data records, extended segment and linear addresses, and the start
// address records, which say nothing a part at reset needs (the library's
// own reader refuses those).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace board {

struct HexChunk {
  uint32_t address; // byte address
  std::vector<uint8_t> bytes;
};

// The file's data in address order of the records; nothing on a bad record
// (a checksum, a length, a character that is not hex) or an unreadable file.
std::optional<std::vector<HexChunk>> read_hex(const std::string &path);

} // namespace board
