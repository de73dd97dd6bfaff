// The part's UART as the line reaches it: the bytes received wait in a
// queue and go into the library's receiver one frame time apart, only
// while its buffer has room; a framing error (a low stop bit) shows in FE
// while its byte is next in that buffer, as on the part (the library has
// no such flag); and the frame times follow UBRR (the library counts more
// bits a frame than 8N1 has).
#pragma once

#include "sim_io.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

struct avr_uart_t;

namespace board {

constexpr uint32_t kLineBaud = 9600;   // what the line runs at before the firmware sets it
constexpr uint32_t kBitsPerFrame = 10; // 8N1: start, 8 data, stop

class UartFeed {
public:
  using Byte = std::function<void(uint8_t)>;

  // Wires itself into the part; `sent` hears each byte the firmware sends,
  // `received` each byte that reaches its receiver.
  UartFeed(avr_t *avr, Byte sent, Byte received);
  UartFeed(const UartFeed &) = delete;
  UartFeed &operator=(const UartFeed &) = delete;

  void reset(); // the part's reset: the receiver's buffer empty, the queue's pace anew

  void push(uint8_t byte, bool framing_error); // a byte for the receiver, at the line's pace
  size_t queued() const { return queue_.size(); }
  bool receiver_on() const; // the firmware has switched the receiver on
  uint32_t baud() const;    // the rate as the part's registers set it
  // The bytes in the library's receive buffer, read from its header's layout
  // (its accessors are not exported).
  size_t buffered_bytes() const;

private:
  static void sent(avr_irq_t *irq, uint32_t value, void *param);
  static void xon(avr_irq_t *irq, uint32_t value, void *param);
  static void xoff(avr_irq_t *irq, uint32_t value, void *param);
  static void setting_written(avr_irq_t *irq, uint32_t value, void *param);
  static uint8_t read_udr(avr_t *avr, uint16_t addr, void *param);
  static uint64_t feed_due(avr_t *avr, uint64_t when, void *param);

  void feed();
  void arm();
  void sync_framing_error();
  uint64_t cycles_per_bit() const;
  uint64_t cycles_per_byte() const;

  struct Received {
    uint8_t byte;
    bool framing_error;
  };

  // ---- State: the library's UART, the queue of bytes for it and its pace,
  // the framing flags of the bytes in its buffer, and the owner's hooks.
  avr_t *avr_;
  avr_uart_t *uart_ = nullptr; // the library's UART, for its registers and buffer
  avr_irq_t *irq_ = nullptr;   // its IRQs: input, output, XON, XOFF
  Byte sent_, received_;
  bool xon_ = true;              // its receive buffer has room
  bool armed_ = false;           // a byte is planned for the receiver
  uint64_t next_feed_cycle_ = 0; // the earliest cycle the next byte may start
  std::deque<Received> queue_;   // bytes for the receiver, in order
  std::deque<bool> framing_;     // FE of each byte in the library's receive buffer
  Chained<IoRead> udr_;          // the library's UDR reader, ours around it
};

} // namespace board
