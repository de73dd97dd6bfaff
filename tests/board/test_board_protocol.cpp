// The protocol's one table of cases (tests/support/protocol_cases.h), run
// against the receiver's firmware on the emulated board, as the simulated
// radio's test runs it against that: the two answer every line alike.
#include "e2e.h"
#include "line.h"
#include "proc.h"
#include "protocol_cases.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

constexpr int kBoardStartMs = 10000;

TEST(BoardProtocol, AnswersTheTableOfCasesAsTheSimulatedRadioDoes) {
  if (std::string why = e2e_unavailable(); !why.empty()) GTEST_SKIP() << why;
  Proc::Options o;
  o.argv = {QUELTA_BOARD_BIN, "--stations", protocol_cases::kStations};
  Proc board(o);
  std::string slave = board.first_line(kBoardStartMs).value_or("");
  ASSERT_EQ(slave.rfind("/dev/pts/", 0), 0u) << board.err();
  SlaveLine line(slave);
  ASSERT_TRUE(line.ok());
  // It says OK at its start (the reset on open), and its state a second
  // later; before them, what the reset cut short and the bootloader.
  const std::string start = "\r\nOK\r\n" + protocol_cases::tuning(165);
  std::string got = line.read_until(start, kWaitMs);
  EXPECT_EQ(got.substr(got.size() - std::min(got.size(), start.size())), start) << board.out();
  protocol_cases::run(line, kWaitMs);
  EXPECT_EQ(board.err(), "");
}

} // namespace
