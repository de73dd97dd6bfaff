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
#include "devns.h"
#include "measuring_server.h"
#include "proc.h"
#include "xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  double cpu_s = 0;      // time on a processor (schedstat, in ns there)
  long wakeups = 0;      // voluntary context switches
  long written = 0;      // bytes handed to write calls (wchar)
  long peak_rss_kib = 0; // VmHWM
};

long field_after(const std::string &path, const std::string &name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  return 0;
}

Usage usage(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Usage u;
  std::ifstream sched(proc + "/schedstat");
  long long ns = 0;
  sched >> ns;
  u.cpu_s = ns / 1e9;
  u.wakeups = field_after(proc + "/status", "voluntary_ctxt_switches:");
  u.peak_rss_kib = field_after(proc + "/status", "VmHWM:");
  u.written = field_after(proc + "/io", "wchar:");
  return u;
}

Usage minus(const Usage &b, const Usage &a) {
  return {b.cpu_s - a.cpu_s, b.wakeups - a.wakeups, b.written - a.written, b.peak_rss_kib};
}

Proc::Options run(std::vector<std::string> argv, bool stdin_pipe = false) {
  Proc::Options o;
  o.argv = std::move(argv);
  o.stdin_pipe = stdin_pipe;
  return o;
}

void idle(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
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

// Lines at 9600 baud for `seconds`, each of `texts` in turn: 17 bytes a
// line at 960 bytes a second is one line every 17.7 ms.
Stream stream(Proc &radio, pid_t panel, pid_t server, double seconds,
              const std::vector<std::string> &texts) {
  Stream st;
  const Usage a = usage(panel), s = usage(server);
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (auto next = Clock::now(); Clock::now() < end; st.lines++) {
    radio.write_in(texts[st.lines % texts.size()]);
    next += std::chrono::microseconds(17708);
    std::this_thread::sleep_until(next);
  }
  idle(0.3); // the last lines are read on the panel's next drains
  st.panel = minus(usage(panel), a);
  st.server = minus(usage(server), s);
  return st;
}

std::optional<Round> measure(const std::string &panel_path, const char *radiosim, pid_t server,
                             double seconds) {
  Proc radio(run({radiosim, "--hold", "--reply-after", "0", "OK\\r\\n"}, true));
  auto pty = radio.first_line(5000);
  if (!pty) return fprintf(stderr, "radiosim gave no pty\n"), std::nullopt;
  Proc panel(in_private_dev({panel_path}, {dev_bind("/dev/ttyUSB0", *pty)}));
  if (!panel.wait_out("found at", 15000))
    return fprintf(stderr, "%s: radio not found\n%s%s", panel_path.c_str(), panel.out().c_str(),
                   panel.err().c_str()),
           std::nullopt;
  idle(1);
  Round r;
  const Usage a = usage(panel.pid());
  idle(seconds);
  r.idle = minus(usage(panel.pid()), a);
  r.changing = stream(radio, panel.pid(), server, seconds,
                      {"Frecuencia=1079\\r\\n\n", "Frecuencia=875\\r\\n\n"});
  r.unchanged = stream(radio, panel.pid(), server, seconds, {"Frecuencia=875\\r\\n\n"});
  r.peak_rss_kib = usage(panel.pid()).peak_rss_kib;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
