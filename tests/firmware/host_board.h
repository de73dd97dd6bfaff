// The firmware's portable logic on the host: its platform hooks (clock,
// serial output, settings) and its I2C bus, wired to the FM chip model in
// model time. One board per process, as on the receiver.
#pragma once

#include "fmchip.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "radio.h"
}

namespace host {

struct Sent {
  uint64_t at_us; // model time when the firmware queued it
  std::string text;
};

// One I2C transaction as the master drove it: the address, and each byte
// written to (or read from) the chip. A transaction whose address got no
// ACK has acked false and no bytes.
struct Transfer {
  uint8_t addr7;
  bool read;
  bool acked;
  std::vector<uint8_t> bytes;
  uint64_t at_us; // model time of its START
};

struct Saved {
  uint64_t at_us;
  uint8_t channel, volume;
};

// ---- State: the one board. Tests set the chip up and read the logs.
struct Board {
  fmchip::Chip chip;
  bool recovery_frees = true;      // whether clock pulses reach the chip
  std::vector<Sent> sent;          // serial output
  std::vector<Transfer> transfers; // the bus
  std::vector<Saved> saved;        // settings_save calls
  uint8_t start_channel = 0, start_volume = 0; // the settings memory before any save
  unsigned recoveries = 0;
};
extern Board board;

constexpr uint64_t kByteUs = 90;         // one I2C byte at 100 kHz, with its ACK
constexpr uint64_t kTimeoutUs = 1000;    // the TWI's wait before it gives up on the bus
constexpr uint64_t kSerialByteUs = 1042; // one byte at 9600 baud 8N1

// A fresh board around chip, and the firmware started on it.
void reset(fmchip::Chip chip, uint8_t channel = RADIO_DEFAULT_CHANNEL,
           uint8_t volume = RADIO_DEFAULT_VOLUME);
// The AVR alone restarts (the reset on open, the watchdog, an upload): the
// firmware starts again from the settings memory, the chip plays on.
void restart();
// Runs the firmware's loop for us of model time, a pass per millisecond.
void run_us(uint64_t us);
inline void run_ms(uint64_t ms) {
  run_us(ms * 1000);
}
// Feeds bytes as the serial line delivers them, running the loop between.
// With damage set, each `damage` character stands for a byte the UART
// flagged (a framing error or an overrun) instead.
void receive(const std::string &bytes, char damage = '\0');
// Everything sent from index `from` on, joined.
std::string output(size_t from = 0);
uint64_t now_us();

} // namespace host
