// What one report line costs, side by side for several panels on one Xvfb
// at depth 24, each fed by the simulated radio on a pseudo-terminal:
//
// - instructions, counted by callgrind: per idle tick, then per line over
//   a burst of lines written as fast as the panel takes them, less the
//   idle ticks' share (a tick is one XPending; a panel without ticks has
//   its idle share taken per second instead);
// - recvmsg calls per idle tick (strace), where the panel has ticks;
// - the panel's and the X server's CPU per line at the line's pace (one
//   17-byte line every 17.7 ms, 960 bytes a second), less what both spend
//   idle over the same time. Medians of the rounds: CPU time is noisy on
//   a shared machine, the instruction count is not.
//
// Every line changes the frequency field. A panel is NAME=KIND:COMMAND...,
// run with the line at /dev/ttyUSB0 of a private /dev, with KIND "search"
// (the panel finds the radio itself) or "path" (the path is appended to
// its command, and it prints "ready" once its window shows).
//
//   quelta_measure_line RADIOSIM BARE_LOOP SECONDS ROUNDS LINES NAME=KIND:COMMAND...
#include "harness.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChunkLines = 100; // 1700 bytes: a pseudo-terminal holds 4095
constexpr int kStartMs = 120000; // under callgrind start-up is slow

struct Subject {
  std::string name;
  bool search = false;
  std::vector<std::string> command;
};

// Runs `argv` to its end; its standard output.
std::string output_of(std::vector<std::string> argv) {
  Proc::Options o;
  o.argv = std::move(argv);
  Proc p(o);
  p.wait(30000);
  return p.out();
}

// A panel started against a fresh simulated radio, its window up.
std::optional<Running> start(const Subject &s, const char *radiosim,
                             const std::vector<std::string> &prefix) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), s.command.begin(), s.command.end());
  if (!s.search) argv.push_back(kPanelLine);
  return start_panel(radiosim, argv, s.search ? "found at" : "ready", kStartMs);
}

// ---- Instructions (callgrind) ---------------------------------------------

struct Count {
  double ir = 0;         // instructions executed
  double ticks = 0;      // XPending calls
  double whole_copy = 0; // in the copies of the whole framebuffer to the window (put_whole)
};

// The totals of a callgrind dump: its instruction count, the calls made to
// XPending and the instructions inside calls to put_whole. Names are
// compressed: "(id) name" where a name first shows, in an fn= or a cfn=
// line, and "(id)" after; a calls= line is followed by the call's position
// and its inclusive cost.
Count read_dump(const std::string &path) {
  std::ifstream in(path);
  Count c;
  std::string xpending = "(none)", put_whole = "(none)";
  bool counting = false, copying = false, copy_cost = false;
  for (std::string line; std::getline(in, line);) {
    if (copy_cost) {
      std::istringstream fields(line);
      std::string position;
      double ir = 0;
      if (fields >> position >> ir) c.whole_copy += ir;
      copy_cost = false;
      continue;
    }
    if (line.rfind("summary:", 0) == 0) c.ir = std::stod(line.substr(8));
    const bool called = line.rfind("cfn=", 0) == 0;
    if (called || line.rfind("fn=", 0) == 0) {
      const std::string rest = line.substr(line.find('=') + 1);
      const size_t space = rest.find(' ');
      const std::string id = rest.substr(0, space);
      const std::string name = space == std::string::npos ? "" : rest.substr(space + 1);
      if (name == "XPending") xpending = id;
      if (name.size() >= 11 && name.compare(name.size() - 11, 11, "put_whole()") == 0) put_whole = id;
      counting = called && id == xpending;
      copying = called && id == put_whole;
      continue;
    }
    if (line.rfind("calls=", 0) == 0) {
      if (counting) c.ticks += std::stod(line.substr(6));
      copy_cost = copying;
    }
    counting = copying = false;
  }
  return c;
}

// Where valgrind makes the pipes callgrind_control reaches it through: in
// the measuring folder, so that a run killed at its end leaves none in /tmp.
std::string vgdb_prefix;

// Zeroes the counters, or writes them to the next dump file and zeroes them.
void callgrind(const char *what, pid_t pid) {
  output_of({"callgrind_control", "--vgdb-prefix=" + vgdb_prefix, what, std::to_string(pid)});
}

// Waits until the process spends less than a fifth of its time on a
// processor: it has worked through what it was sent.
void until_quiet(pid_t pid) {
  for (double before = cpu_seconds(pid);;) {
    idle(0.5);
    const double now = cpu_seconds(pid);
    if (now - before < 0.1) return;
    before = now;
  }
}

struct Instructions {
  double per_tick = 0;           // an idle tick
  double changing = 0;           // a line that changes the frequency field
  double unchanged = 0;          // a line that changes nothing shown
  double first_repaint = -1;     // the start-up's first Repaint, where the panel has one
  double first_copy = -1;        // of which its copy of the whole framebuffer to the window
  bool ticks = false;
};

// Instructions a line over a burst of `lines` of `texts` in turn, less the
// idle ticks' share: in chunks the pseudo-terminal holds whole (the
// simulated radio drops what does not fit), each worked through before
// the next. Dumps the counters before and after; `dump` is the next file.
double per_line(Running &r, pid_t pid, const std::vector<std::string> &texts, int lines,
                const Instructions &idle_cost, const std::string &dump) {
  callgrind("-z", pid);
  const auto from = Clock::now();
  for (int sent = 0; sent < lines;) {
    std::string chunk;
    for (int i = 0; i < kChunkLines && sent < lines; i++, sent++)
      chunk += texts[sent % texts.size()];
    r.radio->write_in(chunk);
    idle(0.5);
    until_quiet(pid);
  }
  callgrind("-d", pid);
  const double span = std::chrono::duration<double>(Clock::now() - from).count();
  const Count b = read_dump(dump);
  const double idle_share = idle_cost.ticks ? b.ticks * idle_cost.per_tick : span * idle_cost.per_tick;
  return (b.ir - idle_share) / lines;
}

// The instructions of the panel's first Repaint, the whole panel painted
// and copied at start-up: callgrind dumps as it enters and leaves each
// Repaint, and the dump that leaving the first wrote holds it alone. The
// dynamic linker binds every symbol at the start, so that the first calls
// do not carry the binding.
Count first_repaint(const Subject &s, const char *radiosim, const std::string &dir) {
  const std::string out = dir + "/repaint";
  auto r = start(s, radiosim,
                 {"env", "LD_BIND_NOW=1", "valgrind", "--tool=callgrind", "--vgdb=no",
                  "--callgrind-out-file=" + out + ".%p",
                  "--dump-before=Repaint()", "--dump-after=Repaint()"});
  if (!r) return {-1, 0, -1};
  const std::string dump = out + "." + std::to_string(r->panel->pid());
  for (int n = 1;; n++) {
    std::ifstream in(dump + "." + std::to_string(n));
    if (!in) return {-1, 0, -1};
    for (std::string line; std::getline(in, line);)
      if (line.rfind("desc: Trigger:", 0) == 0 && line.find("after") != std::string::npos &&
          line.find("Repaint") != std::string::npos)
        return read_dump(dump + "." + std::to_string(n));
  }
}

std::optional<Instructions> instructions(const Subject &s, const char *radiosim, double seconds,
                                         int lines, const std::string &dir) {
  auto r = start(s, radiosim,
                 {"valgrind", "--tool=callgrind", "--vgdb-prefix=" + vgdb_prefix,
                  "--callgrind-out-file=" + dir + "/cg.%p"});
  if (!r) return std::nullopt;
  const pid_t pid = r->panel->pid();
  const std::string dump = dir + "/cg." + std::to_string(pid);
  callgrind("-z", pid);
  const auto idle_from = Clock::now();
  idle(seconds);
  callgrind("-d", pid);
  const double idle_s = std::chrono::duration<double>(Clock::now() - idle_from).count();
  const Count a = read_dump(dump + ".1");
  Instructions in;
  in.ticks = a.ticks > 0;
  in.per_tick = in.ticks ? a.ir / a.ticks : a.ir / idle_s;
  in.changing = per_line(*r, pid, kChangingLines, lines, in, dump + ".2");
  // The line the changing burst ended with, again and again.
  in.unchanged = per_line(*r, pid, {kChangingLines[(lines - 1) % 2]}, lines, in, dump + ".3");
  if (s.search) {
    const Count first = first_repaint(s, radiosim, dir);
    in.first_repaint = first.ir;
    in.first_copy = first.whole_copy;
  }
  return in;
}

// ---- CPU at the line's pace -----------------------------------------------

struct Cpu {
  LineCost line;
  double recvmsg = -1; // per idle tick
};

// recvmsg calls per sleep of the loop; -1 where the loop does not sleep.
double recvmsg_a_tick(pid_t pid, const std::string &dir) {
  auto calls = syscalls_a_tick(pid, 2, dir);
  return calls.empty() ? -1 : calls["recvmsg"];
}

std::optional<Cpu> cpu(const Subject &s, const char *radiosim, pid_t server, double seconds,
                       const std::string &dir) {
  auto r = start(s, radiosim, {});
  if (!r) return std::nullopt;
  const pid_t pid = r->panel->pid();
  Cpu c;
  c.recvmsg = recvmsg_a_tick(pid, dir);
  idle(0.5);
  const IdleRate rate = idle_rate(pid, server, seconds);
  c.line = line_cost(*r->radio, pid, server, seconds, kChangingLines, rate);
  return c;
}

std::optional<Subject> parse(const std::string &arg) {
  const size_t eq = arg.find('='), colon = arg.find(':', eq);
  if (eq == std::string::npos || colon == std::string::npos) return std::nullopt;
  Subject s;
  s.name = arg.substr(0, eq);
  const std::string kind = arg.substr(eq + 1, colon - eq - 1);
  if (kind != "search" && kind != "path") return std::nullopt;
  s.search = kind == "search";
  std::istringstream words(arg.substr(colon + 1));
  for (std::string w; words >> w;)
    s.command.push_back(w);
  return s;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 7) {
    fprintf(stderr,
            "usage: %s RADIOSIM BARE_LOOP SECONDS ROUNDS LINES NAME=search|path:COMMAND...\n",
            argv[0]);
    return 2;
  }
  const char *radiosim = argv[1];
  const double seconds = atof(argv[3]);
  const int rounds = atoi(argv[4]), lines = atoi(argv[5]);
  std::vector<Subject> subjects;
  for (int i = 6; i < argc; i++) {
    auto s = parse(argv[i]);
    if (!s) return fprintf(stderr, "not NAME=search|path:COMMAND: %s\n", argv[i]), 2;
    subjects.push_back(*s);
  }
  std::unique_ptr<Xvfb> x = measuring_server();
  if (!x) return 1;
  const TempDir work; // removed with its files however main returns
  if (work.path().empty()) return 1;
  const std::string &dir = work.path();
  vgdb_prefix = dir + "/vgdb";

  // The bare X loop: its instructions and recvmsg calls per tick.
  double bare_per_tick = 0, bare_recvmsg = 0;
  {
    Proc::Options o;
    o.argv = {"valgrind", "--tool=callgrind", "--vgdb-prefix=" + vgdb_prefix,
              "--callgrind-out-file=" + dir + "/cg.%p", argv[2]};
    Proc bare(o);
    idle(5);
    callgrind("-z", bare.pid());
    idle(seconds);
    callgrind("-d", bare.pid());
    const Count c = read_dump(dir + "/cg." + std::to_string(bare.pid()) + ".1");
    bare_per_tick = c.ticks ? c.ir / c.ticks : 0;
  }
  {
    Proc::Options o;
    o.argv = {argv[2]};
    Proc bare(o);
    idle(1);
    bare_recvmsg = recvmsg_a_tick(bare.pid(), dir);
  }

  std::map<std::string, Instructions> counted;
  for (const Subject &s : subjects) {
    auto in = instructions(s, radiosim, seconds, lines, dir);
    if (!in) return 1;
    counted[s.name] = *in;
  }
  // Round by round, each panel in turn: a change in the machine's load
  // falls on all of them alike.
  std::map<std::string, std::vector<Cpu>> timed;
  for (int r = 0; r < rounds; r++)
    for (const Subject &s : subjects) {
      auto c = cpu(s, radiosim, x->pid(), seconds, dir);
      if (!c) return 1;
      timed[s.name].push_back(*c);
    }

  printf("On one Xvfb at depth 24: instructions (callgrind) over %.0f s idle and a burst of %d "
         "lines; CPU over %.0f s at the line's pace less what is spent idle, medians of %d rounds.\n",
         seconds, lines, seconds, rounds);
  printf("Bare X loop: %.0f instructions and %.2f recvmsg an idle tick.\n", bare_per_tick,
         bare_recvmsg);
  printf("Instructions a line that changes the frequency field, a line that changes nothing shown, "
         "the start-up's first Repaint (the whole panel painted and copied; and of that, the "
         "first copy of the whole framebuffer, which also keeps a copy of what was sent) and an "
         "idle tick.\n");
  printf("%-16s %12s %12s %12s %12s %12s %9s %12s %12s %12s\n", "panel", "instructions",
         "instructions", "instructions", "of which", "instructions", "recvmsg", "client us",
         "server us", "sum us");
  printf("%-16s %12s %12s %12s %12s %12s %9s %12s %12s %12s\n", "", "changed line", "unchanged",
         "first paint", "first copy", "an idle tick", "a tick", "a line", "a line", "a line");
  for (const Subject &s : subjects) {
    std::vector<double> client, server, sum, recv;
    for (const Cpu &c : timed[s.name]) {
      client.push_back(c.line.client_us);
      server.push_back(c.line.server_us);
      sum.push_back(c.line.client_us + c.line.server_us);
      recv.push_back(c.recvmsg);
    }
    const Instructions &in = counted[s.name];
    char tick[32] = "-", rm[32] = "-", first[32] = "-", copy[32] = "-";
    if (in.ticks) snprintf(tick, sizeof tick, "%.0f", in.per_tick);
    if (median(recv) >= 0) snprintf(rm, sizeof rm, "%.2f", median(recv));
    if (in.first_repaint >= 0) snprintf(first, sizeof first, "%.0f", in.first_repaint);
    if (in.first_copy >= 0) snprintf(copy, sizeof copy, "%.0f", in.first_copy);
    printf("%-16s %12.0f %12.0f %12s %12s %12s %9s %12.1f %12.1f %12.1f\n", s.name.c_str(),
           in.changing, in.unchanged, first, copy, tick, rm, median(client), median(server),
           median(sum));
  }
  return 0;
}
