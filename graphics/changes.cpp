// What changed between two pictures: byte scans, a row's span, the bands.
#include "changes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The scans cover only changed rows, but those are up to a few thousand
// bytes long, and a change at one end of a row is a long way from the
// other: so 32 bytes a step, then 8, then one.
constexpr long kStep = 32;

bool block_differs(const unsigned char *a, const unsigned char *b) {
  uint64_t u[kStep / 8], v[kStep / 8], d = 0;
  memcpy(u, a, kStep);
  memcpy(v, b, kStep);
  for (int k = 0; k < kStep / 8; k++)
    d |= u[k] ^ v[k];
  return d != 0;
}

bool word_differs(const unsigned char *a, const unsigned char *b) {
  uint64_t u, v;
  memcpy(&u, a, 8);
  memcpy(&v, b, 8);
  return u != v;
}

} // namespace

long first_difference(const unsigned char *a, const unsigned char *b, long n) {
  long i = 0;
  while (i + kStep <= n && !block_differs(a + i, b + i))
    i += kStep;
  while (i + 8 <= n && !word_differs(a + i, b + i))
    i += 8;
  while (a[i] == b[i])
    i++;
  return i;
}

long last_difference(const unsigned char *a, const unsigned char *b, long n) {
  long i = n;
  while (i >= kStep && !block_differs(a + i - kStep, b + i - kStep))
    i -= kStep;
  while (i >= 8 && !word_differs(a + i - 8, b + i - 8))
    i -= 8;
  do
    i--;
  while (a[i] == b[i]);
  return i;
}

namespace {

// The pixels of row y that differ, as a band of that row, or an empty band.
// Where the row would join the band `near`, the columns inside that band
// need no span of their own: the band takes them in anyway.
Band changed_span(const Pictures &p, int y, const Band &near) {
  const long n = static_cast<long>(p.width) * p.pixel_bytes, e = p.pixel_bytes;
  const long row = p.stride ? static_cast<long>(p.stride) * e : n;
  const unsigned char *now = p.now + y * row, *before = p.before + y * row;
  if (near.empty()) {
    if (memcmp(now, before, n) == 0) return {};
    const int x1 = static_cast<int>(first_difference(now, before, n) / e);
    const int x2 = static_cast<int>(last_difference(now, before, n) / e);
    return {x1, y, x2, y};
  }
  const long l = near.x1 * e, r = (near.x2 + 1L) * e;
  const bool left = memcmp(now, before, l) != 0, right = memcmp(now + r, before + r, n - r) != 0;
  if (!left && !right && memcmp(now + l, before + l, r - l) == 0) return {};
  const int x1 = left ? static_cast<int>(first_difference(now, before, l) / e) : near.x1;
  const int x2 =
      right ? static_cast<int>((r + last_difference(now + r, before + r, n - r)) / e) : near.x2;
  return {x1, y, x2, y};
}

} // namespace

std::vector<Band> changed_bands(const Pictures &p) {
  std::vector<Band> bands;
  Band band;
  for (int y = 0; y < p.height; y++) {
    const bool joins = !band.empty() && y - band.y2 <= kBandGap;
    const Band row = changed_span(p, y, joins ? band : Band{});
    if (row.empty()) continue;
    if (joins) {
      band.x1 = std::min(band.x1, row.x1);
      band.x2 = std::max(band.x2, row.x2);
      band.y2 = y;
      continue;
    }
    if (!band.empty()) bands.push_back(band);
    band = row;
  }
  if (!band.empty()) bands.push_back(band);
  return bands;
}
