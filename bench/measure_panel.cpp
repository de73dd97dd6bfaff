// Measures the real panel against the simulated radio: CPU and wake-ups
// when idle next to a bare X loop, CPU per report line under a stream paced
// at 9600 baud, and peak resident memory.
//
//   quelta_measure QUELTA RADIOSIM BARE_LOOP [SECONDS]
#include "devns.h"
#include "proc.h"
#include "xvfb.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  double cpu_s;         // user + system time
  long wakeups;         // voluntary context switches
  long peak_rss_kib;    // VmHWM
};

Usage usage(pid_t pid) {
  Usage u{};
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  u.cpu_s = double(utime + stime) / sysconf(_SC_CLK_TCK);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
    if (line.rfind("VmHWM:", 0) == 0) u.peak_rss_kib = std::stol(line.substr(6));
  }
  return u;
}

// CPU seconds and wake-ups of pid over the next `seconds`, while `during` runs.
template <class F> Usage over(pid_t pid, double seconds, F during) {
  Usage a = usage(pid);
  during(seconds);
  Usage b = usage(pid);
  return {b.cpu_s - a.cpu_s, b.wakeups - a.wakeups, b.peak_rss_kib};
}

Proc::Options run(std::vector<std::string> argv, bool stdin_pipe = false) {
  Proc::Options o;
  o.argv = std::move(argv);
  o.stdin_pipe = stdin_pipe;
  return o;
}

void idle(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s QUELTA RADIOSIM BARE_LOOP [SECONDS]\n", argv[0]);
    return 2;
  }
  const double seconds = argc > 4 ? atof(argv[4]) : 10;
  if (!private_dev_unavailable().empty()) {
    fprintf(stderr, "no private /dev: %s\n", private_dev_unavailable().c_str());
    return 1;
  }
  Xvfb x(24);
  if (!x.ok()) return fprintf(stderr, "Xvfb could not be started\n"), 1;
  x.use();

  Proc bare(run({argv[3]}));
  idle(1);
  Usage bare_idle = over(bare.pid(), seconds, idle);

  Proc radio(run({argv[2], "--hold", "--reply-after", "0", "OK\\r\\n"}, true));
  auto pty = radio.first_line(5000);
  if (!pty) return fprintf(stderr, "radiosim gave no pty\n"), 1;
  Proc panel(in_private_dev({argv[1]}, {dev_bind("/dev/ttyUSB0", *pty)}));
  if (!panel.wait_out("found at", 15000)) return fprintf(stderr, "radio not found\n"), 1;
  idle(1);
  Usage panel_idle = over(panel.pid(), seconds, idle);

  // 17 bytes a line at 960 bytes a second: one line every 17.7 ms.
  const std::string line = "Frecuencia=1035\\r\\n\n";
  long lines = 0;
  Usage stream = over(panel.pid(), seconds, [&](double s) {
    auto end = Clock::now() + std::chrono::duration<double>(s);
    auto next = Clock::now();
    while (Clock::now() < end) {
      radio.write_in(line);
      lines++;
      next += std::chrono::microseconds(17708);
      std::this_thread::sleep_until(next);
    }
  });
  idle(0.5);
  Usage end = usage(panel.pid());

  const double ticks = seconds * 100;
  printf("idle over %.0f s: panel %.3f s CPU, bare loop %.3f s CPU, ratio %.2f\n", seconds,
         panel_idle.cpu_s, bare_idle.cpu_s,
         bare_idle.cpu_s > 0 ? panel_idle.cpu_s / bare_idle.cpu_s : 0.0);
  printf("idle wake-ups per tick: panel %.2f, bare loop %.2f\n", panel_idle.wakeups / ticks,
         bare_idle.wakeups / ticks);
  printf("stream at 9600 baud: %ld lines in %.0f s, %.1f us CPU per line\n", lines, seconds,
         lines ? 1e6 * stream.cpu_s / lines : 0.0);
  printf("peak resident memory: %.2f MiB\n", end.peak_rss_kib / 1024.0);
  return 0;
}
