// The emulated board's cost and speed, end to end:
//   - its CPU while the firmware sleeps, and while it serves one command a
//     second, as a share of one core (counter core_share);
//   - the time from a click on ">>" in the real panel to the new frequency
//     on the panel's window (click_to_pixels_ms), and how much of it comes
//     after the board sent the report's last byte (report_to_pixels_ms),
//     which the panel bounds by one drain of its line (every eleventh
//     10 ms tick).
// Needs a private /dev (root or user namespaces) for the last; runs on the
// tests' Xvfb.
#include "e2e.h"
#include "line.h"
#include "xvfb.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using std::chrono::milliseconds;
constexpr int kSeconds = 5; // of CPU sampling per case
constexpr int kFrequencyX = 8, kFrequencyY = 6, kFrequencyW = 86, kFrequencyH = 25;
constexpr int kSeekUpX = 144, kSeekUpY = 84;

// Seconds of CPU the process has used (user and system).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::unique_ptr<Proc> start_board(std::string &slave) {
  Proc::Options o;
  o.argv = {QUELTA_BOARD_BIN, "--hold"};
  auto p = std::make_unique<Proc>(o);
  slave = p->first_line(kWaitMs).value_or("");
  return p;
}

// CPU share over kSeconds; `each_second` runs once a second meanwhile.
template <class F> void sample(benchmark::State &state, Proc &board, F each_second) {
  for (auto _ : state) {
    auto t0 = E2eClock::now();
    double c0 = cpu_seconds(board.pid());
    for (int s = 0; s < kSeconds; s++) {
      each_second(s);
      std::this_thread::sleep_until(t0 + std::chrono::seconds(s + 1));
    }
    double wall = std::chrono::duration<double>(E2eClock::now() - t0).count();
    state.counters["core_share"] = (cpu_seconds(board.pid()) - c0) / wall;
    state.SetIterationTime(wall);
  }
}

void BM_BoardIdle(benchmark::State &state) {
  std::string slave;
  auto board = start_board(slave);
  if (slave.empty()) return state.SkipWithError("quelta-board did not start");
  std::this_thread::sleep_for(milliseconds(500)); // past the firmware's start
  sample(state, *board, [](int) {});
}
BENCHMARK(BM_BoardIdle)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_BoardServingACommandASecond(benchmark::State &state) {
  std::string slave;
  auto board = start_board(slave);
  if (slave.empty()) return state.SkipWithError("quelta-board did not start");
  SlaveLine line(slave);
  line.send("RADIO1=\n");
  line.read_until("Frecuencia=", kWaitMs);
  sample(state, *board, [&](int s) {
    const char *commands[] = {"ncanal=120\n", "volume+\n", "buscar+\n", "volume-\n", "ncanal=5\n"};
    line.send(commands[s % 5]);
    line.read_for(10); // keep the line drained
  });
}
BENCHMARK(BM_BoardServingACommandASecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// How many times the board's log holds `text` (reads what has come, no waiting).
size_t count(Proc &board, const std::string &text) {
  size_t n = 0;
  for (size_t at = 0; (at = board.out().find(text, at)) != std::string::npos; at++)
    n++;
  return n;
}

bool wait_count(Proc &board, const std::string &text, size_t n) {
  auto deadline = E2eClock::now() + milliseconds(kWaitMs);
  while (count(board, text) < n && E2eClock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  return count(board, text) >= n;
}

void BM_SeekClickToPanel(benchmark::State &state) {
  if (std::string why = e2e_unavailable(); !why.empty()) return state.SkipWithError(why.c_str());
  if (!xvfb(24).ok()) return state.SkipWithError("Xvfb did not start");
  std::string slave;
  auto board = start_board(slave);
  if (slave.empty()) return state.SkipWithError("quelta-board did not start");
  Session panel(kQuelta, {dev_bind("/dev/ttyUSB0", slave)});
  const std::string report = "-> Frecuencia=";
  if (!panel.start() || !panel.when_out("RADIO1= found at /dev/ttyUSB0\n") ||
      !wait_count(*board, report, 1))
    return state.SkipWithError("the panel did not find the board");
  std::this_thread::sleep_for(milliseconds(300)); // the report shown
  double after_report = 0;
  for (auto _ : state) {
    auto before = panel.pixels(kFrequencyX, kFrequencyY, kFrequencyW, kFrequencyH);
    size_t reports = count(*board, report);
    auto t0 = E2eClock::now();
    panel.click(kSeekUpX, kSeekUpY);
    std::optional<E2eClock::time_point> reported; // the log line comes as the LF leaves the UART
    while (panel.pixels(kFrequencyX, kFrequencyY, kFrequencyW, kFrequencyH) == before) {
      if (!reported && count(*board, report) > reports) reported = E2eClock::now();
      if (E2eClock::now() - t0 > milliseconds(kWaitMs))
        return state.SkipWithError("the panel never showed a new frequency");
      std::this_thread::sleep_for(milliseconds(1));
    }
    auto shown = E2eClock::now();
    state.SetIterationTime(std::chrono::duration<double>(shown - t0).count());
    after_report += std::chrono::duration<double>(shown - reported.value_or(shown)).count();
    std::this_thread::sleep_for(milliseconds(300)); // the panel settles between clicks
  }
  state.counters["report_to_pixels_ms"] =
      1000 * after_report / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SeekClickToPanel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
