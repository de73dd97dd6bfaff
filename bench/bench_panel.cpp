// A full repaint of the panel, next to its floor (floor_paint.h): the same
// pixels; the repaint after a line that changes the frequency, which draws
// that field alone; and the full repaint with its copy to a real X window.
#include "app.h"
#include "floor_paint.h"
#include "framebuffer.h"
#include "objetos.h"
#include "pixels.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// The floor painter for the open framebuffer's format, with its masks built.
template <class T> floor_paint::Painter<T> floor_painter() {
  T colour[16];
  for (int c = 0; c < 16; c++)
    colour[c] = px::value<T>(c);
  return floor_paint::Painter<T>(px::base<T>(), Wancho, colour, tabla);
}

void set_up_panel(int bytes) {
  bench_framebuffer(bytes);
  static bool built = false;
  if (!built) {
    memcpy(tabla, dataFont, sizeof tabla);
    build_panel();
    Edevice->Value("/dev/ttyUSB0");
    refresh_fields();
    built = true;
  }
}

void BM_Repaint(benchmark::State &state) {
  set_up_panel(kBenchBytes[state.range(0)]);
  for (auto _ : state) {
    forget_painting();
    Repaint();
    benchmark::DoNotOptimize(pvx[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Repaint)->DenseRange(0, 2)->ArgName("format");

void BM_RepaintFrequency(benchmark::State &state) {
  set_up_panel(kBenchBytes[state.range(0)]);
  Repaint();
  const float frequencies[] = {107.9f, 87.5f};
  int i = 0;
  for (auto _ : state) {
    Efrecuencia->Value(frequencies[i++ % 2]);
    Repaint();
    benchmark::DoNotOptimize(pvx[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepaintFrequency)->DenseRange(0, 2)->ArgName("format");

void BM_RepaintFloor(benchmark::State &state) {
  set_up_panel(kBenchBytes[state.range(0)]);
  px::by_format([&]<class T>() {
    auto painter = floor_painter<T>();
    for (auto _ : state) {
      painter.paint(Walto);
      benchmark::DoNotOptimize(pvx[0]);
    }
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepaintFloor)->DenseRange(0, 2)->ArgName("format");

// The floor paints exactly what Repaint paints; a benchmark that compared
// different pictures would mean nothing.
bool floor_matches() {
  for (int bytes : kBenchBytes) {
    set_up_panel(bytes);
    Repaint();
    std::string repaint(reinterpret_cast<char *>(pvx), tamaBuffer);
    memset(pvx, 0xAB, tamaBuffer);
    px::by_format([]<class T>() { floor_painter<T>().paint(Walto); });
    if (repaint != std::string(reinterpret_cast<char *>(pvx), tamaBuffer)) return false;
  }
  return true;
}

void BM_RepaintToWindow(benchmark::State &state) {
  static Xvfb server(24);
  if (!server.ok()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  server.use();
  static bool open = false;
  if (!open) {
    free(pixmapBuffer);
    pixmapBuffer = nullptr;
    init(430, 146);
    SETBUFFER = 1;
    paleta();
    open = true;
  }
  for (auto _ : state) {
    forget_painting();
    Repaint();
    XSync(Midisplay, False);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepaintToWindow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  if (!floor_matches()) {
    fprintf(stderr, "the floor does not paint the panel's pixels\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
