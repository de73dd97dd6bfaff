// How to find what changed since the window was last sent, for a report
// line that rewrites one field of a 430 x 146 framebuffer at 4 bytes a
// pixel: compare with a copy of what was sent (redraw's own changed_bands), or
// keep a checksum per row and per 32-pixel tile (rows alone would send
// whole 1720-byte rows). Each iteration changes the field and finds it.
#include "changes.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 430, kH = 146, kBytes = 4, kRow = kW * kBytes;
constexpr int kTile = 32; // pixels per checksum tile

struct Frame {
  std::vector<unsigned char> now = std::vector<unsigned char>(kRow * kH, 0x40);
  int flip = 0;
  // The frequency field's text, about 86 x 25 pixels at (8, 6).
  void change_field() {
    flip ^= 1;
    for (int y = 10; y < 26; y++)
      for (int x = 12 + flip; x < 90; x += 3)
        memset(&now[y * kRow + x * kBytes], 0x80 + flip, 4);
  }
};

// What redraw does: the bands that changed, each then noted as sent.
// Their rows, summed, so that nothing is optimised away.
long with_copy(const Frame &f, std::vector<unsigned char> &sent) {
  long rows = 0;
  for (const Band &b : changed_bands({f.now.data(), sent.data(), kW, kH, kBytes})) {
    for (int y = b.y1; y <= b.y2; y++) {
      const long at = (static_cast<long>(y) * kW + b.x1) * kBytes;
      memcpy(&sent[at], &f.now[at], static_cast<size_t>(b.x2 - b.x1 + 1) * kBytes);
    }
    rows += b.y2 - b.y1 + 1;
  }
  return rows;
}

uint64_t hash(const unsigned char *p, int n) {
  uint64_t h = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < n; i += 8) {
    uint64_t v;
    memcpy(&v, p + i, 8);
    h = (h ^ v) * 0x100000001B3u;
  }
  return h;
}

long with_checksums(const Frame &f, std::vector<uint64_t> &sums) {
  constexpr int tiles = (kW + kTile - 1) / kTile;
  long changed = 0;
  for (int y = 0; y < kH; y++)
    for (int t = 0; t < tiles; t++) {
      const int x = t * kTile, n = (x + kTile > kW ? kW - x : kTile) * kBytes;
      const uint64_t h = hash(&f.now[y * kRow + x * kBytes], n & ~7);
      if (h != sums[y * tiles + t]) changed++, sums[y * tiles + t] = h;
    }
  return changed;
}

void BM_ChangesByCopy(benchmark::State &state) {
  Frame f;
  std::vector<unsigned char> sent = f.now;
  for (auto _ : state) {
    f.change_field();
    benchmark::DoNotOptimize(with_copy(f, sent));
  }
}
BENCHMARK(BM_ChangesByCopy);

void BM_ChangesByChecksums(benchmark::State &state) {
  Frame f;
  std::vector<uint64_t> sums(kH * ((kW + kTile - 1) / kTile));
  with_checksums(f, sums);
  for (auto _ : state) {
    f.change_field();
    benchmark::DoNotOptimize(with_checksums(f, sums));
  }
}
BENCHMARK(BM_ChangesByChecksums);

} // namespace
