// The radio link reader: lines from the radio, a few at a time, every
// eleventh tick.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <cstdlib>
#include <cstring>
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

} // namespace

bool line_byte(char b, int keep) {
  if (b != '\n' && ContadorI >= keep) return false; // cut: drop what does not fit
  Binput[ContadorI++] = b;
  return b == '\n';
}

void analizarIN() {
  if (!take_value("Canal=", canal)) take_value("Frecuencia=", frecuencia);
}

void MiTimer() {
  if (--tiempo1 >= 0) return;
  tiempo1 = kTicksPerDrain - 1;
  for (int n = 0; n < kDrainBytes && read(fdrs232, Binput2, 1) > 0; n++) {
    if (!line_byte(Binput2[0], kReaderKeep)) continue;
    close_line();
    analizarIN();
    refresh_fields();
    Repaint();
  }
}
