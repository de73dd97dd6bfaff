// End-to-end pieces shared by the panel's tests: the simulated radio, and a
// real program run in a private /dev under the test's X server and driven
// through XTest.
#pragma once

// gtest first: the X headers define None, which gtest also names.
#include <gtest/gtest.h>

#include "devns.h"
#include "proc.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/Xlib.h>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

using E2eClock = std::chrono::steady_clock;

constexpr int kPanelWidth = 430, kPanelHeight = 146;
constexpr const char *kIdentification = "\n\nRADIO1=\n"; // all a probed device receives
constexpr const char *kOpening = "Libreria MURO \ndepth=24 430x146\nCargando default font\n";
constexpr const char *kClosing = "Fin de programa Quelta\n";
constexpr int kWaitMs = 10000;   // for what must happen soon
constexpr int kSearchMs = 20000; // for the device search to come to its end

// One of the two programs.
struct Program {
  const char *name;
  const char *path;
  bool standard; // the standard probe profile, else the classic one
};
void PrintTo(const Program &p, std::ostream *os);
#ifdef QUELTA_BIN // the end-to-end tests' build gives the programs' paths
inline const Program kQuelta{"quelta", QUELTA_BIN, true};
inline const Program kClassic{"classic", QUELTA_CLASSIC_BIN, false};
inline constexpr const char *kRadiosim = RADIOSIM_BIN;
#endif

long ms_between(E2eClock::time_point from, E2eClock::time_point to);

// radiosim on a pseudo-terminal of its own, logging every byte it receives.
class Radio {
public:
  Radio(const char *radiosim, std::vector<std::string> args);
  bool ok() const { return !slave_.empty(); }
  const std::string &slave() const { return slave_; }
  std::string received() const;
  // What it received once that is at least as long as `expected` (or at the
  // deadline): compare it whole, so extra or wrong bytes show.
  std::string wait_received(std::string_view expected, int timeout_ms = kWaitMs) const;
  // Sends one line to the panel, escapes decoded ("Canal=12\\r\\n").
  bool type(std::string_view line);
  // Ends radiosim, which closes its side of the line: the radio unplugged.
  bool hang_up();

private:
  TempDir dir_;
  std::unique_ptr<Proc> proc_;
  std::string slave_;
};

// Whether any descriptor of the process is open on the device `node`.
bool holds_device(pid_t pid, const std::string &node);

// Why these tests cannot run here, or "": no private /dev, or no XTest.
std::string e2e_unavailable();

// A program under test in a private /dev holding `devices`, in an empty
// working directory (so it takes its built-in font), on the depth-24 Xvfb
// reached as `reach` says.
class Session {
public:
  Session(const Program &program, std::vector<DevEntry> devices, Reach reach = Reach::Local);
  ~Session(); // kills it if it still runs and waits for its window to go
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Starts it and waits for its window and first paint.
  testing::AssertionResult start();
  // The two halves of start, for a test that must watch what comes first.
  testing::AssertionResult launch();
  testing::AssertionResult attach();
  Proc &proc() { return *proc_; }
  Display *display() { return display_.get(); }
  Window window() const { return window_; }

  // When standard output came to contain text, waiting for it.
  std::optional<E2eClock::time_point> when_out(std::string_view text, int timeout_ms = kSearchMs);

  // Pointer and buttons, in window coordinates; each waits until the
  // server has the event.
  void move(int x, int y);
  void press(int x, int y, unsigned int button = 1);
  void release(unsigned int button = 1);
  void click(int x, int y, unsigned int button = 1);
  void escape();

  // Window pixels of a region, as the server has them.
  std::vector<unsigned long> pixels(int x, int y, int w, int h);

private:
  const Program &program_;
  std::vector<DevEntry> devices_;
  Reach reach_;
  TempDir cwd_;
  DisplayPtr display_;
  std::unique_ptr<Proc> proc_;
  Window window_ = 0;
};
