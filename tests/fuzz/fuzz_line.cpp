// Arbitrary bytes, in arbitrary chunks, through the line assembly and
// report parsing of the link reader and the device search, without the
// panel: fast enough for millions of inputs a run. fuzz_link.cpp keeps
// the whole path, repaints included.
//
// Input: the first byte chooses where the bytes go (bit 0 set: the device
// search until a line beginning "OK", then the reader, as the program
// goes); then chunks, each a length byte and up to 128 bytes, that arrive
// on the serial line before each drain or poll.
//
// The line is memory: this program is linked with --wrap=read, and read()
// on the port's descriptor takes bytes of the chunks, as a non-blocking
// device would give them, without a system call per byte.
#include "app.h"
#include "no_panel.h"
#include "port.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

std::string_view arrived; // on the line, not read yet

bool set_up() {
  fdrs232 = open("/dev/null", O_RDONLY); // a descriptor number no other file takes
  if (fdrs232 < 0) __builtin_trap();
  return true;
}

// What a reopened device would have flushed.
void discard_waiting() {
  arrived = {};
}

void check_buffers(int keep) {
  if (ContadorI < 0 || ContadorI > keep) __builtin_trap();
  if (memchr(VARI, 0, sizeof VARI) == nullptr) __builtin_trap();
  for (size_t i = 4; i < sizeof Binput2; i++)
    if (Binput2[i] != 0) __builtin_trap(); // a report's value is 4 characters at most
}

// The device search's polls over one chunk: true once the radio answered.
bool search() {
  const bool answered = probe_poll();
  if (answered) {
    if (VARI[0] != 'O' || VARI[1] != 'K' || ContadorI != 0) __builtin_trap();
    discard_waiting();
  } else if (!arrived.empty()) {
    __builtin_trap(); // a poll that found no answer read all there was
  }
  check_buffers(kDiscoveryKeep);
  return answered;
}

// The reader's drains over one chunk: every line repaints once.
void read_reports(const uint8_t *chunk, size_t n) {
  const long before = repaints;
  while (!arrived.empty()) {
    const size_t left = arrived.size();
    tiempo1 = 0;
    MiTimer();
    if (arrived.size() == left) __builtin_trap(); // a drain that reads nothing never ends
  }
  if (repaints - before != static_cast<long>(std::count(chunk, chunk + n, '\n'))) __builtin_trap();
  check_buffers(kReaderKeep);
}

} // namespace

extern "C" ssize_t __real_read(int fd, void *buf, size_t n);

extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n) {
  if (fd != fdrs232) return __real_read(fd, buf, n);
  if (arrived.empty()) {
    errno = EAGAIN; // as a non-blocking line with nothing waiting
    return -1;
  }
  n = std::min(n, arrived.size());
  memcpy(buf, arrived.data(), n);
  arrived.remove_prefix(n);
  return static_cast<ssize_t>(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = set_up();
  (void)ready;
  ContadorI = 0;
  canal = 0;
  frecuencia = 1035;
  forget_reports();
  refreshes = repaints;
  bool searching = size > 0 && (data[0] & 1);
  for (size_t at = 1; at < size;) {
    size_t n = data[at++] % 128 + 1;
    if (n > size - at) n = size - at;
    arrived = {reinterpret_cast<const char *>(data + at), n};
    if (searching) {
      searching = !search();
    } else {
      read_reports(data + at, n);
    }
    at += n;
  }
  discard_waiting();
  return 0;
}
