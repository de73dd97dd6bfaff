// The real program under valgrind's memcheck through a whole session with
// the simulated radio: the search, reports good and bad, a click on every
// button, and the end by EXIT or by Escape.
#include "faults_session.h"

#include <iostream>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUELTA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELTA_ASAN 1
#endif
#endif

namespace {

using namespace session;

constexpr int kSlowMs = 60000; // everything is many times slower under valgrind

// Reports of every kind the reader meets, as typed to radiosim; the last
// leaves channel 12.
constexpr const char *kReports[] = {
    "Canal=12\\r\\n",
    "Frecuencia=875\\r\\n",
    "Frecuencia=-999\\r\\n",
    "Canal=9999\\r\\n",
    "Canal=\\r\\n",
    "\\r\\n",
    "\\n",
    "OK\\r\\n",
    "\\xff\\x80\\x01\\r\\n",
    "Frecuencia=1", // split across drains: "035" follows
    "035\\r\\n",
    "Canal=12\\r\\n",
};

struct Ending {
  const char *name;
  bool by_exit; // the EXIT button, else Escape
};

void PrintTo(const Ending &e, std::ostream *os) {
  *os << e.name;
}

// The end of what valgrind printed: from its heap summary on.
std::string summary(const std::string &err) {
  size_t at = err.rfind("HEAP SUMMARY:");
  if (at == std::string::npos) return err;
  return err.substr(err.rfind('\n', at) + 1);
}

class Memcheck : public testing::TestWithParam<Ending> {
protected:
  void SetUp() override {
#ifdef QUELTA_ASAN
    GTEST_SKIP() << "built with AddressSanitizer, which valgrind cannot run";
#endif
    if (std::string(VALGRIND_BIN).empty() || access(VALGRIND_BIN, X_OK) != 0)
      GTEST_SKIP() << "valgrind is not installed";
    ASSERT_TRUE(xvfb(24).ok()) << "Xvfb did not start";
  }
  Panel panel;
};

TEST_P(Memcheck, SessionHasNoMemoryErrorsAndLosesNothing) {
  Radio radio(kRadiosim, {"--hold", "--reply-after", "0", "OK\\r\\n"});
  ASSERT_TRUE(radio.ok());
  Line line(radio.slave());
  ASSERT_TRUE(line.ok());
  Proc::Options o =
      in_private_dev({VALGRIND_BIN, "--tool=memcheck", "--error-exitcode=1", "--leak-check=full",
                      "--errors-for-leak-kinds=definite", "--vgdb=no", QUELTA_BIN},
                     {dev_bind("/dev/ttyUSB0", radio.slave())});
  ASSERT_NO_FATAL_FAILURE(panel.start(std::move(o), kSlowMs));
  if (IsSkipped()) return;
  Proc &program = panel.program();
  ASSERT_TRUE(program.wait_out("found at /dev/ttyUSB0\nYES-- /dev/ttyUSB0 \n", kSlowMs))
      << program.out() << program.err();

  for (const char *report : kReports) {
    ASSERT_TRUE(radio.type(report));
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Once the program has read everything, the clicks come after the
  // last report's repaint.
  std::this_thread::sleep_for(milliseconds(500));
  auto read_by = E2eClock::now() + milliseconds(kSlowMs);
  while (line.unread() != 0 && E2eClock::now() < read_by)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(line.unread(), 0) << "the program stopped reading";

  for (Point p : {kVolUp, kVolDown, kChannelUp, kChannelDown, kSeekUp, kSeekDown})
    panel.click(p);
  const std::string want =
      std::string(kIdentification) + "volume+\nvolume-\nncanal=13\nncanal=12\nbuscar+\nbuscar-\n";
  EXPECT_EQ(radio.wait_received(want, kSlowMs), want);
  if (GetParam().by_exit)
    panel.click(kExit);
  else
    panel.escape();

  ExitStatus s = program.wait(kSlowMs);
  const std::string &err = program.err();
  std::cout << "valgrind, ending by " << GetParam().name << ":\n" << summary(err);
  EXPECT_FALSE(s.timed_out);
  EXPECT_EQ(s.code, 0) << err;
  EXPECT_NE(err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << err;
  EXPECT_TRUE(err.find("definitely lost: 0 bytes") != std::string::npos ||
              err.find("All heap blocks were freed") != std::string::npos)
      << err;
  EXPECT_TRUE(ends_with(program.out(), kClosing)) << program.out();
}

INSTANTIATE_TEST_SUITE_P(Endings, Memcheck,
                         testing::Values(Ending{"Exit", true}, Ending{"Escape", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
