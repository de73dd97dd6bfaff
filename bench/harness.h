// What the measuring programs share: the X server they run panels on, the
// simulated radio and a panel started against it in a private /dev, the
// report lines at the line's pace, /proc readers, the idle wait and the
// median of rounds.
#pragma once

#include "proc.h"
#include "xvfb.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// A report line at 9600 baud: 17 bytes at 960 bytes a second.
constexpr auto kLinePace = std::chrono::microseconds(17708);
// Report lines that each change the frequency field, in turn.
inline const std::vector<std::string> kChangingLines = {"Frecuencia=1079\\r\\n\n",
                                                        "Frecuencia=875\\r\\n\n"};
// Where each panel finds the line, in its private /dev.
constexpr const char *kPanelLine = "/dev/ttyUSB0";

// Xvfb at depth 24 with DISPLAY pointed at it; null, the reason printed,
// when there is no private /dev or no Xvfb.
std::unique_ptr<Xvfb> measuring_server();

// Sleeps that long.
void idle(double seconds);

// The median of the rounds, 0 for none.
double median(std::vector<double> v);

// What a process has used so far, from /proc.
struct Usage {
  double cpu_s = 0;      // time on a processor (schedstat, in ns there)
  long wakeups = 0;      // voluntary context switches
  long written = 0;      // bytes handed to write calls (wchar)
  long peak_rss_kib = 0; // VmHWM
};
Usage usage(pid_t pid);
Usage minus(const Usage &later, const Usage &earlier); // the peak is the later one's
double cpu_seconds(pid_t pid);                         // usage(pid).cpu_s alone

// The simulated radio, answering the panel's question, and a panel run as
// argv with the radio's line at kPanelLine, once it printed `ready` and a
// second more has passed.
struct Running {
  std::unique_ptr<Proc> radio, panel;
};
std::optional<Running> start_panel(const char *radiosim, const std::vector<std::string> &argv,
                                   const std::string &ready, int timeout_ms);

// Writes `texts` in turn to the radio at the line's pace for `seconds`,
// then lets the panel's next drains read the last ones; the lines written.
long feed_at_line_pace(Proc &radio, double seconds, const std::vector<std::string> &texts);

// ---- The figures: each computed here alone, with one meaning -------------

// CPU seconds a second that the panel and the X server spend idle, over
// `seconds` of nothing sent.
struct IdleRate {
  double panel = 0, server = 0;
};
IdleRate idle_rate(pid_t panel, pid_t server, double seconds);

// What a line costs at the line's pace: `texts` in turn for `seconds`.
// "client us a line" and "server us a line" are the panel's and the X
// server's CPU over the stream, less what each spends idle over the same
// time, per line; "bytes a line" is what the panel wrote (all of it to the
// X connection while it streams) per line.
struct LineCost {
  double client_us = 0, server_us = 0, bytes = 0;
  long lines = 0;
};
LineCost line_cost(Proc &radio, pid_t panel, pid_t server, double seconds,
                   const std::vector<std::string> &texts, const IdleRate &idle);

// The system calls a process makes over `seconds`, by name (strace -c, its
// output under dir).
std::map<std::string, long> syscall_counts(pid_t pid, double seconds, const std::string &dir);

// The same, each per sleep of its loop (nanosleep, clock_nanosleep): "a
// tick". Empty where the loop does not sleep.
std::map<std::string, double> syscalls_a_tick(pid_t pid, double seconds, const std::string &dir);
