// The search for the radio among the serial devices.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *const myport[kPorts] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
    "/dev/ttyACM2", "/dev/ttyS0",   "/dev/ttyS1",
};

namespace {

const ProbeProfile &profile = kProbeProfile;

// The search's sleeps are cut into slices of this length, after each of
// which the window manager is served: a close request ends the search
// within one slice.
constexpr int kServeEveryMs = 100;

// Ends the line just completed, keeping a CR before its LF, in VARI.
void close_probe_line() {
  Binput[ContadorI - 1] = 0;
  ContadorI = 0;
  memcpy(VARI, Binput, strlen(Binput) + 1);
}

} // namespace

bool probe_poll() {
  // Bounded like a drain, so a device that streams without ever answering
  // cannot hold the search at one poll.
  for (int n = 0; n < kDrainBytes && read(fdrs232, Binput2, 1) == 1; n++) {
    if (!line_byte(Binput2[0], kDiscoveryKeep)) continue;
    close_probe_line();
    if (VARI[0] == 'O' && VARI[1] == 'K') return true;
  }
  return false;
}

namespace {

// Sleeps ms while the X queue waits for the loop, but for the window
// manager's messages: its pings are answered and its close request ends
// the search. False once the window is closing.
bool search_sleep(int ms) {
  for (int left = ms; left > 0 && !closing; left -= kServeEveryMs) {
    DelayMs(std::min(left, kServeEveryMs));
    if (serve_manager()) closing = true;
  }
  return !closing;
}

bool send_identification(const char *request) {
  if (!search_sleep(profile.settle_ms)) return false;
  PrintSerial("\n\n");
  if (!search_sleep(profile.pause_between_ms)) return false;
  PrintSerial(request);
  return search_sleep(profile.pause_after_ms);
}

// Opens MODEMDEVICE and asks it for the radio's answer.
bool probe(const char *id, const char *request) {
  if (profile.trace_each_port) printf("Test Port %s\n", MODEMDEVICE);
  if (IniRs232() != 0) return false;
  if (profile.trace_each_port) printf("->busqueda>%s   %s\n", MODEMDEVICE, id);
  if (!send_identification(request)) return false;
  ContadorI = 0;
  for (int i = 0; i < profile.polls; i++) {
    if (!search_sleep(profile.poll_sleep_ms)) return false;
    if (probe_poll()) return true;
  }
  return false;
}

void print_found(const char *id) {
  if (profile.found_line_has_id)
    printf("%s found at %s\n", id, MODEMDEVICE);
  else
    printf("Radio found at %s\n", MODEMDEVICE);
}

} // namespace

int SearchPort(const char *id) {
  char request[15]; // the identification text and its LF
  snprintf(request, sizeof request, "%s\n", id);
  printf("Search serial\n");
  for (int i = 0; i < kPorts; i++) {
    MODEMDEVICE = myport[i];
    bool found = probe(id, request);
    if (found) print_found(id);
    CloseRs232();
    if (found) return i;
    if (closing) return -1; // the program ends without a word of the search's end
  }
  printf("Radio no found \n");
  return -1;
}
