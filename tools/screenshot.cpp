// screenshot: writes the panel's window, as the X server shows it, to a PNG.
//
//   screenshot OUT.png [--size WxH] [--timeout MS]
//
// Takes the first mapped child of the root whose inside is W x H (430 x 146
// by default), waiting up to MS (5000) for one, on the display DISPLAY
// names. Pixel values become colours through the screen's colormap, so any
// depth works. A picture of at most 256 colours is written with a palette.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kStoredBlock = 65535; // the most a stored deflate block holds

// Ordered by red, then green, then blue, so that colours can be map keys; the palette's order
// follows from it.
struct Rgb {
  uint8_t r, g, b;
  bool operator<(const Rgb &o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
};

struct Image {
  int w = 0, h = 0;
  std::vector<Rgb> px; // row by row
};

[[noreturn]] void fail(const std::string &why) {
  fprintf(stderr, "screenshot: %s\n", why.c_str());
  exit(1);
}

// ---- PNG ------------------------------------------------------------------

uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0) {
  // Complemented here and again on return, so passing a result back in as crc continues the
  // checksum over a second buffer.
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    // One bit a round: 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so
    // the polynomial goes in without a branch.
    for (int k = 0; k < 8; k++)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// High byte first, as PNG and the zlib trailer want it: 430 goes out as 00 00 01 ae.
void put32(Bytes &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data; hence body, which joins
// the two and leaves out the type's terminator.
void chunk(Bytes &png, const char type[5], const Bytes &data) {
  put32(png, static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  put32(png, crc32(body.data(), body.size()));
}

// A zlib stream of stored (uncompressed) blocks: no library needed.
Bytes zlib_stored(const Bytes &raw) {
  // A zlib header read as one big-endian number must divide by 31: 0x7801 is 30721, or 31 x 991.
  Bytes z = {0x78, 0x01};
  // Adler-32 of the uncompressed bytes: a starts at 1, and both sums are reduced at each byte, so
  // neither can overflow.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw)
    a = (a + c) % 65521, b = (b + a) % 65521;
  size_t at = 0;
  // Runs at least once, so even empty input gets its final block. A 430 x 146 RGB picture has 146
  // x 1291 = 188486 bytes: two full blocks and a last one of 57416.
  do {
    size_t n = std::min(kStoredBlock, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0); // the last block says so
    // The length and its complement go low byte first, the reverse of put32.
    for (uint16_t v : {static_cast<uint16_t>(n), static_cast<uint16_t>(~n)})
      z.push_back(v & 0xff), z.push_back(v >> 8);
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  put32(z, (b << 16) | a);
  return z;
}

// Scanlines with filter 0: palette indices packed at `bits` per pixel, or RGB.
Bytes scanlines(const Image &im, const std::map<Rgb, int> &index, int bits) {
  Bytes raw;
  for (int y = 0; y < im.h; y++) {
    raw.push_back(0);
    const Rgb *row = &im.px[static_cast<size_t>(y) * im.w];
    if (bits == 0) {
      for (int x = 0; x < im.w; x++)
        raw.insert(raw.end(), {row[x].r, row[x].g, row[x].b});
      continue;
    }
    int per_byte = 8 / bits;
    for (int x = 0; x < im.w; x += per_byte) {
      // The leftmost pixel takes the high bits: at 4 bits, indices 3 and 10 pack to 0x3a. Past the
      // row's end zeros fill the byte, since each row starts on a new one.
      uint8_t packed = 0;
      for (int k = 0; k < per_byte; k++)
        packed |= (x + k < im.w ? index.at(row[x + k]) : 0) << (8 - bits * (k + 1));
      raw.push_back(packed);
    }
  }
  return raw;
}

Bytes encode_png(const Image &im) {
  std::map<Rgb, int> index;
  // Stops growing at 257 entries: the extra one is enough to show that a palette cannot hold the
  // picture.
  for (const Rgb &c : im.px)
    if (index.size() <= 256) index.emplace(c, 0);
  int bits = index.size() <= 16 ? 4 : index.size() <= 256 ? 8 : 0; // 0: RGB
  Bytes plte;
  // Numbers the colours in map order while writing them, so that an index always matches its
  // palette entry. With 257 colours the result goes unused.
  for (auto &[c, i] : index) {
    i = static_cast<int>(plte.size() / 3);
    plte.insert(plte.end(), {c.r, c.g, c.b});
  }
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, im.w);
  put32(ihdr, im.h);
  // Bit depth, then colour type (3 palette, 2 RGB), then compression, filter method and interlace,
  // all 0. RGB has 8 bits per channel, hence the 8 when bits is 0.
  ihdr.insert(ihdr.end(),
              {static_cast<uint8_t>(bits ? bits : 8), static_cast<uint8_t>(bits ? 3 : 2), 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  if (bits) chunk(png, "PLTE", plte);
  chunk(png, "IDAT", zlib_stored(scanlines(im, index, bits)));
  chunk(png, "IEND", {});
  return png;
}

// ---- The window -----------------------------------------------------------

Window find_panel(Display *d, int w, int h) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  // XQueryTree lists children from the bottom of the stack up, so of several matches the lowest
  // wins.
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable && a.width == w &&
        a.height == h)
      found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

Image capture(Display *d, Window win, int w, int h) {
  XImage *xi = XGetImage(d, win, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!xi) fail("cannot read the window");
  // One cell per pixel, so that a single XQueryColors call can fill in the colours beside the
  // pixel values.
  std::vector<XColor> cells(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      cells[static_cast<size_t>(y) * w + x].pixel = XGetPixel(xi, x, y);
  XDestroyImage(xi);
  XQueryColors(d, DefaultColormap(d, DefaultScreen(d)), cells.data(),
               static_cast<int>(cells.size()));
  Image im{w, h, {}};
  // X gives 16 bits per channel; the high byte is kept, so 0xffff becomes 255.
  for (const XColor &c : cells)
    im.px.push_back({static_cast<uint8_t>(c.red >> 8), static_cast<uint8_t>(c.green >> 8),
                     static_cast<uint8_t>(c.blue >> 8)});
  return im;
}

// Refuses zero, negatives and anything above 100000, which also keeps the cast within an int.
int positive(const char *s) {
  char *end;
  long v = strtol(s, &end, 10);
  if (end == s || v <= 0 || v > 100000) fail(std::string("bad number: ") + s);
  return static_cast<int>(v);
}

} // namespace

int main(int argc, char **argv) {
  const char *out = nullptr;
  int w = 430, h = 146, timeout_ms = 5000;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      if (sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 8192 || h > 8192)
        fail("bad size");
    } else if (a == "--timeout" && i + 1 < argc)
      timeout_ms = positive(argv[++i]);
    else if (!out && a[0] != '-')
      out = argv[i];
    else
      fail("usage: screenshot OUT.png [--size WxH] [--timeout MS]");
  }
  if (!out) fail("usage: screenshot OUT.png [--size WxH] [--timeout MS]");
  Display *d = XOpenDisplay(nullptr);
  if (!d) fail("cannot open the display");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Window win;
  // Looks before testing the deadline, so even a very short timeout gets one try.
  while (!(win = find_panel(d, w, h)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!win) fail("no mapped " + std::to_string(w) + "x" + std::to_string(h) + " window");
  Bytes png = encode_png(capture(d, win, w, h));
  XCloseDisplay(d);
  // Opened only once the picture is encoded: a failed capture leaves an existing file untouched.
  FILE *f = fopen(out, "wb");
  if (!f) fail(std::string("cannot write ") + out);
  bool written = fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose comes first in the test so that it runs even after a short write; it can also report an
  // error in flushing buffered data.
  if (fclose(f) != 0 || !written) fail(std::string("cannot write ") + out);
  return 0;
}
