// The search for the radio among the serial devices.
#include "app.h"
#include "port.h"
#include "xxgrafi.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

const char *const myport[kPorts] = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0", "/dev/ttyACM1",
    "/dev/ttyACM2", "/dev/ttyS0",   "/dev/ttyS1",
};

namespace {

const ProbeProfile &profile = kProbeProfile;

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

void send_identification(const char *request) {
  DelayMs(profile.settle_ms);
  PrintSerial("\n\n");
  if (profile.pause_between_ms) DelayMs(profile.pause_between_ms);
  PrintSerial(request);
  DelayMs(profile.pause_after_ms);
}

// Opens MODEMDEVICE and asks it for the radio's answer.
bool probe(const char *id, const char *request) {
  if (profile.trace_each_port) printf("Test Port %s\n", MODEMDEVICE);
  if (IniRs232() != 0) return false;
  if (profile.trace_each_port) printf("->busqueda>%s   %s\n", MODEMDEVICE, id);
  send_identification(request);
  ContadorI = 0;
  for (int i = 0; i < profile.polls; i++) {
    DelayMs(profile.poll_sleep_ms);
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
  }
  printf("Radio no found \n");
  return -1;
}
