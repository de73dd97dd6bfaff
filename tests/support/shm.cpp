#include "shm.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

std::vector<ShmSegment> shm_segments_of(pid_t creator) {
  std::vector<ShmSegment> found;
  std::ifstream list("/proc/sysvipc/shm");
  std::string line;
  std::getline(list, line); // the column names
  while (std::getline(list, line)) {
    // key shmid perms size cpid lpid nattch ...; perms in octal
    std::istringstream fields(line);
    long key, cpid, lpid;
    ShmSegment s{};
    fields >> key >> s.id >> std::oct >> s.mode >> std::dec >> s.size >> cpid >> lpid >> s.attached;
    if (fields && cpid == creator) found.push_back(s);
  }
  return found;
}

bool shm_segments_gone(pid_t creator, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!shm_segments_of(creator).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
