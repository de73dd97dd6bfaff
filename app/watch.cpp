// The watch for the radio while the panel has none: a radio plugged back
// or plugged in late is found without a restart, and without a sleep in
// the loop. A small state machine, stepped once a tick: at most one probe
// in flight (opened, the identification sent at the profile's offsets,
// read until the profile's time is up), the seven paths looked at once a
// second.
#include "app.h"
#include "port.h"

#include <cerrno> // program_invocation_short_name
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const ProbeProfile &profile = kProbeProfile;

constexpr long kLookEveryMs = 1000; // stat of the seven paths, at most this often
// The lost path's open, at most this often: a dead line refuses it at no cost.
constexpr long kLostEveryMs = 2000;
// udev gives a new node its group a moment after it appears: a refused
// open is tried again at each look for this long.
constexpr long kAccessGraceMs = 5000;

// What the watch knows of each of the seven paths.
enum class Seen : unsigned char {
  Absent,  // no node at the last look
  New,     // appeared after being absent: to be probed
  Refused, // appeared, but the open is refused: tried again for a while
  Busy,    // another program holds it: tried again at each look
  Left,    // asked, or given up: left alone until it goes and comes back
};

// ---- Watch state ------------------------------------------------------------
bool running = false;       // between watch_begin and the radio found
Seen seen[kPorts];          // per path, as of the last look
bool retry[kPorts];         // set by a look: try this path once
bool said_busy[kPorts];     // its "in use" line was said while it stays held
long refused_since[kPorts]; // when its open was first refused
int lost_port = -1;         // the radio's path, retried until it answers there
char request[15];           // the identification line, as the search sends it
long next_look = 0, next_lost = 0;
// The probe in flight: its descriptor (-1 for none), port, when it opened,
// and how far its sending came (0 nothing, 1 "\n\n", 2 the identification).
int probe_fd = -1;
int probe_port = -1; // index in myport
long probe_opened = 0;
int probe_sent = 0;

long now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

void say(const char *what, const char *path) {
  fprintf(stderr, "%s: %s %s\n", program_invocation_short_name, what, path);
}

long probe_time() {
  return profile.settle_ms + profile.pause_between_ms + profile.pause_after_ms +
         profile.polls * profile.poll_sleep_ms;
}

void end_probe() {
  close(probe_fd);
  probe_fd = -1;
  ContadorI = 0;
}

// The device answered: it is the radio, driven from the next tick on.
void found() {
  const char *path = myport[probe_port];
  fdrs232 = probe_fd;
  probe_fd = -1;
  MODEMDEVICE = path;
  ContadorI = 0;
  tiempo1 = 0; // the reports after its OK are read at once
  running = false;
  say("found the radio at", path);
  show_device(path);
  refresh_fields();
  Repaint();
}

// The probe's time is up without an OK: nothing more goes to it.
void not_answered() {
  end_probe();
  if (probe_port == lost_port) lost_port = -1;
  seen[probe_port] = Seen::Left;
  say("no answer from", myport[probe_port]);
}

void advance_probe(long now) {
  const long t = now - probe_opened;
  if (probe_sent == 0 && t >= profile.settle_ms) {
    [[maybe_unused]] ssize_t n = write(probe_fd, "\n\n", 2);
    probe_sent = 1;
  }
  if (probe_sent == 1 && t >= profile.settle_ms + profile.pause_between_ms) {
    [[maybe_unused]] ssize_t n = write(probe_fd, request, strlen(request));
    probe_sent = 2;
  }
  // Read from the open on: the OK a board says by itself after the reset
  // that the open gave it counts as its answer.
  if (probe_poll(probe_fd)) return found();
  pollfd line{probe_fd, POLLIN, 0};
  if (poll(&line, 1, 0) > 0 && (line.revents & (POLLHUP | POLLERR | POLLNVAL)))
    return end_probe(); // unplugged again: its next appearance is new
  if (t >= probe_time()) not_answered();
}

// Opens a port for a probe; false when it does not open, and why in errno.
bool start_probe(int port, long now) {
  const int fd = OpenLine(myport[port]);
  if (fd < 0) return false;
  retry[port] = false; // one probe for each appearance, however it was due
  probe_fd = fd;
  probe_port = port;
  probe_opened = now;
  probe_sent = 0;
  ContadorI = 0;
  return true;
}

// One of the seven paths, due at this look.
void try_port(int i, long now) {
  retry[i] = false;
  if (start_probe(i, now)) {
    said_busy[i] = false;
    seen[i] = Seen::Left; // whatever the probe finds, it is not asked twice
    return;
  }
  const int err = errno;
  if (err == EWOULDBLOCK) {
    if (!said_busy[i]) report_in_use(myport[i]);
    said_busy[i] = true;
    seen[i] = Seen::Busy;
  } else if (err == EACCES || err == EPERM) {
    if (seen[i] != Seen::Refused) refused_since[i] = now;
    seen[i] = Seen::Refused;
    if (now - refused_since[i] < kAccessGraceMs) return;
    report_refused(myport[i], err);
    seen[i] = Seen::Left;
  } else {
    seen[i] = Seen::Left; // not a serial line, or gone again
  }
}

int port_of(const char *path) {
  for (int i = 0; i < kPorts; i++)
    if (path && strcmp(path, myport[i]) == 0) return i;
  return -1;
}

// The seven paths' presence: a node that was absent and is there is new;
// one that went is forgotten, so that it is new when it comes back.
void look() {
  struct stat st;
  for (int i = 0; i < kPorts; i++) {
    const bool there = stat(myport[i], &st) == 0;
    if (!there) {
      seen[i] = Seen::Absent;
      retry[i] = said_busy[i] = false;
      if (i == probe_port && probe_fd >= 0) end_probe();
      continue;
    }
    if (seen[i] == Seen::Absent) seen[i] = Seen::New;
    retry[i] = seen[i] == Seen::New || seen[i] == Seen::Refused || seen[i] == Seen::Busy;
  }
}

void start_next_probe(long now) {
  if (lost_port >= 0 && now >= next_lost) {
    next_lost = now + kLostEveryMs;
    if (start_probe(lost_port, now)) return;
  }
  for (int i = 0; i < kPorts && probe_fd < 0; i++)
    if (retry[i]) try_port(i, now);
}

} // namespace

void watch_begin(const char *lost) {
  running = true;
  lost_port = port_of(lost);
  snprintf(request, sizeof request, "%s\n", kRadioId);
  const long now = now_ms();
  next_look = now + kLookEveryMs;
  next_lost = now + kLostEveryMs;
  // What is there now was asked, refused or passed over by the search or
  // was the radio: only a change brings a probe. A held one is tried again,
  // and one plugged in after the search passed its path is new. What the
  // search saw is used once: after a loss it is long out of date.
  struct stat st;
  for (int i = 0; i < kPorts; i++) {
    const bool there = stat(myport[i], &st) == 0 && !port_absent[i];
    seen[i] = !there ? Seen::Absent : port_busy[i] ? Seen::Busy : Seen::Left;
    said_busy[i] = port_busy[i];
    retry[i] = port_absent[i] = false;
  }
}

bool watching() {
  return running;
}

void watch_step() {
  if (!running) return;
  const long now = now_ms();
  if (now >= next_look) {
    next_look = now + kLookEveryMs;
    look();
  }
  if (probe_fd >= 0)
    advance_probe(now);
  else
    start_next_probe(now);
}
