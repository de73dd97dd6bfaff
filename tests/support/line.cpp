/*
 * Opens a terminal raw and reads it against deadlines. The read calls share collect(), which
 * gathers bytes until a caller's test holds or time runs out, and returns what came either way, so
 * callers must check the result. Each call starts empty: bytes read past a match are not seen by
 * the next call.
 */
#include "line.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

SlaveLine::SlaveLine(const std::string &path, speed_t speed) {
  // O_NONBLOCK keeps open from waiting for a carrier and read from blocking; O_NOCTTY keeps the
  // line from becoming the controlling terminal.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
    cfmakeraw(&t);
    cfsetospeed(&t, speed);
    cfsetispeed(&t, speed);
    tcsetattr(fd_, TCSANOW, &t);
  }
}

bool SlaveLine::hang_up_on_close(bool on) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  if (on)
    t.c_cflag |= HUPCL;
  else
    t.c_cflag &= ~HUPCL;
  return tcsetattr(fd_, TCSANOW, &t) == 0;
}

bool SlaveLine::send(const std::string &bytes) {
  return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

template <class Done> std::string SlaveLine::collect(Done done, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  while (!done(got) && Clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) got.append(buf, n);
    if (n == 0) break;
  }
  return got;
}

std::string SlaveLine::read_until(const std::string &until, int timeout_ms) {
  return collect([&](const std::string &got) { return got.find(until) != std::string::npos; },
                 timeout_ms);
}

std::string SlaveLine::read_line(const std::string &line, int timeout_ms) {
  return collect([&](const std::string &got) { return has_line(got, line); }, timeout_ms);
}

std::string SlaveLine::read_bytes(size_t n, int timeout_ms) {
  return collect([n](const std::string &got) { return got.size() >= n; }, timeout_ms);
}

std::string SlaveLine::read_for(int ms) {
  // No string reaches SIZE_MAX bytes, so only the time, or a read of 0, ends this.
  return read_bytes(SIZE_MAX, ms);
}

bool SlaveLine::hung_up(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLHUP);
}

void SlaveLine::close_line() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool has_line(const std::string &text, const std::string &line) {
  // In "xA\nA\n", the line "A\n" is first found at 1, after x, and passed over; the match at 3
  // follows an LF and counts.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    if (at == 0 || text[at - 1] == '\n') return true;
  return false;
}
