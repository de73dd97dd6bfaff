// Finding what changed between two pictures, without X: pictures of a few
// rows in, the bands out; and the byte scans over rows long enough for
// every step they take.
#include <gtest/gtest.h>

#include "changes.h"

#include <string>
#include <vector>

namespace {

// Rows as text, one byte a character, pixel_bytes characters a pixel.
struct Case {
  const char *name;
  int pixel_bytes;
  std::vector<std::string> before, now;
  std::vector<Band> bands;
};

std::string joined(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &r : rows)
    s += r;
  return s;
}

std::vector<Band> bands_of(const Case &c) {
  const std::string before = joined(c.before), now = joined(c.now);
  const int row = static_cast<int>(c.before.front().size());
  const Pictures p{reinterpret_cast<const unsigned char *>(now.data()),
                   reinterpret_cast<const unsigned char *>(before.data()), row / c.pixel_bytes,
                   static_cast<int>(c.before.size()), c.pixel_bytes};
  return changed_bands(p);
}

std::string shown(const std::vector<Band> &bands) {
  std::string s;
  for (const Band &b : bands)
    s += "{" + std::to_string(b.x1) + ", " + std::to_string(b.y1) + ", " + std::to_string(b.x2) +
         ", " + std::to_string(b.y2) + "} ";
  return s;
}

// Ten rows of eight pixels, all '.', with the given rows replaced.
std::vector<std::string> rows(std::vector<std::pair<int, std::string>> changed = {}) {
  std::vector<std::string> r(10, "........");
  for (const auto &[y, text] : changed)
    r[y] = text;
  return r;
}

const Case kCases[] = {
    {"nothing changed", 1, rows(), rows(), {}},
    {"one pixel", 1, rows(), rows({{3, "..#....."}}), {{2, 3, 2, 3}}},
    {"first and last pixel of a row", 1, rows(), rows({{0, "#......#"}}), {{0, 0, 7, 0}}},
    {"the last row", 1, rows(), rows({{9, ".....#.."}}), {{5, 9, 5, 9}}},
    {"rows 8 apart join, the band as wide as both",
     1,
     rows(),
     rows({{1, ".#......"}, {9, "....#..."}}),
     {{1, 1, 4, 9}}},
    {"rows 9 apart are two bands",
     1,
     rows(),
     rows({{0, ".#......"}, {9, "....#..."}}),
     {{1, 0, 1, 0}, {4, 9, 4, 9}}},
    {"a row that joins, changed only inside the band's columns",
     1,
     rows(),
     rows({{2, ".####..."}, {4, "..#....."}}),
     {{1, 2, 4, 4}}},
    {"a row that joins widens the band on both sides",
     1,
     rows(),
     rows({{2, "...##..."}, {3, "#......#"}}),
     {{0, 2, 7, 3}}},
    {"a row that joins, changed left of the band only",
     1,
     rows(),
     rows({{2, "....##.."}, {3, ".#......"}}),
     {{1, 2, 5, 3}}},
    {"a row that joins, changed right of the band only",
     1,
     rows(),
     rows({{2, ".##....."}, {3, "......#."}}),
     {{1, 2, 6, 3}}},
    {"unchanged rows between do not end the band",
     1,
     rows({{5, "abcdefgh"}}),
     rows({{0, "#......."}, {5, "abcdefgh"}, {6, ".......#"}}),
     {{0, 0, 7, 6}}},
    {"two bytes a pixel: a change in either byte is that pixel's",
     2,
     {"........", "........"},
     {".#......", "......#."},
     {{0, 0, 3, 1}}},
    {"four bytes a pixel: the last byte of the second pixel",
     4,
     {"........", "........"},
     {".......#", "........"},
     {{1, 0, 1, 0}}},
    {"four bytes a pixel: the first byte of the first",
     4,
     {"........", "........"},
     {"........", "#......."},
     {{0, 1, 0, 1}}},
};

TEST(Changes, BandsOfPairsOfPictures) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(bands_of(c)), shown(c.bands));
  }
}

// Rows of 1720 bytes (430 pixels of 4 bytes) that differ at the bytes
// given: the scans step by 32, then 8, then 1, from either end.
TEST(Changes, FirstAndLastDifferenceAtEveryStep) {
  constexpr long kRow = 1720;
  struct Scan {
    std::vector<long> at;
    long first, last;
  };
  const Scan scans[] = {
      {{0}, 0, 0},
      {{kRow - 1}, kRow - 1, kRow - 1},
      {{31, 32}, 31, 32},
      {{7, 1695}, 7, 1695},
      {{8, 1711}, 8, 1711},
      {{100, 101, 1000}, 100, 1000},
      {{1719 - 33, 1719 - 32}, 1719 - 33, 1719 - 32},
      {{0, kRow - 1}, 0, kRow - 1},
  };
  // Short rows, shorter than a step or a word.
  const Scan short_scans[] = {{{0}, 0, 0}, {{2}, 2, 2}, {{1, 4}, 1, 4}};
  for (const Scan &s : scans) {
    std::vector<unsigned char> a(kRow, 0x40), b(kRow, 0x40);
    for (long i : s.at)
      b[i] = 0x41;
    SCOPED_TRACE("row of " + std::to_string(kRow) + ", first at " + std::to_string(s.first));
    EXPECT_EQ(first_difference(a.data(), b.data(), kRow), s.first);
    EXPECT_EQ(last_difference(a.data(), b.data(), kRow), s.last);
  }
  for (const Scan &s : short_scans) {
    std::vector<unsigned char> a(5, 0), b(5, 0);
    for (long i : s.at)
      b[i] = 1;
    SCOPED_TRACE("row of 5, first at " + std::to_string(s.first));
    EXPECT_EQ(first_difference(a.data(), b.data(), 5), s.first);
    EXPECT_EQ(last_difference(a.data(), b.data(), 5), s.last);
  }
}

// A picture the panel's size, its frequency field rewritten: one band
// around the field, as redraw sends it.
TEST(Changes, AFieldRewrittenIsOneBand) {
  constexpr int kW = 430, kH = 146, kBytes = 4;
  std::vector<unsigned char> before(kW * kH * kBytes, 0x40), now = before;
  for (int y = 10; y < 26; y++)
    for (int x = 12; x < 90; x += 3)
      now[(y * kW + x) * kBytes] = 0x80;
  const Pictures p{now.data(), before.data(), kW, kH, kBytes};
  EXPECT_EQ(shown(changed_bands(p)), shown({{12, 10, 87, 25}}));
}

} // namespace
