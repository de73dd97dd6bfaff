#include "twi_port.h"

#include <simavr/avr_twi.h>
#include <simavr/sim_avr.h>

namespace board {

namespace {

// The TWI registers as data addresses.
constexpr uint16_t kTwbr = 0xB8, kTwsr = 0xB9, kTwdr = 0xBB, kTwcr = 0xBC;
// The TWI's pins as port C bits, for a program that drives them by hand
// (open drain: DDR set pulls the line low, the bus's resistors lift it).
constexpr uint16_t kPinc = 0x26, kDdrc = 0x27, kPortc = 0x28;
constexpr uint8_t kSda = BusWires::kSda, kScl = BusWires::kScl;

TwiPort &of(void *param) {
  return *static_cast<TwiPort *>(param);
}

} // namespace

// Our model in place of the library's: its register hooks replaced outright
// (registering would chain them), its interrupt entry kept.
TwiPort::TwiPort(avr_t *avr, TwiBus *bus, Report fault)
    : avr_(avr), twi_(bus), bus_(bus), fault_(std::move(fault)) {
  if (auto *lib = reinterpret_cast<avr_twi_t *>(find_io(avr_, "twi"))) vector_ = &lib->twi;
  for (uint16_t addr : {kTwbr, kTwsr, kTwdr, kTwcr}) {
    chain(avr_, addr, read_register, this);
    chain(avr_, addr, write_register, this);
  }
  on_write(avr_, kDdrc, ddrc_written, this);
  on_write(avr_, kPortc, portc_written, this);
  pinc_ = chain(avr_, kPinc, read_pinc, this);
}

void TwiPort::reset() {
  twi_.reset();
  ddrc_ = 0;
  shorts_ = 0;
}

uint8_t TwiPort::read_register(avr_t *avr, uint16_t addr, void *param) {
  TwiMaster &t = of(param).twi_;
  uint8_t v = addr == kTwbr   ? t.twbr()
              : addr == kTwsr ? t.twsr()
              : addr == kTwdr ? t.twdr()
                              : t.twcr();
  avr->data[addr] = v;
  return v;
}

void TwiPort::write_register(avr_t *avr, uint16_t addr, uint8_t v, void *param) {
  TwiPort &p = of(param);
  bool was = p.twi_.interrupt_requested();
  switch (addr) {
  case kTwbr: p.twi_.write_twbr(v); break;
  case kTwsr: p.twi_.write_twsr(v); break;
  case kTwdr: p.twi_.write_twdr(v); break;
  default:
    if (p.twi_.write_twcr(v)) p.schedule();
    break;
  }
  avr->data[addr] = v;
  p.update_interrupt(was);
}

uint64_t TwiPort::operation_done(avr_t *, uint64_t, void *param) {
  TwiPort &p = of(param);
  bool was = p.twi_.interrupt_requested();
  p.twi_.finish();
  p.update_interrupt(was);
  return 0;
}

void TwiPort::schedule() {
  avr_cycle_timer_cancel(avr_, operation_done, this);
  if (uint32_t cycles = twi_.pending_cycles())
    avr_cycle_timer_register(avr_, cycles, operation_done, this);
}

// TWINT with TWIE asks for the interrupt for as long as both stand; the
// hardware does not clear TWINT when it runs the handler.
void TwiPort::update_interrupt(bool was_requested) {
  avr_->data[kTwcr] = twi_.twcr();
  if (!vector_) return;
  bool now = twi_.interrupt_requested();
  if (now && !was_requested)
    avr_raise_interrupt(avr_, vector_);
  else if (!now && was_requested)
    avr_clear_interrupt(avr_, vector_);
  avr_->data[kTwcr] = twi_.twcr();
}

void TwiPort::ddrc_written(avr_irq_t *, uint32_t value, void *param) {
  of(param).port_pins(static_cast<uint8_t>(value));
}

void TwiPort::portc_written(avr_irq_t *, uint32_t, void *param) {
  of(param).update_wires();
}

// PINC through the library's reader, with the bus's lines as they are.
uint8_t TwiPort::read_pinc(avr_t *avr, uint16_t addr, void *param) {
  TwiPort &p = of(param);
  uint8_t v = call(p.pinc_, avr, addr);
  p.update_wires();
  v = static_cast<uint8_t>((v & ~(kSda | kScl)) | p.wires_.levels());
  avr->data[addr] = v;
  return v;
}

// With the unit off the pins are the port's: SCL let go after being held
// low is a clock pulse; SDA let go while SCL is high is a STOP.
void TwiPort::port_pins(uint8_t ddrc) {
  uint8_t was = ddrc_;
  ddrc_ = ddrc;
  update_wires();
  if (!bus_ || twi_.enabled()) return;
  bool scl_rises = (was & kScl) && !(ddrc & kScl);
  bool sda_rises = (was & kSda) && !(ddrc & kSda);
  if (scl_rises) bus_->clock_pulse();
  if (sda_rises && !(ddrc & kScl)) bus_->stop();
}

// The wires as both sides now drive them; a short is reported as it begins.
void TwiPort::update_wires() {
  wires_.drive(ddrc_, avr_->data[kPortc], twi_.enabled());
  wires_.device(bus_ && bus_->sda_held(), bus_ && bus_->scl_held());
  uint8_t shorts = wires_.shorts();
  if (uint8_t begun = shorts & ~shorts_)
    if (fault_)
      fault_("short on " + BusWires::names(begun) +
             ": the pin drives it high while the module holds it low");
  shorts_ = shorts;
}

} // namespace board
