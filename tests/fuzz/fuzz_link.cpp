// Arbitrary bytes, in arbitrary chunks, through the radio link reader and
// the device search's line assembly.
//
// The first byte of each chunk header gives the chunk's length; the
// chunks reach the code through a pipe in place of the serial device.
#include "app.h"
#include "framebuffer.h"
#include "port.h"
#include "xxgrafi.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool set_up() {
  bench_framebuffer(4); // an in-memory framebuffer: no X server
  build_panel();
  return true;
}

int writer = -1; // the pipe's write end, kept open: a pipe without one polls as hung up

// Writes the chunk into a fresh pipe and points the port at its read end.
bool feed(const uint8_t *data, size_t n) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK) != 0) return false;
  bool ok = write(fds[1], data, n) == static_cast<ssize_t>(n);
  writer = fds[1];
  fdrs232 = fds[0];
  return ok;
}

void done_feeding() {
  close(writer);
  close(fdrs232);
  fdrs232 = -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  ContadorI = 0;
  const bool discovery = size > 0 && (data[0] & 1);
  for (size_t at = 1; at < size;) {
    size_t n = data[at++] % 128 + 1;
    if (n > size - at) n = size - at;
    if (!feed(data + at, n)) break;
    if (discovery) {
      probe_poll();
    } else {
      tiempo1 = 0;
      MiTimer();
    }
    done_feeding();
    at += n;
    if (ContadorI < 0 || ContadorI > kReaderKeep + 1) __builtin_trap();
    if (memchr(VARI, 0, sizeof VARI) == nullptr) __builtin_trap();
  }
  return 0;
}
