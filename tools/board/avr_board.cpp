#include "avr_board.h"

#include <simavr/avr_twi.h>
#include <simavr/avr_uart.h>
#include <simavr/avr_watchdog.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_hex.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {

namespace {

constexpr const char *kMcu = "atmega328p";
// The TWI registers as data addresses.
constexpr uint16_t kTwbr = 0xB8, kTwsr = 0xB9, kTwdr = 0xBB, kTwcr = 0xBC;
// The TWI's pins as port C bits, for a program that drives them by hand
// (open drain: DDR set pulls the line low, the bus's resistors lift it).
constexpr uint16_t kDdrc = 0x27;
constexpr uint8_t kSda = 1 << 4, kScl = 1 << 5;
constexpr uint64_t kNothingPlanned = UINT64_MAX;

AvrBoard *current = nullptr; // the board the simulator's logger speaks of (one per process)

avr_io_t *find_io(avr_t *avr, const char *kind) {
  for (avr_io_t *io = avr->io_port; io; io = io->next)
    if (strcmp(io->kind, kind) == 0) return io;
  return nullptr;
}

// The library's messages without their colour escapes and line end.
std::string plain(const char *format, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, ap);
  std::string out;
  for (const char *p = buf; *p; p++) {
    if (*p == '\x1b') {
      while (*p && *p != 'm')
        p++;
      if (!*p) break;
      continue;
    }
    if (*p != '\n') out += *p;
  }
  return out;
}

// What the ELF reader allocated; the part keeps copies of code and data,
// and the symbols themselves only in a library built for tracing.
void free_firmware(const avr_t *avr, elf_firmware_t &fw) {
  free(fw.flash);
  free(fw.eeprom);
  free(fw.fuse);
  free(fw.lockbits);
  if (!avr->trace_data)
    for (uint32_t i = 0; i < fw.symbolcount; i++)
      free(fw.symbol[i]);
  free(fw.symbol);
}

} // namespace

// The simulator does not free all its parts allocate (IRQ names, module
// tables): not ours to fix, so the leak checker of sanitized builds is told.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsimavr.so\n";
}
extern "C" const char *__lsan_default_options() {
  return "print_suppressions=0";
}

// The simulator's C callbacks, with access to the board's insides.
struct BoardHooks {
  static AvrBoard &of(void *param) { return *static_cast<AvrBoard *>(param); }

  static uint8_t read_twi(avr_t *avr, avr_io_addr_t addr, void *param) {
    TwiMaster &t = of(param).twi_;
    uint8_t v = addr == kTwbr   ? t.twbr()
                : addr == kTwsr ? t.twsr()
                : addr == kTwdr ? t.twdr()
                                : t.twcr();
    avr->data[addr] = v;
    return v;
  }

  static void write_twi(avr_t *avr, avr_io_addr_t addr, uint8_t v, void *param) {
    AvrBoard &b = of(param);
    bool was = b.twi_.interrupt_requested();
    switch (addr) {
    case kTwbr: b.twi_.write_twbr(v); break;
    case kTwsr: b.twi_.write_twsr(v); break;
    case kTwdr: b.twi_.write_twdr(v); break;
    default:
      b.twi_.write_twcr(v);
      b.schedule_twi();
      break;
    }
    avr->data[addr] = v;
    b.update_twi_interrupt(was);
  }

  static avr_cycle_count_t twi_done(avr_t *, avr_cycle_count_t, void *param) {
    AvrBoard &b = of(param);
    bool was = b.twi_.interrupt_requested();
    b.twi_.finish();
    b.update_twi_interrupt(was);
    return 0;
  }

  static avr_cycle_count_t feed(avr_t *, avr_cycle_count_t, void *param) {
    AvrBoard &b = of(param);
    b.feed_armed_ = false;
    b.feed_uart();
    return 0;
  }

  static void ddrc(avr_irq_t *, uint32_t value, void *param) {
    of(param).port_pins(static_cast<uint8_t>(value));
  }

  static void uart_setting(avr_irq_t *, uint32_t, void *param) {
    AvrBoard &b = of(param);
    b.uart_->cycles_per_byte = b.cycles_per_byte();
  }

  static void uart_out(avr_irq_t *, uint32_t value, void *param) {
    AvrBoard &b = of(param);
    if (b.events_.uart_out) b.events_.uart_out(static_cast<uint8_t>(value));
  }
  static void xon(avr_irq_t *, uint32_t, void *param) {
    AvrBoard &b = of(param);
    b.uart_xon_ = true;
    b.arm_feed();
  }
  static void xoff(avr_irq_t *, uint32_t, void *param) { of(param).uart_xon_ = false; }

  // Runs at every reset of the part, after the library's own modules.
  static void reset(avr_io_t *io);

  // The owner paces the part against the wall clock itself.
  static void no_sleep(avr_t *, avr_cycle_count_t) {}

  // The library's errors, in words; its crash note is left to run_until,
  // which knows the state the part stopped in.
  static void logger(avr_t *avr, const int level, const char *format, va_list ap) {
    if (!current || level > LOG_ERROR || (avr && avr != current->avr_)) return;
    std::string text = plain(format, ap);
    unsigned pc, sp, opcode;
    if (text.find("sadly_crashed") != std::string::npos) return;
    if (sscanf(text.c_str(), "CORE: *** %x: Invalid Opcode SP=%x O=%x", &pc, &sp, &opcode) == 3) {
      char words[64];
      snprintf(words, sizeof words, "undefined instruction 0x%04x at 0x%04x", opcode, pc);
      text = words;
    }
    current->report(text);
  }
};

// Our module on the simulator's IO list: only for its reset hook.
struct AvrBoard::Io {
  avr_io_t io{};
  AvrBoard *board = nullptr;
};

void BoardHooks::reset(avr_io_t *io) {
  AvrBoard &b = *reinterpret_cast<AvrBoard::Io *>(io)->board;
  auto *wdt = reinterpret_cast<avr_watchdog_t *>(find_io(b.avr_, "watchdog"));
  if (wdt && wdt->reset_context.wdrf) b.report("watchdog reset");
  b.twi_.reset();
  b.ddrc_ = 0;
  b.uart_xon_ = true;
  b.feed_armed_ = false; // the reset dropped every planned event
  b.next_feed_cycle_ = 0;
  uint32_t flags = 0; // no console copy, no sleeping inside the library on polls
  avr_ioctl(b.avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  b.arm_feed();
  if (b.events_.reset) b.events_.reset();
}

AvrBoard::AvrBoard(TwiBus *bus, BoardEvents events)
    : twi_(bus), bus_(bus), events_(std::move(events)), io_(std::make_unique<Io>()) {
  current = this;
  avr_global_logger_set(BoardHooks::logger);
  avr_ = avr_make_mcu_by_name(kMcu);
  if (!avr_) return;
  avr_init(avr_);
  avr_->frequency = kCpuHz;
  avr_->log = LOG_ERROR;
  avr_->sleep = BoardHooks::no_sleep;
  wire_twi();
  wire_uart();
  io_->board = this;
  io_->io.kind = "quelta-board";
  io_->io.reset = BoardHooks::reset;
  avr_register_io(avr_, &io_->io);
  BoardHooks::reset(&io_->io);
}

AvrBoard::~AvrBoard() {
  if (avr_) {
    avr_terminate(avr_);
    free(avr_); // allocated by the part's maker with malloc; terminate leaves it
  }
  if (current == this) current = nullptr;
}

// Our model in place of the library's: its register callbacks replaced
// outright (registering would chain them), its interrupt entry kept.
void AvrBoard::wire_twi() {
  auto *lib = reinterpret_cast<avr_twi_t *>(find_io(avr_, "twi"));
  if (lib) twi_vector_ = &lib->twi;
  for (uint16_t addr : {kTwbr, kTwsr, kTwdr, kTwcr}) {
    auto &slot = avr_->io[AVR_DATA_TO_IO(addr)];
    slot.r.c = BoardHooks::read_twi;
    slot.r.param = this;
    slot.w.c = BoardHooks::write_twi;
    slot.w.param = this;
  }
  avr_irq_register_notify(avr_iomem_getirq(avr_, kDdrc, nullptr, AVR_IOMEM_IRQ_ALL),
                          BoardHooks::ddrc, this);
}

// With the unit off the pins are the port's: SCL let go after being held
// low is a clock pulse; SDA let go while SCL is high is a STOP.
void AvrBoard::port_pins(uint8_t ddrc) {
  uint8_t was = ddrc_;
  ddrc_ = ddrc;
  if (!bus_ || twi_.enabled()) return;
  bool scl_rises = (was & kScl) && !(ddrc & kScl);
  bool sda_rises = (was & kSda) && !(ddrc & kSda);
  if (scl_rises) bus_->clock_pulse();
  if (sda_rises && !(ddrc & kScl)) bus_->stop();
}

void AvrBoard::wire_uart() {
  uart_ = reinterpret_cast<avr_uart_t *>(find_io(avr_, "uart"));
  uart_irq_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(uart_irq_ + UART_IRQ_OUTPUT, BoardHooks::uart_out, this);
  avr_irq_register_notify(uart_irq_ + UART_IRQ_OUT_XON, BoardHooks::xon, this);
  avr_irq_register_notify(uart_irq_ + UART_IRQ_OUT_XOFF, BoardHooks::xoff, this);
  // The library times a sent byte as 11 bits; after each change of the
  // line's settings the frame time is put right (8N1: 10 bits).
  if (!uart_) return;
  const avr_io_addr_t settings[] = {uart_->r_ucsra, uart_->r_ucsrb, uart_->r_ucsrc,
                                    static_cast<avr_io_addr_t>(uart_->ubrrl.reg),
                                    static_cast<avr_io_addr_t>(uart_->ubrrh.reg)};
  for (avr_io_addr_t reg : settings)
    avr_irq_register_notify(avr_iomem_getirq(avr_, reg, nullptr, AVR_IOMEM_IRQ_ALL),
                            BoardHooks::uart_setting, this);
}

std::string AvrBoard::load(const std::string &path) {
  if (!avr_) return "the simulator has no " + std::string(kMcu);
  bool hex = path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0;
  if (hex) {
    ihex_chunk_p chunks = nullptr;
    int n = read_ihex_chunks(path.c_str(), &chunks);
    if (n <= 0) return "cannot read " + path + " as Intel HEX";
    for (int i = 0; i < n; i++)
      if (chunks[i].baseaddr < AVR_SEGMENT_OFFSET_EEPROM)
        avr_loadcode(avr_, chunks[i].data, chunks[i].size, chunks[i].baseaddr);
    free_ihex_chunks(chunks);
    avr_->codeend = avr_->flashend;
  } else {
    elf_firmware_t fw{};
    if (elf_read_firmware(path.c_str(), &fw) != 0) return "cannot read " + path + " as ELF";
    fw.frequency = kCpuHz;
    avr_load_firmware(avr_, &fw);
    avr_->frequency = kCpuHz;
    free_firmware(avr_, fw);
  }
  return "";
}

uint64_t AvrBoard::cycle() const {
  return avr_->cycle;
}

double AvrBoard::seconds() const {
  return static_cast<double>(avr_->cycle) / kCpuHz;
}

bool AvrBoard::sleeping() const {
  return avr_->state == cpu_Sleeping;
}

uint64_t AvrBoard::next_event_cycle() const {
  uint64_t next = kNothingPlanned;
  for (auto *t = avr_->cycle_timers.timer; t; t = t->next)
    next = std::min<uint64_t>(next, t->when);
  return next;
}

bool AvrBoard::run_until(uint64_t cycle) {
  while (avr_->cycle < cycle) {
    int state = avr_run(avr_);
    if (state == cpu_Crashed) {
      char pc[32];
      snprintf(pc, sizeof pc, "0x%04x", avr_->pc);
      report(std::string("firmware crashed (pc ") + pc + ")");
      return false;
    }
    if (state == cpu_Done) {
      report("firmware stopped: it sleeps with interrupts off, nothing can wake it");
      return false;
    }
  }
  return true;
}

void AvrBoard::report(const std::string &what) {
  if (events_.fault) events_.fault(what);
}

void AvrBoard::schedule_twi() {
  avr_cycle_timer_cancel(avr_, BoardHooks::twi_done, this);
  if (uint32_t cycles = twi_.pending_cycles())
    avr_cycle_timer_register(avr_, cycles, BoardHooks::twi_done, this);
}

// TWINT with TWIE asks for the interrupt for as long as both stand; the
// hardware does not clear TWINT when it runs the handler.
void AvrBoard::update_twi_interrupt(bool was_requested) {
  avr_->data[kTwcr] = twi_.twcr();
  if (!twi_vector_) return;
  bool now = twi_.interrupt_requested();
  if (now && !was_requested)
    avr_raise_interrupt(avr_, twi_vector_);
  else if (!now && was_requested)
    avr_clear_interrupt(avr_, twi_vector_);
  avr_->data[kTwcr] = twi_.twcr();
}

uint64_t AvrBoard::cycles_per_byte() const {
  // The library knows the bit rate once the firmware has set UBRR; its
  // figure counts more bits than a frame has, so take the rate from UBRR.
  uint64_t fallback = static_cast<uint64_t>(kCpuHz) * kBitsPerFrame / kLineBaud;
  if (!uart_) return fallback;
  uint16_t ubrr = avr_->data[uart_->ubrrl.reg] | (avr_->data[uart_->ubrrh.reg] & 0x0F) << 8;
  bool double_speed = avr_->data[uart_->u2x.reg] & (1 << uart_->u2x.bit);
  uint64_t cycles_per_bit = (double_speed ? 8u : 16u) * (ubrr + 1u);
  return ubrr ? cycles_per_bit * kBitsPerFrame : fallback;
}

bool AvrBoard::receiver_on() const {
  return uart_ && (avr_->data[uart_->rxen.reg] & (1 << uart_->rxen.bit));
}

void AvrBoard::uart_in(uint8_t byte) {
  rx_queue_.push_back(byte);
  arm_feed();
}

// One byte a frame time, and only while the receiver has room.
void AvrBoard::feed_uart() {
  if (rx_queue_.empty() || !uart_xon_) return;
  uint8_t byte = rx_queue_.front();
  rx_queue_.pop_front();
  next_feed_cycle_ = avr_->cycle + cycles_per_byte();
  avr_raise_irq(uart_irq_ + UART_IRQ_INPUT, byte);
  if (events_.uart_in) events_.uart_in(byte);
  arm_feed();
}

void AvrBoard::arm_feed() {
  if (feed_armed_ || rx_queue_.empty() || !uart_xon_) return;
  uint64_t now = avr_->cycle;
  avr_cycle_timer_register(avr_, next_feed_cycle_ > now ? next_feed_cycle_ - now : 1,
                           BoardHooks::feed, this);
  feed_armed_ = true;
}

} // namespace board
