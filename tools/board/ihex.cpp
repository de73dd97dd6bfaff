/*
 * Turns the text into chunks line by line: decode checks one record by itself, while read_hex
 * carries the base address from record to record and joins data that touches. A bad record drops
 * everything read before it, and only an end record yields a result.
 */
#include "ihex.h"

#include <fstream>

namespace board {

namespace {

enum Record : uint8_t {
  kData = 0,
  kEnd = 1,
  kSegment = 2,
  kStartSegment = 3,
  kLinear = 4,
  kStartLinear = 5
};

constexpr size_t kHeaderBytes = 4; // length, address (2), type

// The record's bytes after ':', checksum checked; nothing when it is malformed.
std::optional<std::vector<uint8_t>> decode(const std::string &line) {
  std::string hex = line.substr(1);
  if (!hex.empty() && hex.back() == '\r') hex.pop_back();
  if (hex.size() % 2) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t sum = 0;
  for (size_t i = 0; i < hex.size(); i += 2) {
    size_t used = 0;
    unsigned v;
    try {
      v = std::stoul(hex.substr(i, 2), &used, 16);
    } catch (...) {
      return std::nullopt;
    }
    // stoul stops without an error at a bad second digit: "1G" gives 1 with used at 1.
    if (used != 2) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(v));
    sum += static_cast<uint8_t>(v);
  }
  // The sum takes in the checksum byte, so a good record wraps to 0: 00 00 00 01 FF adds up to
  // 0x100, and its length 0 is 5 - 4 - 1.
  if (bytes.size() < kHeaderBytes + 1 || sum != 0 || bytes[0] != bytes.size() - kHeaderBytes - 1)
    return std::nullopt;
  return bytes;
}

} // namespace

std::optional<std::vector<HexChunk>> read_hex(const std::string &path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<HexChunk> chunks;
  uint32_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line == "\r") continue;
    if (line[0] != ':') return std::nullopt;
    auto r = decode(line);
    if (!r) return std::nullopt;
    const std::vector<uint8_t> &b = *r;
    uint32_t offset = b[1] << 8 | b[2];
    std::vector<uint8_t> data(b.begin() + kHeaderBytes, b.end() - 1);
    switch (b[3]) {
    case kData:
      if (!chunks.empty() && chunks.back().address + chunks.back().bytes.size() == base + offset)
        chunks.back().bytes.insert(chunks.back().bytes.end(), data.begin(), data.end());
      else
        chunks.push_back({base + offset, data});
      break;
    case kEnd: return chunks;
    case kSegment:
    case kLinear:
      if (data.size() != 2) return std::nullopt;
      // Both kinds replace the base for the data records that follow: segment 0x1000 and linear
      // 0x0001 each give 0x10000.
      base = static_cast<uint32_t>(data[0] << 8 | data[1]) << (b[3] == kSegment ? 4 : 16);
      break;
    case kStartSegment:
    case kStartLinear: break;
    default: return std::nullopt;
    }
  }
  return std::nullopt; // no end record: cut short
}

} // namespace board
