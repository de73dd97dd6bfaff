#include "twi_master.h"

#include <initializer_list>

namespace board {

namespace {

constexpr uint8_t kControlBits = kTwea | kTwsta | kTwsto | kTwen | kTwie; // kept as written
constexpr uint32_t kBitsPerByte = 9;                                      // 8 data bits and ACK

bool in(uint8_t status, std::initializer_list<uint8_t> set) {
  for (uint8_t s : set)
    if (s == status) return true;
  return false;
}

} // namespace

void TwiMaster::reset() {
  twbr_ = 0, twdr_ = 0xFF, twcr_ = 0;
  status_ = kNoState, prescaler_ = 0;
  owns_bus_ = false;
  op_ = Op::None;
}

uint32_t TwiMaster::scl_period() const {
  return 16 + 2u * twbr_ * (1u << (2 * prescaler_));
}

// TWDR takes a byte only while TWINT is set; otherwise the write collides.
void TwiMaster::write_twdr(uint8_t v) {
  if (twcr_ & kTwint) {
    twdr_ = v;
    twcr_ &= ~kTwwc;
  } else {
    twcr_ |= kTwwc;
  }
}

// Writing TWINT as one clears it and starts what the other bits and the
// state ask for, unless an operation is in flight (TWINT is low then: the
// write cannot restart it); writing TWEN as zero drops the bus at once.
bool TwiMaster::write_twcr(uint8_t v) {
  twcr_ = (twcr_ & (kTwint | kTwwc)) | (v & kControlBits);
  if (v & kTwint) twcr_ &= ~kTwint;
  if (!(v & kTwen)) {
    bool was_running = op_ != Op::None;
    owns_bus_ = false;
    op_ = Op::None;
    twcr_ &= ~kTwsto;
    status_ = kNoState;
    return was_running;
  }
  if (!(v & kTwint) || op_ != Op::None) return false;
  op_ = next_op(v);
  return op_ != Op::None;
}

// What the state allows, from the datasheet's master tables; an action the
// tables do not list for the state does nothing (TWINT stays low).
TwiMaster::Op TwiMaster::next_op(uint8_t control) const {
  bool sta = control & kTwsta, sto = control & kTwsto;
  if (sto && sta) return owns_bus_ ? Op::StopStart : Op::Start;
  if (sto) return Op::Stop;
  if (sta) return Op::Start;
  if (in(status_, {kStart, kRepeatedStart})) return Op::Address;
  if (in(status_, {kSlaWAck, kSlaWNack, kDataSentAck, kDataSentNack})) return Op::Transmit;
  if (in(status_, {kSlaRAck, kDataReceivedAck})) return Op::Receive;
  return Op::None;
}

uint32_t TwiMaster::pending_cycles() const {
  switch (op_) {
  case Op::None: return 0;
  case Op::Start:
  case Op::Stop: return scl_period();
  case Op::StopStart: return 2 * scl_period();
  case Op::Address:
  case Op::Transmit:
  case Op::Receive: return kBitsPerByte * scl_period();
  }
  return 0;
}

void TwiMaster::set_status(uint8_t status) {
  status_ = status;
  twcr_ |= kTwint;
}

// A START needs a free bus: while a device holds SDA low it is never made,
// and TWINT stays low until the program gives up.
void TwiMaster::start_condition() {
  if (bus_ && bus_->sda_held()) return;
  set_status(owns_bus_ ? kRepeatedStart : kStart);
  owns_bus_ = true;
}

void TwiMaster::finish() {
  if (bus_ && bus_->scl_held()) return; // stretched: still in flight
  Op op = op_;
  op_ = Op::None;
  switch (op) {
  case Op::None: break;
  case Op::Start: start_condition(); break;
  case Op::Stop:
  case Op::StopStart:
    if (owns_bus_ && bus_) bus_->stop();
    owns_bus_ = false;
    twcr_ &= ~kTwsto;
    status_ = kNoState;
    if (op == Op::StopStart) start_condition();
    break;
  case Op::Address: {
    bool read = twdr_ & 1;
    bool ack = bus_ && bus_->start(twdr_ >> 1, read);
    set_status(read ? (ack ? kSlaRAck : kSlaRNack) : (ack ? kSlaWAck : kSlaWNack));
    break;
  }
  case Op::Transmit: set_status(bus_ && bus_->write(twdr_) ? kDataSentAck : kDataSentNack); break;
  case Op::Receive: {
    bool ack = twcr_ & kTwea;
    twdr_ = bus_ ? bus_->read(ack) : 0xFF; // nobody drives SDA: ones
    set_status(ack ? kDataReceivedAck : kDataReceivedNack);
    break;
  }
  }
}

} // namespace board
