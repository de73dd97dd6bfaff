// The panel and the graphics library as the line reader sees them, for the
// fast line target: no widgets, no framebuffer, no X. Each repaint checks
// the line just parsed and counts itself.
#include "no_panel.h"

#include "app.h"
#include "xxgrafi.h"

#include <cstdlib>
#include <cstring>

char VARI[80];

long repaints = 0;
long refreshes = 0;

namespace {

int canal_before = 0, frecuencia_before = 1035;

[[noreturn]] void fail() {
  __builtin_trap();
}

// What a report line sets: atoi of at most four characters after the prefix.
void check_report(const char *prefix, int value, int before, bool &matched) {
  const size_t n = strlen(prefix);
  if (matched || strncmp(VARI, prefix, n) != 0) {
    if (value != before) fail(); // changed by a line that does not report it
    return;
  }
  matched = true;
  char digits[5] = {};
  strncpy(digits, VARI + n, 4);
  if (value != atoi(digits)) fail();
}

} // namespace

void forget_reports() {
  canal_before = canal;
  frecuencia_before = frecuencia;
}

void refresh_fields() {
  refreshes++;
}

void Repaint() {
  repaints++;
  if (refreshes != repaints) fail(); // every line refreshes the fields first
  if (memchr(VARI, 0, sizeof VARI) == nullptr) fail();
  bool matched = false;
  check_report("Canal=", canal, canal_before, matched);
  check_report("Frecuencia=", frecuencia, frecuencia_before, matched);
  forget_reports();
}

// The line in memory never hangs up or fails: the radio is never lost,
// nor found again.
void show_no_device() {
  fail();
}

void show_device(const char *) {
  fail();
}

// The device search serves the window manager between its sleeps: there is none.
bool serve_manager() {
  return false;
}
