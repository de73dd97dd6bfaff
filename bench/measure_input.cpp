// Measures how the real panel keeps up with input faster than its loop:
// a device writing report lines as fast as a pseudo-terminal takes them
// (how long Escape then takes to end the panel, and the most bytes one
// drain read, counted by the preloaded drain_probe), and a burst of 1000
// pointer motions (how late the click after it reaches the radio).
//
//   quelta_measure_input QUELTA DRAIN_PROBE [FLOOD_SECONDS]
#include "devns.h"
#include "harness.h"
#include "proc.h"
#include "pty.h"
#include "xinput.h"
#include "xvfb.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

constexpr int kWidth = 430, kHeight = 146;
constexpr int kChannelUpX = 144, kChannelUpY = 116; // the centre of ">"

long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

// The panel found its radio on a pseudo-terminal that this program answers.
struct Panel {
  Pty radio;
  std::unique_ptr<Proc> proc;
  Window window = None;

  bool start(const char *quelta, const char *probe, Display *d) {
    if (!radio.ok() || !radio.raw() || !radio.hold_slave()) return false;
    for (int i = 0; i < 100 && find_window(d, kWidth, kHeight, 0) != None; i++)
      std::this_thread::sleep_for(milliseconds(20)); // an earlier panel's window, going
    Proc::Options o = in_private_dev({quelta}, {dev_bind("/dev/ttyUSB0", radio.slave_path())});
    o.env = environment({std::string("LD_PRELOAD=") + probe});
    proc = std::make_unique<Proc>(o);
    window = find_window(d, kWidth, kHeight, 10000);
    if (window == None || !wait_painted(d, window, 10000)) return false;
    if (radio.read_until("RADIO1=\n", 20000).find("RADIO1=\n") == std::string::npos) return false;
    return radio.write("OK\r\n") && proc->wait_out("found at /dev/ttyUSB0\nYES--", 20000) &&
           proc->wait_out(" \n", 1000);
  }
};

// Report lines Canal=100 to Canal=199, over and over, as fast as the line takes them.
void flood(int master, const std::atomic<bool> &stop, std::atomic<long> &sent) {
  std::string round;
  for (int c = 100; c < 200; c++) round += "Canal=" + std::to_string(c) + "\r\n";
  while (!stop) {
    std::string_view rest = round;
    while (!rest.empty() && !stop) {
      ssize_t n = write(master, rest.data(), rest.size());
      if (n > 0) {
        rest.remove_prefix(static_cast<size_t>(n));
        sent += n;
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return;
      } else {
        pollfd p{master, POLLOUT, 0};
        poll(&p, 1, 20);
      }
    }
  }
}

void measure_escape_under_flood(const char *quelta, const char *probe, Display *d, int seconds) {
  Panel panel;
  if (!panel.start(quelta, probe, d)) return (void)fprintf(stderr, "the panel did not start\n");
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread source(flood, panel.radio.master(), std::cref(stop), std::ref(sent));
  const Clock::time_point began = Clock::now();
  std::this_thread::sleep_for(milliseconds(2000));
  pointer_to(d, panel.window, kWidth / 2, 8); // the focus follows the pointer
  const Clock::time_point asked = Clock::now();
  tap_key(d, XK_Escape);
  std::thread stopper([&] { // the source writes its full time, whatever the panel does
    std::this_thread::sleep_until(began + std::chrono::seconds(seconds));
    stop = true;
  });
  ExitStatus s = panel.proc->wait(seconds * 1000 + 10000);
  const long escape_ms = ms_since(asked);
  const bool source_running = !stop;
  stopper.join();
  source.join();
  printf("fast source, %d s: Escape ended the panel after %ld ms (%s); status %d\n", seconds,
         escape_ms, source_running ? "while the source still wrote" : "after the source stopped",
         s.code);
  printf("  the source wrote %ld bytes; %s", sent.load(), panel.proc->err().c_str());
}

void measure_click_after_motions(const char *quelta, const char *probe, Display *d) {
  Panel panel;
  if (!panel.start(quelta, probe, d)) return (void)fprintf(stderr, "the panel did not start\n");
  const RootPoint o = window_origin(d, panel.window);
  for (int i = 999; i > 0; i--)
    XTestFakeMotionEvent(d, DefaultScreen(d), o.x + 1 + (kChannelUpX + 3 * i) % (kWidth - 2),
                         o.y + 1 + (kChannelUpY + 7 * i) % (kHeight - 2), CurrentTime);
  XTestFakeMotionEvent(d, DefaultScreen(d), o.x + kChannelUpX, o.y + kChannelUpY, CurrentTime);
  XSync(d, False);
  const Clock::time_point moved = Clock::now();
  XTestFakeButtonEvent(d, Button1, True, CurrentTime);
  XTestFakeButtonEvent(d, Button1, False, CurrentTime);
  XSync(d, False);
  const std::string line = panel.radio.read_until("\n", 60000);
  const long late = ms_since(moved);
  printf("1000 motions, then a click on >: \"%s\" reached the radio %ld ms after the last motion\n",
         line.substr(0, line.find('\n')).c_str(), late);
  panel.proc->signal(SIGTERM);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s QUELTA DRAIN_PROBE [FLOOD_SECONDS]\n", argv[0]);
    return 2;
  }
  const int seconds = argc > 3 ? atoi(argv[3]) : 10;
  std::unique_ptr<Xvfb> x = measuring_server();
  if (!x) return 1;
  DisplayPtr d = open_display();
  if (!d || !has_xtest(d.get())) return fprintf(stderr, "no display with XTest\n"), 1;
  measure_escape_under_flood(argv[1], argv[2], d.get(), seconds);
  measure_click_after_motions(argv[1], argv[2], d.get());
  return 0;
}
