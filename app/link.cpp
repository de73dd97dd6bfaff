// The radio link reader: lines from the radio, a few at a time, every
// eleventh tick.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int tiempo1 = 0;
char Binput[100];
char Binput2[10];
int ContadorI = 0;

namespace {

constexpr int kTicksPerDrain = 11;
constexpr int kValueChars = 4; // a report's value is read from at most 4 characters

// The value after `prefix` in VARI, as atoi reads its first four characters.
bool take_value(const char *prefix, int &out) {
  const size_t n = strlen(prefix);
  if (strncmp(VARI, prefix, n) != 0) return false;
  strncpy(Binput2, VARI + n, kValueChars); // fills up with zeros; Binput2[4..9] stay zero
  out = atoi(Binput2);
  return true;
}

// Ends the line just completed: its text is the bytes before the last two
// (the LF and the CR before it), copied into VARI.
void close_line() {
  if (ContadorI == 1) ContadorI = 2; // the LF alone: an empty line
  Binput[ContadorI - 2] = 0;
  ContadorI = 0;
  memcpy(VARI, Binput, strlen(Binput) + 1);
}

// The radio is gone: unplugged (the line hung up) or its line failed. Said
// once, on standard error, and the panel shows it has no device; the line
// is closed, so nothing more is sent, and the watch waits for it.
void lose_radio(const char *why) {
  fprintf(stderr, "%s: lost the radio at %s (%s); waiting for it to come back\n",
          program_invocation_short_name, MODEMDEVICE, why);
  CloseRs232();
  ContadorI = 0;
  show_no_device();
  Repaint();
  watch_begin(MODEMDEVICE);
}

// Takes the lines waiting on the line, at most kDrainBytes; false once a
// read fails for another reason than that nothing is waiting.
bool read_lines() {
  for (int n = 0; n < kDrainBytes; n++) {
    const ssize_t got = read(fdrs232, Binput2, 1);
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return true;
    if (!line_byte(Binput2[0], kReaderKeep)) continue;
    close_line();
    analizarIN();
    refresh_fields();
    Repaint();
  }
  return true;
}

} // namespace

bool line_byte(char b, int keep) {
  if (b != '\n' && ContadorI >= keep) return false; // cut: drop what does not fit
  Binput[ContadorI++] = b;
  return b == '\n';
}

void analizarIN() {
  if (!take_value("Canal=", canal)) take_value("Frecuencia=", frecuencia);
}

// One poll tells both whether bytes wait and whether the line hung up (a
// hung-up tty also reads as zero bytes, like a live one with nothing
// waiting), so an idle drain still costs one system call. Without a radio
// the watch takes every tick, through the divider's own test, so that a
// connected tick costs no more than it did.
void MiTimer() {
  if (--tiempo1 >= 0) return;
  tiempo1 = kTicksPerDrain - 1;
  if (fdrs232 < 0) {
    if (watching()) tiempo1 = 0;
    return watch_step();
  }
  pollfd line{fdrs232, POLLIN, 0};
  if (poll(&line, 1, 0) <= 0) return;
  if ((line.revents & POLLIN) && !read_lines())
    lose_radio(strerror(errno));
  else if (line.revents & (POLLHUP | POLLERR | POLLNVAL))
    lose_radio("the line hung up");
}
