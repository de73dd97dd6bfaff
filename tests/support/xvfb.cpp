/*
 * Runs private Xvfb servers for tests and reads window pixels back from them. The constructor
 * forks; the child arranges its descriptors, enters an IPC namespace with a decoy segment if the
 * reach asks for one, and execs the server, while the parent waits on a pipe for the display
 * number. A start that fails ends with no pid and an empty display name, which ok() reports.
 * Servers are shared through a map keyed by depth and reach.
 */
#include "xvfb.h"
#include "packed_relay.h"

#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads the display number that Xvfb writes to -displayfd, within 10 s.
std::string read_display_number(int fd) {
  std::string number;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // A timeout, an error and end of file all give the empty string; end of file comes when the
    // child exits before it has written a whole line.
    if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) return "";
    if (c == '\n') return number;
    number += c;
  }
}

constexpr long kDecoyBytes = 1 << 20, kSmallDecoyBytes = 4096;

// Byte i of a decoy: someone else's memory.
unsigned char decoy_byte(long i) {
  // Truncation to a byte makes the pattern repeat every 256 bytes: byte 0 is 11, byte 1 is 48, and
  // byte 7 is 270 cut to 14.
  return static_cast<unsigned char>(i * 37 + 11);
}

// In a child, before the server's exec: a fresh IPC namespace whose first
// segment, the decoy, is made and filled by a process of its own, so that
// the segment's last attach names the server only once it has attached it.
bool enter_namespace_with_decoy(long bytes) {
  if (unshare(CLONE_NEWIPC) != 0) return false;
  const pid_t maker = fork();
  if (maker == 0) {
    const int id = shmget(IPC_PRIVATE, static_cast<size_t>(bytes), IPC_CREAT | 0600);
    void *at = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) _exit(1);
    for (long i = 0; i < bytes; i++)
      static_cast<unsigned char *>(at)[i] = decoy_byte(i);
    // Detaching does not remove the segment: it was not marked for removal, so it outlives its
    // maker within the namespace.
    shmdt(at);
    // The decoy works only under id 0, the one a client's first segment gets in its own fresh
    // namespace, so another id fails the setup.
    _exit(id == 0 ? 0 : 2);
  }
  int status = 0;
  return maker > 0 && waitpid(maker, &status, 0) == maker && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

} // namespace

bool own_ipc_namespace(Reach reach) {
  return decoy_bytes(reach) > 0;
}

long decoy_bytes(Reach reach) {
  if (reach == Reach::OtherIpcNamespace) return kDecoyBytes;
  if (reach == Reach::OtherIpcNamespaceSmallDecoy) return kSmallDecoyBytes;
  return 0;
}

const std::string &ipc_namespaces_unavailable() {
  static const std::string why = [] {
    const pid_t child = fork();
    // The attempt is made in a child, since a successful unshare would move the test process
    // itself out of its namespace.
    if (child == 0) _exit(unshare(CLONE_NEWIPC) == 0 ? 0 : 1);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0)
      return std::string();
    return std::string("no IPC namespace of its own for a process here (unshare(CLONE_NEWIPC) "
                       "needs root)");
  }();
  return why;
}

Xvfb::Xvfb(int depth, int w, int h, Reach reach) : depth_(depth) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The setting survives execvp, so it holds for the server as well.
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that dies takes its server with it
    dup2(fds[1], 3);                  // dup2 clears close-on-exec on the copy
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // Exiting here closes the child's end of the pipe, so the parent sees a failed start at once.
    // A failed execvp below ends the same way.
    if (decoy_bytes(reach) > 0 && !enter_namespace_with_decoy(decoy_bytes(reach))) _exit(126);
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
    // The list keeps a pointer into screen, which must live until execvp.
    std::vector<const char *> argv = {"Xvfb",    "-displayfd", "3",           "-noreset",
                                      "-screen", "0",          screen.c_str()};
    argv.insert(argv.end(), {reach == Reach::OverTcp ? "-listen" : "-nolisten", "tcp"});
    if (reach == Reach::WithoutShm) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  // The child must hold the last write end, or its death would not show as end of file.
  close(fds[1]);
  std::string n = pid_ > 0 ? read_display_number(fds[0]) : "";
  close(fds[0]);
  if (n.empty()) {
    stop();
    return;
  }
  display_ = (reach == Reach::OverTcp ? "localhost:" : ":") + n;
  if (reach == Reach::PackedPixels) {
    // The relay connects to the real display. If it fails, stop() also ends the server, so ok() is
    // false for the pair.
    relay_ = std::make_shared<PackedPixelRelay>(display_);
    if (!relay_->ok()) stop();
  }
}

const std::string &Xvfb::client_display() const {
  return relay_ ? relay_->display() : display_;
}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::use() const {
  // This is the server's own display even when there is a relay; a program under test takes
  // client_display() instead.
  setenv("DISPLAY", display_.c_str(), 1);
}

// Can be called repeatedly: pid_ is -1 after the first call, so the destructor signals nothing
// after an explicit stop or a failed start. Each ended child is reaped by waitpid.
void Xvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A server that does not end within 2 s is killed.
    bool ended = false;
    for (int i = 0; i < 200 && !ended; i++) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) usleep(10000);
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_ = -1;
  display_.clear();
  relay_.reset();
}

Xvfb &xvfb(int depth, Reach reach) {
  static std::map<std::pair<int, Reach>, std::unique_ptr<Xvfb>> servers;
  auto &s = servers[{depth, reach}];
  // A server that failed to start stays in the map too, so later calls return it without another
  // attempt.
  if (!s) s = std::make_unique<Xvfb>(depth, reach);
  s->use();
  return *s;
}

const char *name(Reach reach) {
  switch (reach) {
  case Reach::Local: return "Local";
  case Reach::WithoutShm: return "WithoutShm";
  case Reach::OverTcp: return "OverTcp";
  case Reach::OtherIpcNamespace: return "OtherIpcNamespace";
  case Reach::OtherIpcNamespaceSmallDecoy: return "OtherIpcNamespaceSmallDecoy";
  case Reach::PackedPixels: return "PackedPixels";
  }
  return "?";
}

std::vector<unsigned long> read_window(Display *d, Window w, int x, int y, int width, int height) {
  std::vector<unsigned long> out;
  XImage *img = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
  // Failure is an empty vector, which differs from a region of any size above zero.
  if (!img) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++)
      out.push_back(XGetPixel(img, i, j));
  XDestroyImage(img);
  return out;
}

std::vector<unsigned long> read_window_unlike(Display *d, Window w, int x, int y, int width,
                                              int height, const std::vector<unsigned long> &old,
                                              int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<unsigned long> now;
  // The region is read at least once, even with a timeout of 0.
  do {
    now = read_window(d, w, x, y, width, height);
    if (now != old) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return now;
}
