// The drawing primitives on an in-memory framebuffer at 1, 2 and 4 bytes
// per pixel, with memset over the same bytes as the reference. Bytes
// processed are the framebuffer bytes each call writes.
#include "framebuffer.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

// These serve as the far corners of the shapes, as the row stride in BM_memset_button and as the
// pixel counts given to finish, so they must agree with the framebuffer's size.
constexpr int kW = 430, kH = 146;
constexpr int kButtonW = 89, kButtonH = 24; // a panel button's face

int bytes_of(const benchmark::State &state) {
  return static_cast<int>(state.range(0));
}

// On false the run is already marked as skipped, and the caller must return before it touches the
// framebuffer.
bool set_up(benchmark::State &state) {
  if (bench_framebuffer(bytes_of(state))) return true;
  state.SkipWithError("no memory for the framebuffer");
  return false;
}

// The caller states how many pixels one call writes; nothing here measures it. A whole 430 x 146
// frame is 62780 pixels, so 251120 bytes a call at 4 bytes each. The px rate leaves the pixel size
// out, so it compares across formats.
void finish(benchmark::State &state, long pixels_per_call) {
  benchmark::DoNotOptimize(pixmapBuffer);
  benchmark::ClobberMemory();
  state.SetBytesProcessed(state.iterations() * pixels_per_call * bytes_of(state));
  state.counters["px"] = benchmark::Counter(static_cast<double>(state.iterations()) *
                                                static_cast<double>(pixels_per_call),
                                            benchmark::Counter::kIsRate);
}

void BM_memset_whole(benchmark::State &state) {
  if (!set_up(state)) return;
  int k = 0;
  for (auto _ : state) {
    memset(pixmapBuffer, k++ & 0xFF, tamaBuffer);
    // Makes the compiler treat the buffer as read here, so it can't drop a fill that the next pass
    // overwrites.
    benchmark::ClobberMemory();
  }
  finish(state, static_cast<long>(kW) * kH);
}

void BM_clear(benchmark::State &state) {
  if (!set_up(state)) return;
  int k = 0;
  for (auto _ : state) {
    clear(static_cast<unsigned char>(k++));
    benchmark::ClobberMemory();
  }
  finish(state, static_cast<long>(kW) * kH);
}

void BM_bar_whole(benchmark::State &state) {
  if (!set_up(state)) return;
  for (auto _ : state) {
    // A new colour each pass, wrapping from 255 to 0; INK keeps its last value for the next
    // benchmark.
    INK = (INK + 1) & 0xFF;
    bar(0, 0, kW - 1, kH - 1);
    benchmark::ClobberMemory();
  }
  finish(state, static_cast<long>(kW) * kH);
}

// memset of the button's rows, one call per row, as the reference for bar.
void BM_memset_button(benchmark::State &state) {
  if (!set_up(state)) return;
  const int b = bytes_of(state);
  int k = 0;
  for (auto _ : state) {
    // Covers the same rectangle as BM_bar_button, from column 100, row 40. At 4 bytes a pixel the
    // first row starts at (40 * 430 + 100) * 4 = 69200.
    for (int y = 0; y < kButtonH; y++)
      memset(pixmapBuffer + (static_cast<long>(y + 40) * kW + 100) * b, k & 0xFF, kButtonW * b);
    k++;
    benchmark::ClobberMemory();
  }
  finish(state, static_cast<long>(kButtonW) * kButtonH);
}

void BM_bar_button(benchmark::State &state) {
  if (!set_up(state)) return;
  for (auto _ : state) {
    INK = (INK + 1) & 0xFF;
    // Both corners are inclusive, hence the - 1: columns 100 to 188, rows 40 to 63.
    bar(100, 40, 100 + kButtonW - 1, 40 + kButtonH - 1);
    benchmark::ClobberMemory();
  }
  finish(state, static_cast<long>(kButtonW) * kButtonH);
}

void BM_line_diagonal(benchmark::State &state) {
  if (!set_up(state)) return;
  for (auto _ : state) {
    INK = (INK + 1) & 0xFF;
    line(0, 0, kW - 1, kH - 1);
    benchmark::ClobberMemory();
  }
  finish(state, kW); // x is the major axis: one point per column
}

// Writes 430 pixels like the diagonal, so the two rates compare directly.
void BM_line_horizontal(benchmark::State &state) {
  if (!set_up(state)) return;
  for (auto _ : state) {
    INK = (INK + 1) & 0xFF;
    line(0, 70, kW - 1, 70);
    benchmark::ClobberMemory();
  }
  finish(state, kW);
}

// Argument: bytes per pixel.
void formats(benchmark::internal::Benchmark *b) {
  for (int bytes : kBenchBytes)
    b->ArgName("bytes")->Arg(bytes);
}

// Each benchmark needs formats applied, because bytes_of reads the argument it registers.
BENCHMARK(BM_memset_whole)->Apply(formats);
BENCHMARK(BM_clear)->Apply(formats);
BENCHMARK(BM_bar_whole)->Apply(formats);
BENCHMARK(BM_memset_button)->Apply(formats);
BENCHMARK(BM_bar_button)->Apply(formats);
BENCHMARK(BM_line_diagonal)->Apply(formats);
BENCHMARK(BM_line_horizontal)->Apply(formats);

} // namespace
