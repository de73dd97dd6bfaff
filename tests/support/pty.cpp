#include "pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

Pty::Pty() {
  int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  // Not inherited by the programs a test starts: a stray copy of either end
  // would keep the line up after the test closes or hangs it up.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  const char *name = nullptr;
  if (grantpt(fd) == 0 && unlockpt(fd) == 0) name = ptsname(fd);
  if (!name) {
    ::close(fd);
    return;
  }
  master_ = fd;
  slave_path_ = name;
}

Pty::~Pty() {
  close();
}

bool Pty::raw() {
  // Terminal settings asked through the master apply to the slave side.
  termios t{};
  if (master_ < 0 || tcgetattr(master_, &t) != 0) return false;
  cfmakeraw(&t);
  return tcsetattr(master_, TCSANOW, &t) == 0;
}

bool Pty::hold_slave() {
  if (held_ < 0 && master_ >= 0) held_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return held_ >= 0;
}

bool Pty::write(std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (master_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{master_, POLLOUT, 0};
    if (poll(&p, 1, ms_until(deadline)) == 0) return false;
  }
  return master_ >= 0;
}

std::string Pty::read(int quiet_ms, int deadline_ms) {
  return collect({}, quiet_ms, deadline_ms);
}

std::string Pty::read_until(std::string_view until, int deadline_ms) {
  return collect(until, 0, deadline_ms);
}

// Reads what arrives until `until` shows up (when given), the line has been
// quiet for quiet_ms (when positive), or the deadline. With no slave open the
// master reports EIO or hang-up; that only means nothing more has come yet.
std::string Pty::collect(std::string_view until, int quiet_ms, int deadline_ms) {
  std::string got;
  auto deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
  auto last = Clock::now();
  while (master_ >= 0) {
    if (!until.empty() && got.find(until) != std::string::npos) break;
    int wait = ms_until(deadline);
    if (quiet_ms > 0) wait = std::min(wait, ms_until(last + std::chrono::milliseconds(quiet_ms)));
    if (wait == 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      last = Clock::now();
    } else {
      // Hang-up with no data wakes poll at once: pause instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 10)));
    }
  }
  return got;
}

void Pty::close() {
  if (held_ >= 0) ::close(held_);
  if (master_ >= 0) ::close(master_);
  held_ = master_ = -1;
}
