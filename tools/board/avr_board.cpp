#include "avr_board.h"
#include "bus_wires.h"
#include "ihex.h"

#include <simavr/avr_eeprom.h>
#include <simavr/avr_twi.h>
#include <simavr/avr_uart.h>
#include <simavr/avr_watchdog.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace board {

namespace {

constexpr const char *kMcu = "atmega328p";
// The TWI registers as data addresses.
constexpr uint16_t kTwbr = 0xB8, kTwsr = 0xB9, kTwdr = 0xBB, kTwcr = 0xBC;
// The TWI's pins as port C bits, for a program that drives them by hand
// (open drain: DDR set pulls the line low, the bus's resistors lift it).
constexpr uint16_t kPinc = 0x26, kDdrc = 0x27, kPortc = 0x28;
constexpr uint8_t kSda = BusWires::kSda, kScl = BusWires::kScl;
constexpr uint64_t kNothingPlanned = UINT64_MAX;
constexpr uint16_t kMcusr = 0x54, kWdtcsr = 0x60;
constexpr size_t kEepromSize = 1024; // the ATmega328P's
constexpr uint8_t kWde = 0x08;       // WDTCSR: the watchdog resets the part; WDP 0 is its 16 ms
constexpr uint8_t kWdie = 0x40;      // WDTCSR: a time-out raises the interrupt (first, with WDE)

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
      if (b.twi_.write_twcr(v)) b.schedule_twi();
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
  static void portc(avr_irq_t *, uint32_t, void *param) { of(param).update_wires(); }

  // PINC through the library's reader, with the bus's lines as they are.
  static uint8_t pinc(avr_t *avr, avr_io_addr_t addr, void *param) {
    AvrBoard &b = of(param);
    uint8_t v = b.pinc_read_ ? b.pinc_read_(avr, addr, b.pinc_param_) : avr->data[addr];
    b.update_wires();
    v = static_cast<uint8_t>((v & ~(kSda | kScl)) | b.wires_.levels());
    avr->data[addr] = v;
    return v;
  }

  static void uart_setting(avr_irq_t *, uint32_t, void *param) {
    AvrBoard &b = of(param);
    b.uart_->cycles_per_byte = b.cycles_per_byte();
    b.sync_framing_error(); // a write of UCSR0A does not set FE
  }

  // UDR through the library's reader; FE then speaks of the next byte.
  static uint8_t udr(avr_t *avr, avr_io_addr_t addr, void *param) {
    AvrBoard &b = of(param);
    uint8_t v = b.udr_read_ ? b.udr_read_(avr, addr, b.udr_param_) : avr->data[addr];
    b.sync_framing_error();
    return v;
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

  // Software writes MCUSR's flags to zero to clear them.
  static void mcusr(avr_irq_t *, uint32_t value, void *param) {
    AvrBoard &b = of(param);
    b.mcusr_ &= static_cast<uint8_t>(value);
    b.watchdog_rule();
  }

  // WDTCSR through the library's own writer, then the rule it lacks.
  static void wdtcsr(avr_t *avr, avr_io_addr_t addr, uint8_t v, void *param) {
    AvrBoard &b = of(param);
    if (v & kWde) b.boot_watchdog_ = avr->pc >= b.boot_start_;
    auto *wdt = reinterpret_cast<avr_watchdog_t *>(find_io(avr, "watchdog"));
    uint64_t period = wdt ? wdt->cycle_count : 0;
    if (b.wdtcsr_write_)
      b.wdtcsr_write_(avr, addr, v, b.wdtcsr_param_);
    else
      avr->data[addr] = v;
    if (wdt && wdt->cycle_count != period) b.retime_watchdog(period);
    b.watchdog_rule();
  }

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
  ResetCause cause = !b.powered_                      ? ResetCause::PowerOn
                     : b.external_reset_              ? ResetCause::External
                     : wdt && wdt->reset_context.wdrf ? ResetCause::Watchdog
                                                      : ResetCause::External;
  b.powered_ = true;
  b.external_reset_ = false;
  // A bootloader leaves through the watchdog; a firmware's is a fault.
  if (cause == ResetCause::Watchdog && !b.boot_watchdog_) b.report("watchdog reset");
  b.twi_.reset();
  b.ddrc_ = 0;
  b.shorts_ = 0;
  b.uart_xon_ = true;
  b.feed_armed_ = false; // the reset dropped every planned event
  b.next_feed_cycle_ = 0;
  b.framing_.clear();
  uint32_t flags = 0; // no console copy, no sleeping inside the library on polls
  avr_ioctl(b.avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  b.after_reset(cause);
  b.arm_feed();
  if (b.events_.reset) b.events_.reset(cause);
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
  wire_watchdog();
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
  avr_irq_register_notify(avr_iomem_getirq(avr_, kPortc, nullptr, AVR_IOMEM_IRQ_ALL),
                          BoardHooks::portc, this);
  auto &slot = avr_->io[AVR_DATA_TO_IO(kPinc)];
  pinc_read_ = slot.r.c;
  pinc_param_ = slot.r.param;
  slot.r.c = BoardHooks::pinc;
  slot.r.param = this;
}

// With the unit off the pins are the port's: SCL let go after being held
// low is a clock pulse; SDA let go while SCL is high is a STOP.
// The wires as both sides now drive them; a short is reported as it begins.
void AvrBoard::update_wires() {
  wires_.drive(ddrc_, avr_->data[kPortc], twi_.enabled());
  wires_.device(bus_ && bus_->sda_held(), bus_ && bus_->scl_held());
  uint8_t shorts = wires_.shorts();
  if (uint8_t begun = shorts & ~shorts_)
    report("short on " + BusWires::names(begun) +
           ": the pin drives it high while the module holds it low");
  shorts_ = shorts;
}

void AvrBoard::port_pins(uint8_t ddrc) {
  uint8_t was = ddrc_;
  ddrc_ = ddrc;
  update_wires();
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
  auto &slot = avr_->io[AVR_DATA_TO_IO(uart_->r_udr)];
  udr_read_ = slot.r.c;
  udr_param_ = slot.r.param;
  slot.r.c = BoardHooks::udr;
  slot.r.param = this;
}

// The library's watchdog, with the rule it lacks around its register: while
// MCUSR's WDRF stands, WDE stays set.
void AvrBoard::wire_watchdog() {
  wdt_ = reinterpret_cast<avr_watchdog_t *>(find_io(avr_, "watchdog"));
  auto &slot = avr_->io[AVR_DATA_TO_IO(kWdtcsr)];
  wdtcsr_write_ = slot.w.c;
  wdtcsr_param_ = slot.w.param;
  slot.w.c = BoardHooks::wdtcsr;
  slot.w.param = this;
  avr_irq_register_notify(avr_iomem_getirq(avr_, kMcusr, nullptr, AVR_IOMEM_IRQ_ALL),
                          BoardHooks::mcusr, this);
}

// The library clears MCUSR at every reset and starts the part at once.
void AvrBoard::after_reset(ResetCause cause) {
  uint8_t flag = cause == ResetCause::Watchdog ? kWdrf : kExtrf;
  mcusr_ = cause == ResetCause::PowerOn ? kPorf : mcusr_ | flag;
  avr_->data[kMcusr] = mcusr_;
  start_up_until_ = avr_->cycle + kStartUpCycles;
}

// After a watchdog reset the watchdog runs at its shortest period until
// software clears WDRF and then WDE: a program that does not, is reset again.
void AvrBoard::watchdog_rule() {
  if (!(mcusr_ & kWdrf) || starting_up()) return;
  uint8_t v = avr_->data[kWdtcsr];
  if (v & kWde || !wdtcsr_write_) return;
  boot_watchdog_ = avr_->pc >= boot_start_;
  wdtcsr_write_(avr_, kWdtcsr, v | kWde, wdtcsr_param_);
}

bool AvrBoard::starting_up() const {
  return avr_->cycle < start_up_until_;
}

// Interrupt and reset mode (WDIE and WDE): a time-out whose interrupt has
// not run by the next time-out resets the part (a loop hung with
// interrupts off). The library only raises the interrupt again; once it
// has waited a whole period, WDIE is cleared as running the interrupt
// would have, and the library's next time-out is the reset. (So the reset
// comes one period later than on the part: at most three periods after
// the loop stopped, not two.)
void AvrBoard::watchdog_unserved() {
  if (!wdt_ || !wdt_->watchdog.pending) {
    wdt_pending_since_ = 0;
    return;
  }
  if (!wdt_pending_since_) wdt_pending_since_ = avr_->cycle;
  uint8_t &v = avr_->data[kWdtcsr];
  if (avr_->cycle - wdt_pending_since_ >= wdt_->cycle_count && (v & kWdie) && (v & kWde))
    v = static_cast<uint8_t>(v & ~kWdie);
}

// A new period counts from the watchdog's last restart, as the part's
// counter does; the library would let the old period run out first (a
// bootloader that shortens it to leave at once stayed a second longer).
void AvrBoard::retime_watchdog(uint64_t old_period) {
  auto *wdt = reinterpret_cast<avr_watchdog_t *>(find_io(avr_, "watchdog"));
  // Its time-out is the farthest of its timers (the others close WDCE's window).
  avr_cycle_timer_slot_t *timeout = nullptr;
  for (auto *t = avr_->cycle_timers.timer; t; t = t->next)
    if (t->param == wdt && (!timeout || t->when > timeout->when)) timeout = t;
  if (!timeout) return;
  uint64_t left = timeout->when > avr_->cycle ? timeout->when - avr_->cycle : 0;
  uint64_t counted = old_period > left ? old_period - left : 0;
  uint64_t now_left = wdt->cycle_count > counted ? wdt->cycle_count - counted : 1;
  avr_cycle_timer_t timer = timeout->timer;
  avr_cycle_timer_cancel(avr_, timer, wdt);
  avr_cycle_timer_register(avr_, now_left, timer, wdt);
}

std::vector<uint8_t> AvrBoard::eeprom() const {
  std::vector<uint8_t> bytes(kEepromSize);
  avr_eeprom_desc_t d{bytes.data(), 0, kEepromSize};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &d); // simavr 1.6 answers -1 even when it copied
  return bytes;
}

void AvrBoard::set_eeprom(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), kEepromSize));
  if (copy.empty()) return;
  avr_eeprom_desc_t d{copy.data(), 0, static_cast<uint32_t>(copy.size())};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &d);
}

uint8_t AvrBoard::mcusr() const {
  return avr_->data[kMcusr];
}

void AvrBoard::reset_external() {
  external_reset_ = true;
  avr_reset(avr_);
}

std::string AvrBoard::load_bootloader(const std::string &path, uint32_t start) {
  auto chunks = read_hex(path);
  if (!chunks) return "cannot read " + path + " as Intel HEX";
  for (const HexChunk &c : *chunks)
    if (c.address < start || c.address + c.bytes.size() > avr_->flashend + 1)
      return path + " does not fit in the boot section";
  for (HexChunk &c : *chunks)
    avr_loadcode(avr_, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.address);
  avr_->codeend = avr_->flashend;
  avr_->reset_pc = start;
  avr_->pc = start; // the part is at its power-on reset still
  boot_start_ = start;
  return "";
}

std::string AvrBoard::load(const std::string &path) {
  if (!avr_) return "the simulator has no " + std::string(kMcu);
  bool hex = path.size() > 4 && path.compare(path.size() - 4, 4, ".hex") == 0;
  if (hex) {
    auto chunks = read_hex(path);
    if (!chunks) return "cannot read " + path + " as Intel HEX";
    for (HexChunk &c : *chunks) {
      if (c.address + c.bytes.size() > avr_->flashend + 1)
        return path + " does not fit in the flash";
      avr_loadcode(avr_, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.address);
    }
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

// No instruction runs during the start-up delay, and the watchdog's count
// waits for it too (after a watchdog reset the library has it running
// again); the rest of the part's time (its timers, the bytes on the line)
// goes on.
void AvrBoard::start_up(uint64_t until) {
  struct Paused {
    avr_cycle_timer_t timer;
    void *param;
    uint64_t left;
  };
  void *watchdog = find_io(avr_, "watchdog");
  std::vector<Paused> paused;
  for (auto *t = avr_->cycle_timers.timer; t; t = t->next)
    if (t->param == watchdog) paused.push_back({t->timer, t->param, t->when - avr_->cycle});
  for (const Paused &p : paused)
    avr_cycle_timer_cancel(avr_, p.timer, p.param);
  while (avr_->cycle < until) {
    avr_->cycle = std::max(avr_->cycle, std::min(until, next_event_cycle()));
    avr_cycle_timer_process(avr_);
  }
  for (const Paused &p : paused)
    avr_cycle_timer_register(avr_, p.left, p.timer, p.param);
  watchdog_rule();
}

bool AvrBoard::run_until(uint64_t cycle) {
  while (avr_->cycle < cycle) {
    if (starting_up()) {
      start_up(std::min(cycle, start_up_until_));
      continue;
    }
    int state = avr_run(avr_);
    watchdog_unserved();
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

// The library knows the bit rate once the firmware has set UBRR; its
// figure counts more bits than a frame has, so take the rate from UBRR.
uint64_t AvrBoard::cycles_per_bit() const {
  if (!uart_) return kCpuHz / kLineBaud;
  uint16_t ubrr = avr_->data[uart_->ubrrl.reg] | (avr_->data[uart_->ubrrh.reg] & 0x0F) << 8;
  bool double_speed = avr_->data[uart_->u2x.reg] & (1 << uart_->u2x.bit);
  return ubrr ? (double_speed ? 8u : 16u) * (ubrr + 1u) : kCpuHz / kLineBaud;
}

uint64_t AvrBoard::cycles_per_byte() const {
  return cycles_per_bit() * kBitsPerFrame;
}

uint32_t AvrBoard::baud() const {
  return static_cast<uint32_t>(kCpuHz / cycles_per_bit());
}

bool AvrBoard::receiver_on() const {
  return uart_ && (avr_->data[uart_->rxen.reg] & (1 << uart_->rxen.bit));
}

void AvrBoard::uart_in(uint8_t byte, bool framing_error) {
  rx_queue_.push_back({byte, framing_error});
  arm_feed();
}

// One byte a frame time, and only while the receiver has room.
void AvrBoard::feed_uart() {
  if (rx_queue_.empty() || !uart_xon_) return;
  Received r = rx_queue_.front();
  rx_queue_.pop_front();
  next_feed_cycle_ = avr_->cycle + cycles_per_byte();
  size_t before = buffered_bytes();
  avr_raise_irq(uart_irq_ + UART_IRQ_INPUT, r.byte);
  if (buffered_bytes() > before) framing_.push_back(r.framing_error);
  sync_framing_error();
  if (events_.uart_in) events_.uart_in(r.byte);
  arm_feed();
}

// The library's receive buffer as its header lays it out (its accessors are not exported).
size_t AvrBoard::buffered_bytes() const {
  const uart_fifo_t &f = uart_->input;
  return static_cast<size_t>((f.write + uart_fifo_fifo_size - f.read) & (uart_fifo_fifo_size - 1));
}

// The flags follow the library's buffer (the oldest go first when it
// dropped bytes); FE is the flag of the byte UDR gives next.
void AvrBoard::sync_framing_error() {
  if (!uart_) return;
  size_t buffered = buffered_bytes();
  while (framing_.size() > buffered)
    framing_.pop_front();
  avr_regbit_setto(avr_, uart_->fe, !framing_.empty() && framing_.front());
}

void AvrBoard::arm_feed() {
  if (feed_armed_ || rx_queue_.empty() || !uart_xon_) return;
  uint64_t now = avr_->cycle;
  avr_cycle_timer_register(avr_, next_feed_cycle_ > now ? next_feed_cycle_ - now : 1,
                           BoardHooks::feed, this);
  feed_armed_ = true;
}

} // namespace board
