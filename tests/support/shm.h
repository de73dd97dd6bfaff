// The System V shared memory segments that a process created, as the
// kernel lists them in /proc/sysvipc/shm.
#pragma once

#include <sys/types.h>
#include <vector>

struct ShmSegment {
  int id;
  unsigned mode;      // permission bits, with kMarkedForRemoval once removed
  unsigned long size; // in bytes
  int attached;       // how many processes have it attached
  pid_t last;         // the process that attached or detached it last
};

constexpr unsigned kMarkedForRemoval = 01000; // SHM_DEST: goes with its last detach

std::vector<ShmSegment> shm_segments_of(pid_t creator);

// Every segment of the IPC namespace that process `member` is in, as a
// process that joins it reads them (as root); empty when it cannot.
std::vector<ShmSegment> shm_segments_beside(pid_t member);

// Waits up to timeout_ms until the creator's segments are all gone.
bool shm_segments_gone(pid_t creator, int timeout_ms);
