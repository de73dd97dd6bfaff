/*
 * Links the firmware's C hooks to the one global board, so the radio logic runs against the chip
 * model without waiting in real time. The chip's clock is the only time kept: bus bytes, bus
 * timeouts and loop steps advance it, and log entries are stamped from it. Call reset first, as it
 * installs the chip and starts the firmware; run_us and receive then poll the radio, which calls
 * back into the hooks.
 */
#include "host_board.h"

#include <utility>

extern "C" {
#include "i2c.h"
#include "platform.h"
}

namespace host {

Board board;

namespace {
void spend(uint64_t us) {
  board.chip.advance_us(us);
}
Transfer *current() {
  return board.transfers.empty() ? nullptr : &board.transfers.back();
}
} // namespace

void reset(fmchip::Chip chip, uint8_t channel, uint8_t volume) {
  board.chip = std::move(chip);
  board.recovery_frees = true;
  board.start_channel = channel;
  board.start_volume = volume;
  board.sent.clear();
  board.transfers.clear();
  board.saved.clear();
  board.recoveries = 0;
  // Started last, so that what the firmware sends while starting lands in the emptied logs.
  radio_init(channel, volume);
}

void restart() {
  uint8_t channel = board.saved.empty() ? board.start_channel : board.saved.back().channel;
  uint8_t volume = board.saved.empty() ? board.start_volume : board.saved.back().volume;
  radio_init(channel, volume);
}

void run_us(uint64_t us) {
  uint64_t until = board.chip.now_us() + us;
  while (board.chip.now_us() < until) {
    radio_poll();
    // Bus traffic in the poll may have used part of a millisecond: at 5300 us the step is 700, at
    // 5000 a full 1000.
    uint64_t step = 1000 - board.chip.now_us() % 1000; // wake on the next millisecond tick
    spend(step < until - board.chip.now_us() ? step : until - board.chip.now_us());
  }
}

void receive(const std::string &bytes, char damage) {
  for (char c : bytes) {
    if (damage != '\0' && c == damage)
      radio_line_error();
    else
      radio_byte(static_cast<uint8_t>(c));
    radio_poll(); // the loop runs on the byte's interrupt
    run_us(kSerialByteUs);
  }
}

std::string output(size_t from) {
  std::string out;
  for (size_t i = from; i < board.sent.size(); ++i)
    out += board.sent[i].text;
  return out;
}

uint64_t now_us() {
  return board.chip.now_us();
}

} // namespace host

using host::board;

extern "C" {

uint16_t clock_ms(void) {
  // Wraps to 0 after 65535 ms, as a 16-bit counter does.
  return static_cast<uint16_t>(board.chip.now_us() / 1000);
}

void link_send(const char *text) {
  board.sent.push_back({board.chip.now_us(), text});
}

void settings_save(uint8_t channel, uint8_t volume) {
  board.saved.push_back({board.chip.now_us(), channel, volume});
}

enum i2c_result i2c_start(uint8_t addr7, bool read) {
  host::spend(host::kByteUs);
  // With SDA held low the master cannot make a START: the TWI times out.
  if (board.chip.sda_held()) {
    host::spend(host::kTimeoutUs);
    return I2C_FAULT;
  }
  bool acked = board.chip.start(addr7, read);
  board.transfers.push_back({addr7, read, acked, {}, board.chip.now_us()});
  return acked ? I2C_OK : I2C_NACK;
}

enum i2c_result i2c_write(uint8_t byte) {
  host::spend(host::kByteUs);
  // With the log emptied in mid-transaction the byte still reaches the chip, but goes unrecorded.
  if (host::Transfer *t = host::current()) t->bytes.push_back(byte);
  return board.chip.write(byte) ? I2C_OK : I2C_NACK;
}

enum i2c_result i2c_read(uint8_t *byte, bool ack) {
  host::spend(host::kByteUs);
  *byte = board.chip.read(ack);
  if (host::Transfer *t = host::current()) t->bytes.push_back(*byte);
  return I2C_OK;
}

void i2c_stop(void) {
  board.chip.stop();
}

void i2c_recover(void) {
  board.recoveries++;
  // Nine clocks let a slave stopped in mid-byte shift out its remaining bits and meet a missing
  // ACK, so it releases SDA.
  if (board.recovery_frees)
    for (unsigned i = 0; i < 9; ++i)
      board.chip.clock_pulse();
  board.chip.stop();
}
}
