// The board's TWI master model against the ATmega328P datasheet's master
// transmitter and receiver tables: what each TWCR write does in each state,
// the status code it ends in, TWDR, TWSTO and TWWC, and how long it takes.
// The device on the bus is the FM chip model, or a device that refuses data.
#include "fmchip.h"
#include "twi_master.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace board;

// The chip model on the bus, as the board puts it there.
class ChipOnBus : public TwiBus {
public:
  bool start(uint8_t addr7, bool read) override { return chip.start(addr7, read); }
  bool write(uint8_t byte) override { return chip.write(byte); }
  uint8_t read(bool ack) override { return chip.read(ack); }
  void stop() override { chip.stop(); }
  bool sda_held() const override { return chip.sda_held(); }
  bool scl_held() const override { return chip.scl_held(); }
  fmchip::Chip chip;
};

// A device at 0x50 that takes its address but refuses every data byte.
class Refuser : public TwiBus {
public:
  bool start(uint8_t addr7, bool) override { return addr7 == 0x50; }
  bool write(uint8_t) override { return false; }
  uint8_t read(bool) override { return 0xA5; }
  void stop() override {}
  bool sda_held() const override { return false; }
};

constexpr uint8_t kGo = kTwint | kTwen; // clear TWINT, stay enabled

// One step of a case: an optional TWDR write, a TWCR write, then what the
// part shows once the operation has had its time.
struct Step {
  int twdr; // written first when >= 0
  uint8_t twcr;
  uint8_t status; // TWSR & 0xF8 after it
  bool twint;     // TWINT after it
  int data = -1;  // TWDR after it, when >= 0
};

struct Case {
  const char *name;
  enum Bus { Chip, None, Refusing } bus;
  std::vector<Step> steps;
};

void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

const Case kCases[] = {
    {"WriteTransaction",
     Case::Chip,
     {{-1, kGo | kTwsta, kStart, true},
      {0x20, kGo, kSlaWAck, true}, // 0x10, write
      {0xC0, kGo, kDataSentAck, true},
      {0x01, kGo, kDataSentAck, true},
      {-1, kGo | kTwsto, kNoState, false}}},
    {"ReadTransaction",
     Case::Chip,
     {{-1, kGo | kTwsta, kStart, true},
      {0x23, kGo, kSlaRAck, true}, // 0x11, read: register 0x00 first, CHIPID 0x5804
      {-1, kGo | kTwea, kDataReceivedAck, true, 0x58},
      {-1, kGo, kDataReceivedNack, true, 0x04},
      {-1, kGo | kTwsto, kNoState, false}}},
    {"RepeatedStart",
     Case::Chip,
     {{-1, kGo | kTwsta, kStart, true},
      {0x22, kGo, kSlaWAck, true},     // 0x11, write
      {0x00, kGo, kDataSentAck, true}, // register 0x00
      {-1, kGo | kTwsta, kRepeatedStart, true},
      {0x23, kGo, kSlaRAck, true},
      {-1, kGo | kTwea, kDataReceivedAck, true, 0x58},
      {-1, kGo, kDataReceivedNack, true, 0x04},
      {-1, kGo | kTwsto | kTwsta, kStart, true}, // STOP, then START
      {-1, kGo | kTwsto, kNoState, false}}},
    {"NobodyAtTheAddress",
     Case::Chip,
     {{-1, kGo | kTwsta, kStart, true},
      {0xA0, kGo, kSlaWNack, true},
      {-1, kGo | kTwsta, kRepeatedStart, true},
      {0xA1, kGo, kSlaRNack, true},
      {-1, kGo | kTwsto, kNoState, false}}},
    {"EmptyBus",
     Case::None,
     {{-1, kGo | kTwsta, kStart, true},
      {0x20, kGo, kSlaWNack, true},
      {-1, kGo | kTwsta, kRepeatedStart, true},
      {0x21, kGo, kSlaRNack, true},
      {-1, kGo | kTwsto, kNoState, false}}},
    {"DataRefused",
     Case::Refusing,
     {{-1, kGo | kTwsta, kStart, true},
      {0xA0, kGo, kSlaWAck, true},
      {0x12, kGo, kDataSentNack, true},
      {0x34, kGo, kDataSentNack, true}, // the table lets the master go on sending
      {-1, kGo | kTwsto, kNoState, false}}},
    {"ReceiveFromRefuser",
     Case::Refusing,
     {{-1, kGo | kTwsta, kStart, true},
      {0xA1, kGo, kSlaRAck, true},
      {-1, kGo, kDataReceivedNack, true, 0xA5},
      {-1, kGo | kTwsto, kNoState, false}}},
    {"NoActionAfterSlaRNack", // only START and STOP are listed for 0x48
     Case::None,
     {{-1, kGo | kTwsta, kStart, true},
      {0x21, kGo, kSlaRNack, true},
      {-1, kGo | kTwea, kSlaRNack, false},
      {-1, kGo | kTwsto, kNoState, false}}},
};

class Table : public testing::TestWithParam<Case> {};

TEST_P(Table, EachStepEndsInTheDatasheetsStatus) {
  const Case &c = GetParam();
  ChipOnBus chip;
  Refuser refuser;
  TwiBus *bus = c.bus == Case::Chip       ? static_cast<TwiBus *>(&chip)
                : c.bus == Case::Refusing ? &refuser
                                          : nullptr;
  TwiMaster twi(bus);
  twi.reset();
  twi.write_twbr(72);
  twi.write_twcr(kTwen);
  for (size_t i = 0; i < c.steps.size(); i++) {
    const Step &s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    if (s.twdr >= 0) twi.write_twdr(static_cast<uint8_t>(s.twdr));
    EXPECT_FALSE(twi.twcr() & kTwwc);
    twi.write_twcr(s.twcr);
    EXPECT_FALSE(twi.twcr() & kTwint) << "TWINT clears when written as one";
    twi.finish();
    EXPECT_EQ(twi.twsr() & 0xF8, s.status);
    EXPECT_EQ(bool(twi.twcr() & kTwint), s.twint);
    EXPECT_FALSE(twi.twcr() & kTwsto) << "TWSTO clears once the STOP is out";
    if (s.data >= 0) {
      EXPECT_EQ(twi.twdr(), s.data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Twi, Table, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The chip sees the transaction: a volume write lands in its register 0x05.
TEST(Twi, WritesReachTheChip) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  auto step = [&](int twdr, uint8_t twcr) {
    if (twdr >= 0) twi.write_twdr(static_cast<uint8_t>(twdr));
    twi.write_twcr(twcr);
    twi.finish();
  };
  step(-1, kGo | kTwsta);
  step(0x22, kGo); // random access
  step(0x05, kGo);
  step(0x88, kGo);
  step(0x8B, kGo);
  step(-1, kGo | kTwsto);
  EXPECT_EQ(chip.chip.reg(0x05) & 0xF, 0xB);
}

// Bit rate: SCL = F_CPU / (16 + 2 * TWBR * 4^TWPS); a byte and its ACK take
// nine SCL periods, a START or a STOP one.
TEST(Twi, OperationsTakeTheirBitTimes) {
  struct Rate {
    uint8_t twbr, twps;
    uint32_t period;
  };
  const Rate rates[] = {{72, 0, 160}, {18, 1, 160}, {12, 0, 40}, {255, 3, 16 + 2 * 255 * 64}};
  for (const Rate &r : rates) {
    SCOPED_TRACE("TWBR " + std::to_string(r.twbr) + " TWPS " + std::to_string(r.twps));
    TwiMaster twi(nullptr);
    twi.reset();
    twi.write_twbr(r.twbr);
    twi.write_twsr(r.twps);
    EXPECT_EQ(twi.twsr(), kNoState | r.twps);
    EXPECT_EQ(twi.pending_cycles(), 0u) << "nothing runs before the first START";
    twi.write_twcr(kGo | kTwsta);
    EXPECT_EQ(twi.pending_cycles(), r.period);
    twi.finish();
    twi.write_twdr(0x20);
    twi.write_twcr(kGo);
    EXPECT_EQ(twi.pending_cycles(), 9 * r.period);
    twi.finish();
    EXPECT_EQ(twi.pending_cycles(), 0u);
    twi.write_twcr(kGo | kTwsto);
    EXPECT_EQ(twi.pending_cycles(), r.period);
  }
}

TEST(Twi, DataWrittenWhileBusyCollides) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  twi.write_twcr(kGo | kTwsta);
  twi.write_twdr(0x20); // TWINT is low: the START is still going out
  EXPECT_TRUE(twi.twcr() & kTwwc);
  EXPECT_EQ(twi.twdr(), 0xFF);
  twi.finish();
  twi.write_twdr(0x20);
  EXPECT_FALSE(twi.twcr() & kTwwc) << "a write with TWINT set clears TWWC";
  EXPECT_EQ(twi.twdr(), 0x20);
}

// A device holding SDA low: no START is ever made, TWINT stays low, and
// the program's timeout is what ends the wait.
TEST(Twi, HeldBusGivesNoStart) {
  ChipOnBus chip;
  chip.chip.set_presence(fmchip::Presence::HoldBus);
  TwiMaster twi(&chip);
  twi.reset();
  twi.write_twcr(kGo | kTwsta);
  twi.finish();
  EXPECT_FALSE(twi.twcr() & kTwint);
  EXPECT_EQ(twi.twsr() & 0xF8, kNoState);
}

// TWEN = 0 ends whatever runs; the interrupt asks only with TWIE and TWINT.
TEST(Twi, DisablingDropsTheBusAndInterruptNeedsTwie) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  twi.write_twcr(kGo | kTwsta | kTwie);
  EXPECT_FALSE(twi.interrupt_requested());
  twi.finish();
  EXPECT_TRUE(twi.interrupt_requested());
  twi.write_twcr(kTwen); // TWIE off, TWINT written as zero: left set
  EXPECT_TRUE(twi.twcr() & kTwint);
  EXPECT_FALSE(twi.interrupt_requested());
  twi.write_twdr(0x20);
  twi.write_twcr(kGo);
  twi.write_twcr(0); // off while the address goes out
  EXPECT_EQ(twi.pending_cycles(), 0u);
  EXPECT_EQ(twi.twsr() & 0xF8, kNoState);
  twi.write_twcr(kGo | kTwsta);
  twi.finish();
  EXPECT_EQ(twi.twsr() & 0xF8, kStart) << "a fresh START, not a repeated one";
}

// A TWCR write while an operation is in flight (TWINT low) changes the
// control bits only: the operation is not started again, and its time runs on.
TEST(Twi, WriteInFlightDoesNotRestart) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  EXPECT_TRUE(twi.write_twcr(kGo | kTwsta));
  EXPECT_FALSE(twi.write_twcr(kGo | kTwsta | kTwie)) << "still the first START";
  EXPECT_TRUE(twi.twcr() & kTwie);
  twi.finish();
  EXPECT_EQ(twi.twsr() & 0xF8, kStart) << "one START, not a repeated one";
  EXPECT_TRUE(twi.twcr() & kTwint);
}

// TWINT written as one with TWEN clear clears it, and nothing sets it again.
TEST(Twi, TwintStaysClearWithTwenClear) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  twi.write_twcr(kGo | kTwsta);
  twi.finish();
  ASSERT_TRUE(twi.twcr() & kTwint);
  twi.write_twcr(kTwint);
  EXPECT_FALSE(twi.twcr() & kTwint);
  twi.finish();
  EXPECT_FALSE(twi.twcr() & kTwint);
  EXPECT_EQ(twi.pending_cycles(), 0u);
}

// A device holding SCL low stretches the operation for good: TWINT never
// rises, until TWEN = 0 drops it.
TEST(Twi, HeldSclEndsNothing) {
  ChipOnBus chip;
  TwiMaster twi(&chip);
  twi.reset();
  chip.chip.set_presence(fmchip::Presence::HoldScl);
  twi.write_twcr(kGo | kTwsta);
  twi.finish();
  EXPECT_FALSE(twi.twcr() & kTwint);
  EXPECT_NE(twi.pending_cycles(), 0u) << "still in flight";
  EXPECT_TRUE(twi.write_twcr(0));
  EXPECT_EQ(twi.pending_cycles(), 0u);
}

} // namespace
