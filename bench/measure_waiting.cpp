// The idle panel connected and waiting, side by side: instructions a tick
// (callgrind, exact; a tick is one XPending) and system calls a second
// (strace, each call by name), with the simulated radio at /dev/ttyUSB0 of
// a private /dev, and with no device at all, where the panel waits for
// one. The connected figures must not move when the waiting ones do.
//
//   quelta_measure_waiting RADIOSIM PROGRAM SECONDS
#include "harness.h"

#include "devns.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

constexpr int kStartMs = 120000; // under callgrind start-up is slow

// The panel connected (found at the search) or waiting (no device).
std::optional<Running> start(bool connected, const char *radiosim, std::vector<std::string> argv) {
  if (connected) return start_panel(radiosim, argv, "found at", kStartMs);
  Running r;
  r.panel = std::make_unique<Proc>(in_private_dev(argv, {}));
  if (!r.panel->wait_out("No RADIO -1\n", kStartMs)) {
    fprintf(stderr, "the panel did not come up\n%s", r.panel->err().c_str());
    return std::nullopt;
  }
  idle(1);
  return r;
}

// Runs argv to its end.
void run(std::vector<std::string> argv) {
  Proc::Options o;
  o.argv = std::move(argv);
  Proc(o).wait(30000);
}

// Instructions a tick: callgrind's total over XPending's calls, names
// uncompressed in the dump.
double instructions_per_tick(bool connected, const char *radiosim, const std::string &program,
                             double seconds, const std::string &dir) {
  // valgrind's pipes in the measuring folder, not in /tmp
  const std::string vgdb = dir + "/vgdb";
  auto r = start(connected, radiosim,
                 {"valgrind", "--tool=callgrind", "--compress-strings=no",
                  "--vgdb-prefix=" + vgdb, "--callgrind-out-file=" + dir + "/cg.%p", program});
  if (!r) return -1;
  const std::string pid = std::to_string(r->panel->pid());
  run({"callgrind_control", "--vgdb-prefix=" + vgdb, "-z", pid});
  idle(seconds);
  run({"callgrind_control", "--vgdb-prefix=" + vgdb, "-d", pid});
  std::ifstream in(dir + "/cg." + pid + ".1");
  double ir = 0, ticks = 0;
  bool counting = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("summary:", 0) == 0) ir = std::stod(line.substr(8));
    if (line.rfind("cfn=", 0) == 0) counting = line == "cfn=XPending";
    if (line.rfind("calls=", 0) == 0 && counting) ticks += std::stod(line.substr(6));
  }
  return ticks > 0 ? ir / ticks : -1;
}

// System calls a second, by name, and their total.
std::map<std::string, double> syscalls_per_second(bool connected, const char *radiosim,
                                                  const std::string &program, double seconds,
                                                  const std::string &dir) {
  auto r = start(connected, radiosim, {program});
  if (!r) return {};
  std::map<std::string, double> calls;
  for (const auto &[name, n] : syscall_counts(r->panel->pid(), seconds, dir))
    calls[name] = static_cast<double>(n) / seconds;
  return calls;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s RADIOSIM PROGRAM SECONDS\n", argv[0]);
    return 2;
  }
  const char *radiosim = argv[1];
  const std::string program = argv[2];
  const double seconds = std::stod(argv[3]);
  auto x = measuring_server();
  if (!x) return 1;
  TempDir dir;
  for (bool connected : {true, false}) {
    const double ir = instructions_per_tick(connected, radiosim, program, seconds, dir.path());
    const auto calls = syscalls_per_second(connected, radiosim, program, seconds, dir.path());
    double total = 0;
    std::string each;
    for (const auto &[name, n] : calls) {
      total += n;
      char part[64];
      snprintf(part, sizeof part, " %s %.1f", name.c_str(), n);
      each += part;
    }
    printf("%-9s %7.0f instructions a tick, %6.1f system calls a second:%s\n",
           connected ? "connected" : "waiting", ir, total, each.c_str());
  }
  return 0;
}
