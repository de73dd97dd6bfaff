// The firmware built with TUNER_DEEMPHASIS_US=75, for the Americas: the
// set-up clears DE in register 0x04, and changes nothing else.
#include "host_board.h"

#include <gtest/gtest.h>

namespace {

TEST(Deemphasis, SeventyFiveMicrosecondsClearsDe) {
  host::reset(fmchip::Chip());
  host::run_ms(1200);
  EXPECT_EQ(host::board.chip.reg(0x04), 0x0200); // DE 0 (75 us), soft mute on
  EXPECT_EQ(host::board.chip.reg(0x05), 0x88A8);
  EXPECT_TRUE(host::board.chip.audible());
}

} // namespace
