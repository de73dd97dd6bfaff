// What the measuring programs share.
#include "harness.h"

#include "devns.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

std::unique_ptr<Xvfb> measuring_server() {
  if (!private_dev_unavailable().empty()) {
    fprintf(stderr, "no private /dev: %s\n", private_dev_unavailable().c_str());
    return nullptr;
  }
  auto x = std::make_unique<Xvfb>(24);
  if (!x->ok()) return fprintf(stderr, "Xvfb could not be started\n"), nullptr;
  x->use();
  return x;
}

void idle(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The vector comes in by value, so sorting leaves the caller's rounds in their order. An even
// count gives the upper of the two middle values, not their mean: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

namespace {

// The number after `name` on the line of the file that starts with it.
long field_after(const std::string &path, const std::string &name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  return 0;
}

} // namespace

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns / 1e9;
}

Usage usage(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  Usage u;
  u.cpu_s = cpu_seconds(pid);
  u.wakeups = field_after(proc + "/status", "voluntary_ctxt_switches:");
  u.peak_rss_kib = field_after(proc + "/status", "VmHWM:");
  u.written = field_after(proc + "/io", "wchar:");
  return u;
}

Usage minus(const Usage &later, const Usage &earlier) {
  // Filled in by position: wakeups, written and peak_rss_kib are all long, so reordering the
  // fields of Usage would swap them here without a compile error. The peak is a high-water mark,
  // so a difference of two would mean nothing.
  return {later.cpu_s - earlier.cpu_s, later.wakeups - earlier.wakeups,
          later.written - earlier.written, later.peak_rss_kib};
}

std::optional<Running> start_panel(const char *radiosim, const std::vector<std::string> &argv,
                                   const std::string &ready, int timeout_ms) {
  Running r;
  Proc::Options ro;
  ro.argv = {radiosim, "--hold", "--reply-after", "0", "OK\\r\\n"};
  ro.stdin_pipe = true;
  r.radio = std::make_unique<Proc>(ro);
  // The radio goes first because its first line names the pseudo-terminal that is then bound at
  // kPanelLine for the panel.
  auto pty = r.radio->first_line(5000);
  if (!pty) return fprintf(stderr, "radiosim gave no pty\n"), std::nullopt;
  r.panel = std::make_unique<Proc>(in_private_dev(argv, {dev_bind(kPanelLine, *pty)}));
  if (!r.panel->wait_out(ready, timeout_ms)) {
    fprintf(stderr, "%s did not come up\n%s%s", argv.front().c_str(), r.panel->out().c_str(),
            r.panel->err().c_str());
    return std::nullopt;
  }
  idle(1);
  return r;
}

long feed_at_line_pace(Proc &radio, double seconds, const std::vector<std::string> &texts) {
  long lines = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (auto next = Clock::now(); Clock::now() < end; lines++) {
    radio.write_in(texts[lines % texts.size()]);
    // Deadlines advance from the previous deadline, not from the time of waking, so a late write
    // does not slow the average pace; the loop catches up instead. Two seconds give about 113
    // lines (2 / 0.017708).
    next += kLinePace;
    std::this_thread::sleep_until(next);
  }
  idle(0.3); // the last lines are read on the panel's next drains
  return lines;
}

IdleRate idle_rate(pid_t panel, pid_t server, double seconds) {
  const auto t0 = Clock::now();
  const double p0 = cpu_seconds(panel), s0 = cpu_seconds(server);
  idle(seconds);
  // The time that really passed, since a sleep may overrun what was asked.
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  return {(cpu_seconds(panel) - p0) / span, (cpu_seconds(server) - s0) / span};
}

LineCost line_cost(Proc &radio, pid_t panel, pid_t server, double seconds,
                   const std::vector<std::string> &texts, const IdleRate &idle) {
  const auto t0 = Clock::now();
  const Usage p0 = usage(panel);
  const double s0 = cpu_seconds(server);
  LineCost c;
  c.lines = feed_at_line_pace(radio, seconds, texts);
  // Includes the 0.3 s wait that ends the feed, as the CPU readings do, so the idle share covers
  // the same time. With 0.050 s used, an idle rate of 0.01 and a span of 2.3 s, 113 lines cost
  // (0.050 - 0.023) / 113, about 239 us each.
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  const Usage used = minus(usage(panel), p0);
  const double lines = c.lines ? static_cast<double>(c.lines) : 1;
  c.client_us = 1e6 * (used.cpu_s - idle.panel * span) / lines;
  c.server_us = 1e6 * (cpu_seconds(server) - s0 - idle.server * span) / lines;
  c.bytes = static_cast<double>(used.written) / lines;
  return c;
}

std::map<std::string, long> syscall_counts(pid_t pid, double seconds, const std::string &dir) {
  const std::string out = dir + "/strace." + std::to_string(pid);
  Proc::Options o;
  o.argv = {"strace", "-c", "-o", out, "-p", std::to_string(pid)};
  {
    Proc trace(o);
    idle(seconds);
    // strace writes its table when interrupted and leaves the traced process running, so its end
    // is awaited before the file is read.
    trace.signal(SIGINT);
    trace.wait(10000);
  }
  std::map<std::string, long> calls;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;)
      f.push_back(w);
    // % time, seconds, usecs/call, calls, [errors,] syscall
    if (f.size() < 5 || !isdigit(static_cast<unsigned char>(f[3][0])) || f.back() == "total")
      continue;
    calls[f.back()] = std::stol(f[3]);
  }
  return calls;
}

std::map<std::string, double> syscalls_a_tick(pid_t pid, double seconds, const std::string &dir) {
  std::map<std::string, long> calls = syscall_counts(pid, seconds, dir);
  std::map<std::string, double> a_tick;
  // Indexing adds a zero entry for a name that was not counted; the test of n below keeps those
  // out of the result. 400 recvmsg calls over 200 sleeps give 2 a tick.
  const long sleeps = calls["nanosleep"] + calls["clock_nanosleep"];
  if (sleeps)
    for (const auto &[name, n] : calls)
      if (n) a_tick[name] = static_cast<double>(n) / sleeps;
  return a_tick;
}
