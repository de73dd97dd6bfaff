/*
 * Reads the kernel's table of System V segments and picks out those that matter to a test. The
 * table is read directly for this process's own IPC namespace, or by a forked child that joins
 * another process's namespace and sends the text back through a pipe. Both routes end in the same
 * parser, and the wait for segments to go repeats the direct route.
 */
#include "shm.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Listed {
  ShmSegment segment;
  pid_t creator;
};

// The kernel's list of the segments of the reader's IPC namespace.
std::vector<Listed> parse_segments(const std::string &text) {
  std::vector<Listed> found;
  std::istringstream list(text);
  std::string line;
  std::getline(list, line); // the column names
  while (std::getline(list, line)) {
    // key shmid perms size cpid lpid nattch ...; perms in octal
    std::istringstream fields(line);
    long key;
    Listed l{};
    ShmSegment &s = l.segment;
    // The octal base stays set until std::dec, so without the switch back the size would be read
    // as octal too. A perms column of 1600 gives 01600, that is kMarkedForRemoval plus 0600.
    fields >> key >> s.id >> std::oct >> s.mode >> std::dec >> s.size >> l.creator >> s.last >>
        s.attached;
    // A line with a missing or unreadable column is dropped whole.
    if (fields) found.push_back(l);
  }
  return found;
}

} // namespace

std::vector<ShmSegment> shm_segments_of(pid_t creator) {
  std::ostringstream text;
  text << std::ifstream("/proc/sysvipc/shm").rdbuf();
  std::vector<ShmSegment> found;
  for (const Listed &l : parse_segments(text.str()))
    if (l.creator == creator) found.push_back(l.segment);
  return found;
}

std::vector<ShmSegment> shm_segments_beside(pid_t member) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t reader = fork();
  if (reader == 0) {
    close(fds[0]);
    const int ns = open(("/proc/" + std::to_string(member) + "/ns/ipc").c_str(), O_RDONLY);
    // setns moves the process that calls it, so the child joins and the test process stays in its
    // own namespace.
    if (ns < 0 || setns(ns, CLONE_NEWIPC) != 0) _exit(1);
    std::ostringstream text;
    text << std::ifstream("/proc/sysvipc/shm").rdbuf();
    const std::string s = text.str();
    _exit(write(fds[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1);
  }
  // With this write end open, the read loop would not see end of file.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waitpid: a child blocked on a full pipe could not exit.
  for (ssize_t n; reader > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  if (reader <= 0 || waitpid(reader, &status, 0) != reader || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return {};
  std::vector<ShmSegment> found;
  for (const Listed &l : parse_segments(text))
    found.push_back(l.segment);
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
