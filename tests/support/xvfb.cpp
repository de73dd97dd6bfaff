#include "xvfb.h"

#include <X11/Xutil.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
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
    if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) return "";
    if (c == '\n') return number;
    number += c;
  }
}

} // namespace

Xvfb::Xvfb(int depth, int w, int h, Reach reach) : depth_(depth) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that dies takes its server with it
    dup2(fds[1], 3);                  // dup2 clears close-on-exec on the copy
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
    std::vector<const char *> argv = {"Xvfb",    "-displayfd", "3",           "-noreset",
                                      "-screen", "0",          screen.c_str()};
    argv.insert(argv.end(), {reach == Reach::OverTcp ? "-listen" : "-nolisten", "tcp"});
    if (reach == Reach::WithoutShm) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char *const *>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  std::string n = pid_ > 0 ? read_display_number(fds[0]) : "";
  close(fds[0]);
  if (n.empty()) {
    stop();
    return;
  }
  display_ = (reach == Reach::OverTcp ? "localhost:" : ":") + n;
}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::use() const {
  setenv("DISPLAY", display_.c_str(), 1);
}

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
}

Xvfb &xvfb(int depth, Reach reach) {
  static std::map<std::pair<int, Reach>, std::unique_ptr<Xvfb>> servers;
  auto &s = servers[{depth, reach}];
  if (!s) s = std::make_unique<Xvfb>(depth, reach);
  s->use();
  return *s;
}

const char *name(Reach reach) {
  switch (reach) {
  case Reach::Local: return "Local";
  case Reach::WithoutShm: return "WithoutShm";
  case Reach::OverTcp: return "OverTcp";
  }
  return "?";
}

std::vector<unsigned long> read_window(Display *d, Window w, int x, int y, int width, int height) {
  std::vector<unsigned long> out;
  XImage *img = XGetImage(d, w, x, y, width, height, AllPlanes, ZPixmap);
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
  do {
    now = read_window(d, w, x, y, width, height);
    if (now != old) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return now;
}
