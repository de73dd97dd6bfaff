// What changed between two pictures of the same layout: the rows that
// differ, joined into bands, each band as wide as the changes in it. Pure
// code over memory; the copy to the window (present.cpp) sends the bands.
#pragma once

#include <vector>

// Rows y1..y2 and columns x1..x2, in pixels, both ends included; empty
// while y1 > y2.
struct Band {
  int x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  bool empty() const { return y1 > y2; }
  bool operator==(const Band &) const = default;
};

// Two pictures of `height` rows of `width` pixels, `pixel_bytes` bytes a
// pixel, each row `stride` pixels after the one above (0: packed rows):
// what is there now and what was there before.
struct Pictures {
  const unsigned char *now, *before;
  int width, height, pixel_bytes;
  int stride = 0;
};

// Changed rows closer than this to the band above join it: one band per
// changed widget, not one per row of its text.
constexpr int kBandGap = 8;

// The first byte in which a and b, n bytes long and known to differ, differ.
long first_difference(const unsigned char *a, const unsigned char *b, long n);
// The last such byte.
long last_difference(const unsigned char *a, const unsigned char *b, long n);

// The bands of changed rows, from the top down.
std::vector<Band> changed_bands(const Pictures &p);
