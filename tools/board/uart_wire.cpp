#include "uart_wire.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

constexpr int kFrameBits = 10; // start, 8 data, stop
constexpr int kStopBit = 9;
constexpr double kMid = 0.5; // the receiver samples in the middle of its bit

// The line's level during bit `n` of the burst, counted from the first start bit.
bool level(const std::string &sent, long n) {
  if (n < 0 || n >= static_cast<long>(sent.size()) * kFrameBits) return true; // idle: high
  long bit = n % kFrameBits;
  if (bit == 0) return false;
  if (bit == kStopBit) return true;
  return (static_cast<uint8_t>(sent[n / kFrameBits]) >> (bit - 1)) & 1;
}

} // namespace

Heard hear(const std::string &sent, uint32_t sent_baud, uint32_t heard_baud) {
  Heard out;
  if (!sent_baud || !heard_baud) return out;
  const double sent_bit = 1.0 / sent_baud, heard_bit = 1.0 / heard_baud;
  auto at = [&](double t) { return level(sent, static_cast<long>(std::floor(t / sent_bit))); };
  const long bits = static_cast<long>(sent.size()) * kFrameBits;
  double t = 0; // the receiver looks for a start bit from here
  for (long n = static_cast<long>(std::ceil(t / sent_bit)); n < bits;) {
    if (level(sent, n - 1) && !level(sent, n)) { // a falling edge at the start of bit n
      double edge = n * sent_bit;
      if (!at(edge + kMid * heard_bit)) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; b++)
          if (at(edge + (1 + b + kMid) * heard_bit)) byte |= 1 << b;
        out.bytes += static_cast<char>(byte);
        out.framing.push_back(!at(edge + (kStopBit + kMid) * heard_bit));
        t = edge + (kStopBit + kMid) * heard_bit; // ready for the next start bit
        n = static_cast<long>(std::ceil(t / sent_bit - 1e-9));
        continue;
      }
    }
    n++;
  }
  return out;
}

int Heard::framing_errors() const {
  return static_cast<int>(std::count(framing.begin(), framing.end(), true));
}

uint32_t baud_of(speed_t speed) {
  struct Rate {
    speed_t speed;
    uint32_t baud;
  };
  static constexpr Rate kRates[] = {
      {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
      {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
      {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B1000000, 1000000},
  };
  for (const Rate &r : kRates)
    if (r.speed == speed) return r.baud;
  return 0;
}

} // namespace board
