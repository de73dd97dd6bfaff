// Preloaded into the panel by quelta_measure_input: counts the bytes each
// drain of the link reader takes (the single-byte reads between two sleeps
// of the loop) and prints the figures on standard error at the end.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static long current, most, drains;

static void end_drain(void) {
  if (current > most) most = current;
  if (current > 0) drains++;
  current = 0;
}

ssize_t read(int fd, void *buf, size_t n) {
  static ssize_t (*real)(int, void *, size_t);
  if (!real) real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  ssize_t got = real(fd, buf, n);
  if (n == 1 && got == 1) current++;
  return got;
}

int nanosleep(const struct timespec *want, struct timespec *left) {
  static int (*real)(const struct timespec *, struct timespec *);
  if (!real) real = (int (*)(const struct timespec *, struct timespec *))dlsym(RTLD_NEXT, "nanosleep");
  end_drain();
  return real(want, left);
}

__attribute__((destructor)) static void report(void) {
  end_drain();
  fprintf(stderr, "drains that read: %ld; most bytes in one drain: %ld\n", drains, most);
}
