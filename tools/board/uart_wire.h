// The UART's wire between the host's adapter and the part: each side
// samples at its own baud rate. Bytes sent back to back at one rate are
// heard by a receiver at another as its own UART would hear them: a frame
// starts at a falling edge, each bit is sampled in the middle of the
// receiver's bit time, and a low stop bit is a framing error. At the same
// rate (within a few per cent) every byte arrives as sent.
#pragma once

#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace board {

struct Heard {
  std::string bytes;          // what the receiver took, in order
  std::vector<bool> framing;  // for each, whether its stop bit was low
  int framing_errors() const; // how many were
};

// `sent` as one burst at `sent_baud`, heard at `heard_baud` (8N1).
Heard hear(const std::string &sent, uint32_t sent_baud, uint32_t heard_baud);

// The baud rate a termios speed names; 0 for one it does not know.
uint32_t baud_of(speed_t speed);

} // namespace board
