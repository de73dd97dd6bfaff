// Arbitrary font files through loadfont: any user may leave a "nada" in
// the directory the program starts in.
//
// Each input is the whole file, written to "nada" in a directory of its
// own (in memory, under /dev/shm where there is one). After each load the
// glyph table holds exactly what the file supplies (from offset 10 after
// an "S", else from offset 0), the rest of the table and of VARI keep what
// they held, and the result says the file was read; a missing file gives
// the built-in font and 1.
#include "xxgrafi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kHeader = 10; // "S" and nine bytes not interpreted
constexpr size_t kTable = sizeof tabla;
constexpr unsigned char kMark = 'S';

std::string dir; // the input's directory
std::string nada;

void remove_dir() {
  unlink(nada.c_str());
  rmdir(dir.c_str());
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

// Bytes no load may touch unless the file supplies them.
void fill(unsigned char *p, size_t n, unsigned char seed) {
  for (size_t i = 0; i < n; i++)
    p[i] = static_cast<unsigned char>(seed + 7 * i);
}

bool filled(const unsigned char *p, size_t from, size_t to, unsigned char seed) {
  for (size_t i = from; i < to; i++)
    if (p[i] != static_cast<unsigned char>(seed + 7 * i)) return false;
  return true;
}

bool set_up() {
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/quelta-fuzz-font.XXXXXX";
  if (!mkdtemp(tmpl.data())) __builtin_trap();
  dir = tmpl;
  nada = dir + "/nada";
  atexit(remove_dir);
  check(loadfont(nada.c_str()) == 1); // not there yet: the built-in font
  check(memcmp(tabla, dataFont, kTable) == 0);
  return true;
}

void write_nada(const uint8_t *data, size_t size) {
  const int fd = open(nada.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  check(fd >= 0);
  check(write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  write_nada(data, size);
  auto *vari = reinterpret_cast<unsigned char *>(VARI);
  fill(tabla, kTable, 0x11);
  fill(vari, sizeof VARI, 0x5a);

  check(loadfont(nada.c_str()) == 0);
  check(pf == nullptr);

  // Where the glyphs start in the file, how many there are, and how many
  // bytes of the file go to VARI.
  const bool header = size > 0 && data[0] == kMark;
  const size_t start = header ? kHeader : 0;
  const size_t glyphs = size > start ? std::min(size - start, kTable) : 0;
  const size_t to_vari = std::min(size, header ? kHeader : 1);
  check(glyphs == 0 || memcmp(tabla, data + start, glyphs) == 0);
  check(filled(tabla, glyphs, kTable, 0x11));
  check(memcmp(vari, data, to_vari) == 0);
  check(filled(vari, to_vari, sizeof VARI, 0x5a));
  return 0;
}
