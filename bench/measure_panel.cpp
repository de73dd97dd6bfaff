// Measures the real panel against the simulated radio, once per way of
// copying the framebuffer to the window, all on one Xvfb: CPU and wake-ups
// when idle next to a bare X loop; per report line under a stream paced at
// 9600 baud, the panel's CPU, the X server's CPU and the bytes the panel
// writes (all of them go to the X connection while it streams: nothing is
// printed and nothing sent to the radio then); the panel's CPU per line
// that changes nothing; and peak resident memory. CPU is read from
// /proc/PID/schedstat (nanoseconds), bytes from /proc/PID/io (wchar).
// Medians of the rounds.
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

// A stream of report lines: the panel's and the server's usage over it.
struct Stream {
  Usage panel, server;
  long lines = 0;
};

// One round of one panel: idle, then a stream of report lines that each
// change the frequency field, then one of lines that change nothing (what
// a line costs the panel besides the copy).
struct Round {
  Usage idle;
  Stream changing, unchanged;
  long peak_rss_kib = 0;
};

// Lines at the line's pace for `seconds`, each of `texts` in turn.
Stream stream(Proc &radio, pid_t panel, pid_t server, double seconds,
              const std::vector<std::string> &texts) {
  Stream st;
  const Usage a = usage(panel), s = usage(server);
  st.lines = feed_at_line_pace(radio, seconds, texts);
  st.panel = minus(usage(panel), a);
  st.server = minus(usage(server), s);
  return st;
}

std::optional<Round> measure(const std::string &panel_path, const char *radiosim, pid_t server,
                             double seconds) {
  auto running = start_panel(radiosim, {panel_path}, "found at", 15000);
  if (!running) return std::nullopt;
  Proc &radio = *running->radio, &panel = *running->panel;
  Round r;
  const Usage a = usage(panel.pid());
  idle(seconds);
  r.idle = minus(usage(panel.pid()), a);
  r.changing = stream(radio, panel.pid(), server, seconds, kChangingLines);
  r.unchanged = stream(radio, panel.pid(), server, seconds, {kChangingLines[1]});
  r.peak_rss_kib = usage(panel.pid()).peak_rss_kib;
  return r;
}

// Per line of a stream, in microseconds.
double us_per_line(double seconds, long lines) {
  return 1e6 * seconds / (lines ? lines : 1);
}

void print_row(const std::string &name, const std::vector<Round> &rounds, double ticks) {
  std::vector<double> client, server, sum, bytes, unchanged, idle_cpu, wakeups, peak;
  for (const Round &r : rounds) {
    const Stream &c = r.changing;
    client.push_back(us_per_line(c.panel.cpu_s, c.lines));
    server.push_back(us_per_line(c.server.cpu_s, c.lines));
    sum.push_back(us_per_line(c.panel.cpu_s + c.server.cpu_s, c.lines));
    bytes.push_back(static_cast<double>(c.panel.written) / (c.lines ? c.lines : 1));
    unchanged.push_back(us_per_line(r.unchanged.panel.cpu_s, r.unchanged.lines));
    idle_cpu.push_back(1e3 * r.idle.cpu_s);
    wakeups.push_back(r.idle.wakeups / ticks);
    peak.push_back(r.peak_rss_kib / 1024.0);
  }
  printf("%-24s %10.1f %10.1f %10.1f %11.0f %11.1f %9.1f %10.2f %9.2f\n", name.c_str(),
         median(client), median(server), median(sum), median(bytes), median(unchanged),
         median(idle_cpu), median(wakeups), median(peak));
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
      auto round = measure(path, radiosim, x->pid(), seconds);
      if (!round) return 1;
      results[name].push_back(*round);
    }

  const double ticks = seconds * 100;
  printf("%d rounds of %.0f s on one Xvfb at depth 24, medians. Bare X loop idle: %.1f ms CPU, "
         "%.2f wake-ups a tick.\n",
         rounds, seconds, 1e3 * bare_idle.cpu_s, bare_idle.wakeups / ticks);
  printf("%-24s %10s %10s %10s %11s %11s %9s %10s %9s\n", "copy", "client us", "server us",
         "sum us", "bytes to X", "unchanged:", "idle ms", "idle wake-", "peak MiB");
  printf("%-24s %10s %10s %10s %11s %11s %9s %10s %9s\n", "", "a line", "a line", "a line",
         "a line", "client us", "CPU", "ups a tick", "");
  for (const auto &[name, path] : panels)
    print_row(name, results[name], ticks);
  return 0;
}
