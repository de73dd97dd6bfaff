// Text into the framebuffer: printc of a 10-character text at scales 1 and 2,
// at 1, 2 and 4 bytes per pixel. items_per_second counts pixels written.
#include "framebuffer.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

constexpr char kText[] = "0123456789";
constexpr int kChars = sizeof kText - 1;

void BM_printc(benchmark::State &state) {
  const int bytes = static_cast<int>(state.range(0));
  const int scale = static_cast<int>(state.range(1));
  if (!bench_framebuffer(bytes)) {
    state.SkipWithError("no memory for the framebuffer");
    return;
  }
  memcpy(tabla, dataFont, sizeof tabla);
  FONTX = FONTY = scale;
  // INK and PAPER equal to setcolor's starting cache: it makes no request
  // (there is no display here). The writer does not look at the values.
  INK = PAPER = 0;
  for (auto _ : state) {
    printc(4, 20, kText);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kChars * 64 * scale * scale);
  state.SetLabel(std::to_string(kChars * 64 * scale * scale) + " px per call");
}

BENCHMARK(BM_printc)->ArgsProduct({{1, 2, 4}, {1, 2}})->ArgNames({"bytes", "scale"});

} // namespace
