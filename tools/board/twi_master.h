// The ATmega328P's TWI (I2C) unit in master mode, at register level: TWBR,
// TWSR, TWDR and TWCR as the CPU reads and writes them, the status codes of
// the datasheet's master transmitter and receiver tables, and how long each
// bus operation takes at the bit rate TWBR and the prescaler give.
//
// The model is passive: a write to TWCR starts an operation, pending_cycles()
// says how many CPU cycles it takes, and the owner calls finish() when they
// have passed. Only then does the bus see the action and TWINT rise, as on
// the part. It knows nothing of the simulator; the board wires it in.
//
// What it leaves out: slave modes (TWAR, TWAMR), arbitration lost (0x38) and
// bus errors (0x00), which need a second master or a glitch on the wires.
// A device that holds SCL low stretches every operation for good: none
// completes and TWINT stays low.
#pragma once

#include <cstdint>

namespace board {

// A device on the bus, as the master's byte-level events reach it.
class TwiBus {
public:
  virtual ~TwiBus() = default;
  virtual bool start(uint8_t addr7, bool read) = 0; // START + address; true = ACK
  virtual bool write(uint8_t byte) = 0;             // true = ACK
  virtual uint8_t read(bool ack) = 0;               // ack: the master's ACK after the byte
  virtual void stop() = 0;
  virtual bool sda_held() const = 0;              // a device holds SDA low: no START can be made
  virtual bool scl_held() const { return false; } // a device holds SCL low: nothing completes
  // SCL pulsed by hand, the unit off (bus recovery); the STOP after it comes as stop().
  virtual void clock_pulse() {}
};

// TWCR bits.
constexpr uint8_t kTwint = 0x80, kTwea = 0x40, kTwsta = 0x20, kTwsto = 0x10, kTwwc = 0x08,
                  kTwen = 0x04, kTwie = 0x01;

// Master status codes (TWSR with the prescaler bits masked off).
enum TwiStatus : uint8_t {
  kStart = 0x08,
  kRepeatedStart = 0x10,
  kSlaWAck = 0x18,
  kSlaWNack = 0x20,
  kDataSentAck = 0x28,
  kDataSentNack = 0x30,
  kSlaRAck = 0x40,
  kSlaRNack = 0x48,
  kDataReceivedAck = 0x50,
  kDataReceivedNack = 0x58,
  kNoState = 0xF8,
};

class TwiMaster {
public:
  explicit TwiMaster(TwiBus *bus) : bus_(bus) {} // null: nothing on the bus answers
  void reset();                                  // the values after a reset of the part

  uint8_t twbr() const { return twbr_; }
  uint8_t twsr() const { return status_ | prescaler_; }
  uint8_t twdr() const { return twdr_; }
  uint8_t twcr() const { return twcr_; }
  void write_twbr(uint8_t v) { twbr_ = v; }
  void write_twsr(uint8_t v) { prescaler_ = v & 0x03; } // only the prescaler bits are writable
  void write_twdr(uint8_t v);
  // True when the write started an operation (or ended one: TWEN cleared);
  // a write while one is in flight changes the control bits only.
  bool write_twcr(uint8_t v);

  // CPU cycles until the operation the last TWCR write started ends; 0 when none runs.
  uint32_t pending_cycles() const;
  // Ends the running operation: the bus sees it, TWSR and TWDR take its result.
  void finish();

  bool enabled() const { return twcr_ & kTwen; }
  bool interrupt_requested() const { return (twcr_ & kTwint) && (twcr_ & kTwie); }
  // One SCL period in CPU cycles: 16 + 2 * TWBR * 4^TWPS.
  uint32_t scl_period() const;

private:
  enum class Op { None, Start, Stop, StopStart, Address, Transmit, Receive };

  Op next_op(uint8_t control) const;
  void start_condition();
  void set_status(uint8_t status);

  // ---- State: the four registers, the bus as this master holds it, and
  // the operation in flight.
  TwiBus *bus_;
  uint8_t twbr_ = 0, twdr_ = 0xFF, twcr_ = 0;
  uint8_t status_ = kNoState; // TWSR bits 7..3
  uint8_t prescaler_ = 0;     // TWSR bits 1..0 (TWPS)
  bool owns_bus_ = false;     // between our START and our STOP
  Op op_ = Op::None;          // started by the last TWCR write, not yet finished
};

} // namespace board
