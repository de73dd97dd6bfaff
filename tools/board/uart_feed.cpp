#include "uart_feed.h"

#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>

namespace board {

namespace {

UartFeed &of(void *param) {
  return *static_cast<UartFeed *>(param);
}

} // namespace

UartFeed::UartFeed(avr_t *avr, Byte sent, Byte received)
    : avr_(avr), sent_(std::move(sent)), received_(std::move(received)) {
  uart_ = reinterpret_cast<avr_uart_t *>(find_io(avr_, "uart"));
  irq_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(irq_ + UART_IRQ_OUTPUT, UartFeed::sent, this);
  avr_irq_register_notify(irq_ + UART_IRQ_OUT_XON, xon, this);
  avr_irq_register_notify(irq_ + UART_IRQ_OUT_XOFF, xoff, this);
  // The library times a sent byte as 11 bits; after each change of the
  // line's settings the frame time is put right (8N1: 10 bits).
  if (!uart_) return;
  const avr_io_addr_t settings[] = {uart_->r_ucsra, uart_->r_ucsrb, uart_->r_ucsrc,
                                    static_cast<avr_io_addr_t>(uart_->ubrrl.reg),
                                    static_cast<avr_io_addr_t>(uart_->ubrrh.reg)};
  for (avr_io_addr_t reg : settings)
    on_write(avr_, reg, setting_written, this);
  udr_ = chain(avr_, uart_->r_udr, read_udr, this);
}

// The library's reset dropped every planned event, and its buffer.
void UartFeed::reset() {
  xon_ = true;
  armed_ = false;
  next_feed_cycle_ = 0;
  framing_.clear();
  uint32_t flags = 0; // no console copy, no sleeping inside the library on polls
  avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  arm();
}

void UartFeed::sent(avr_irq_t *, uint32_t value, void *param) {
  UartFeed &u = of(param);
  if (u.sent_) u.sent_(static_cast<uint8_t>(value));
}

void UartFeed::xon(avr_irq_t *, uint32_t, void *param) {
  UartFeed &u = of(param);
  u.xon_ = true;
  u.arm();
}

void UartFeed::xoff(avr_irq_t *, uint32_t, void *param) {
  of(param).xon_ = false;
}

void UartFeed::setting_written(avr_irq_t *, uint32_t, void *param) {
  UartFeed &u = of(param);
  u.uart_->cycles_per_byte = u.cycles_per_byte();
  u.sync_framing_error(); // a write of UCSR0A does not set FE
}

// UDR through the library's reader; FE then speaks of the next byte.
uint8_t UartFeed::read_udr(avr_t *avr, uint16_t addr, void *param) {
  UartFeed &u = of(param);
  uint8_t v = call(u.udr_, avr, addr);
  u.sync_framing_error();
  return v;
}

uint64_t UartFeed::feed_due(avr_t *, uint64_t, void *param) {
  UartFeed &u = of(param);
  u.armed_ = false;
  u.feed();
  return 0;
}

void UartFeed::push(uint8_t byte, bool framing_error) {
  queue_.push_back({byte, framing_error});
  arm();
}

// One byte a frame time, and only while the receiver has room.
void UartFeed::feed() {
  if (queue_.empty() || !xon_) return;
  Received r = queue_.front();
  queue_.pop_front();
  next_feed_cycle_ = avr_->cycle + cycles_per_byte();
  size_t before = buffered_bytes();
  avr_raise_irq(irq_ + UART_IRQ_INPUT, r.byte);
  if (buffered_bytes() > before) framing_.push_back(r.framing_error);
  sync_framing_error();
  if (received_) received_(r.byte);
  arm();
}

void UartFeed::arm() {
  if (armed_ || queue_.empty() || !xon_) return;
  uint64_t now = avr_->cycle;
  avr_cycle_timer_register(avr_, next_feed_cycle_ > now ? next_feed_cycle_ - now : 1, feed_due,
                           this);
  armed_ = true;
}

size_t UartFeed::buffered_bytes() const {
  const uart_fifo_t &f = uart_->input;
  return static_cast<size_t>((f.write + uart_fifo_fifo_size - f.read) & (uart_fifo_fifo_size - 1));
}

// The flags follow the library's buffer (the oldest go first when it
// dropped bytes); FE is the flag of the byte UDR gives next.
void UartFeed::sync_framing_error() {
  if (!uart_) return;
  size_t buffered = buffered_bytes();
  while (framing_.size() > buffered)
    framing_.pop_front();
  avr_regbit_setto(avr_, uart_->fe, !framing_.empty() && framing_.front());
}

// The library knows the bit rate once the firmware has set UBRR; its
// figure counts more bits than a frame has, so take the rate from UBRR.
uint64_t UartFeed::cycles_per_bit() const {
  if (!uart_) return kCpuHz / kLineBaud;
  uint16_t ubrr = avr_->data[uart_->ubrrl.reg] | (avr_->data[uart_->ubrrh.reg] & 0x0F) << 8;
  bool double_speed = avr_->data[uart_->u2x.reg] & (1 << uart_->u2x.bit);
  return ubrr ? (double_speed ? 8u : 16u) * (ubrr + 1u) : kCpuHz / kLineBaud;
}

uint64_t UartFeed::cycles_per_byte() const {
  return cycles_per_bit() * kBitsPerFrame;
}

uint32_t UartFeed::baud() const {
  return static_cast<uint32_t>(kCpuHz / cycles_per_bit());
}

bool UartFeed::receiver_on() const {
  return uart_ && (avr_->data[uart_->rxen.reg] & (1 << uart_->rxen.bit));
}

} // namespace board
