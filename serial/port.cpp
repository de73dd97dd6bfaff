// port: the one serial line to the radio.
#include "port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" {
const char *MODEMDEVICE = nullptr; // path of the device IniRs232 opens
int fdrs232 = 0;                   // descriptor of the last open; -1 when none is held
struct termios newtermios;         // line settings handed to the device
}

// Raw 9600 8N1: receiver on, modem lines ignored, nothing translated, reads
// never wait. Built from zero rather than from what the device reports.
static void raw_9600(struct termios *t) {
  memset(t, 0, sizeof *t);
  t->c_cflag = B9600 | CS8 | CREAD | CLOCAL;
  t->c_iflag = IGNPAR;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
  cfsetospeed(t, B9600);
  cfsetispeed(t, B9600);
}

// Flushed at once, so the trace follows the device search as it happens
// even when standard output is a pipe.
static void say(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

static int refuse(const char *message, bool trace) {
  if (trace) say(message);
  return -1;
}

// One program per port, as terminal programs have it: another program's
// lock means the device is theirs, and is passed over like one that does
// not open (before the flushes and settings, which would upset theirs). A
// lock the file system cannot give is no reason to lose the radio.
static bool taken_by_another(int &fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
  close(fd);
  fd = -1;
  errno = EWOULDBLOCK;
  return true;
}

// Opens and locks path into fd; false, fd -1, when it does not open or
// another program holds it.
static bool open_locked(const char *path, int &fd) {
  fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  return fd >= 0 && !taken_by_another(fd);
}

// Sets up the line; its trace lines only where asked for.
static int set_up(int fd, const char *path, bool trace) {
  raw_9600(&newtermios);
  // Flush first: whatever the device held before this open is stale.
  if (tcflush(fd, TCIFLUSH) == -1) return refuse("Error RS 1\n", trace);
  if (tcflush(fd, TCOFLUSH) == -1) return refuse("Error RS 2\n", trace);
  if (tcsetattr(fd, TCSANOW, &newtermios) == -1) return refuse("Error RS 3\n", trace);
  fcntl(fd, F_SETFL, O_NONBLOCK);
  if (trace) {
    printf("YES-- %s \n", path);
    fflush(stdout);
  }
  return 0;
}

int IniRs232() {
  if (!MODEMDEVICE) {
    fdrs232 = -1;
    return -1;
  }
  if (!open_locked(MODEMDEVICE, fdrs232)) return -1;
  return set_up(fdrs232, MODEMDEVICE, true);
}

int OpenLine(const char *path) {
  int fd;
  if (!open_locked(path, fd)) return -1;
  if (set_up(fd, path, false) == 0) return fd;
  close(fd);
  errno = ENOTTY;
  return -1;
}

void PrintSerial(const char *text) {
  if (!text || fdrs232 < 0) return; // no radio, or it is gone
  // A short or failed write is not retried: commands are fire and forget.
  [[maybe_unused]] ssize_t sent = write(fdrs232, text, strlen(text));
}

int CloseRs232() {
  // Forget the number too, so a later close or write cannot reach whatever
  // file reuses it.
  if (fdrs232 >= 0) close(fdrs232);
  fdrs232 = -1;
  return 0;
}

void DelayMs(int ms) {
  if (ms <= 0) return;
  // nanosleep takes any length (usleep need not take a second or more) and
  // says how much is left when a signal cuts it short.
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}
