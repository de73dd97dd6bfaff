// Measures the real panel against the simulated radio, once per way of
// copying the framebuffer to the window, all on one Xvfb: CPU and wake-ups
// when idle next to a bare X loop; per report line under a stream paced at
// 9600 baud, the panel's CPU, the X server's CPU and the bytes the panel
// writes (all of them go to the X connection while it streams: nothing is
// printed and nothing sent to the radio then); the panel's CPU per line
// that changes nothing; peak resident memory; and the system calls of an
// idle tick (strace). CPU a line is what harness.h's line_cost() gives:
// idle taken out. CPU is read from /proc/PID/schedstat (nanoseconds),
// bytes from /proc/PID/io (wchar). Medians of the rounds.
//
//   quelta_measure RADIOSIM BARE_LOOP SECONDS ROUNDS NAME=PANEL...
#include "harness.h"

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

Proc::Options run(std::vector<std::string> argv) {
  Proc::Options o;
  o.argv = std::move(argv);
  return o;
}

// One round of one panel: idle, then a stream of report lines that each
// change the frequency field, then one of lines that change nothing (what
// a line costs the panel besides the copy).
struct Round {
  Usage idle;
  LineCost changing, unchanged;
  long peak_rss_kib = 0;
  std::map<std::string, double> syscalls; // an idle tick
};

std::optional<Round> measure(const std::string &panel_path, const char *radiosim, pid_t server,
                             double seconds, const std::string &dir) {
  auto running = start_panel(radiosim, {panel_path}, "found at", 15000);
  if (!running) return std::nullopt;
  Proc &radio = *running->radio, &panel = *running->panel;
  Round r;
  const Usage a = usage(panel.pid());
  const IdleRate rate = idle_rate(panel.pid(), server, seconds);
  r.idle = minus(usage(panel.pid()), a);
  r.syscalls = syscalls_a_tick(panel.pid(), 2, dir);
  r.changing = line_cost(radio, panel.pid(), server, seconds, kChangingLines, rate);
  r.unchanged = line_cost(radio, panel.pid(), server, seconds, {kChangingLines[1]}, rate);
  r.peak_rss_kib = usage(panel.pid()).peak_rss_kib;
  return r;
}

void print_row(const std::string &name, const std::vector<Round> &rounds, double ticks) {
  std::vector<double> client, server, sum, bytes, unchanged, idle_cpu, wakeups, peak;
  for (const Round &r : rounds) {
    const LineCost &c = r.changing;
    client.push_back(c.client_us);
    server.push_back(c.server_us);
    sum.push_back(c.client_us + c.server_us);
    bytes.push_back(c.bytes);
    unchanged.push_back(r.unchanged.client_us);
    idle_cpu.push_back(1e3 * r.idle.cpu_s);
    wakeups.push_back(r.idle.wakeups / ticks);
    peak.push_back(r.peak_rss_kib / 1024.0);
  }
  printf("%-24s %10.1f %10.1f %10.1f %11.0f %11.1f %9.1f %10.2f %9.2f\n", name.c_str(),
         median(client), median(server), median(sum), median(bytes), median(unchanged),
         median(idle_cpu), median(wakeups), median(peak));
}

// The system calls of an idle tick, as the first round saw them.
void print_syscalls(const std::string &name, const Round &r) {
  printf("%-24s", name.c_str());
  for (const auto &[call, n] : r.syscalls)
    printf(" %s %.2f", call.c_str(), n);
  printf("%s\n", r.syscalls.empty() ? " (the loop does not sleep)" : "");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s RADIOSIM BARE_LOOP SECONDS ROUNDS NAME=PANEL...\n", argv[0]);
    return 2;
  }
  const char *radiosim = argv[1];
  const double seconds = atof(argv[3]);
  const int rounds = atoi(argv[4]);
  std::unique_ptr<Xvfb> x = measuring_server();
  if (!x) return 1;
  const TempDir work; // removed with its files however main returns
  if (work.path().empty()) return 1;
  const std::string &dir = work.path();

  Usage bare_idle;
  {
    Proc bare(run({argv[2]}));
    idle(1);
    const Usage a = usage(bare.pid());
    idle(seconds);
    bare_idle = minus(usage(bare.pid()), a);
  }

  std::vector<std::pair<std::string, std::string>> panels;
  for (int i = 5; i < argc; i++) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    panels.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
  }
  // Round by round, each panel in turn: a change in the machine's load
  // falls on all of them alike.
  std::map<std::string, std::vector<Round>> results;
  for (int r = 0; r < rounds; r++)
    for (const auto &[name, path] : panels) {
      auto round = measure(path, radiosim, x->pid(), seconds, dir);
      if (!round) return 1;
      results[name].push_back(*round);
    }

  const double ticks = seconds * 100;
  printf("%d rounds of %.0f s on one Xvfb at depth 24, medians. Bare X loop idle: %.1f ms CPU, "
         "%.2f wake-ups a tick. CPU a line: over a stream at the line's pace, less what is "
         "spent idle.\n",
         rounds, seconds, 1e3 * bare_idle.cpu_s, bare_idle.wakeups / ticks);
  printf("%-24s %10s %10s %10s %11s %11s %9s %10s %9s\n", "copy", "client us", "server us",
         "sum us", "bytes to X", "unchanged:", "idle ms", "idle wake-", "peak MiB");
  printf("%-24s %10s %10s %10s %11s %11s %9s %10s %9s\n", "", "a line", "a line", "a line",
         "a line", "client us", "CPU", "ups a tick", "");
  for (const auto &[name, path] : panels)
    print_row(name, results[name], ticks);
  printf("System calls an idle tick (strace over 2 s, per sleep of the loop):\n");
  for (const auto &[name, path] : panels)
    print_syscalls(name, results[name].front());
  return 0;
}
