#include "serial_line.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace board {

namespace {
constexpr uint32_t kOpenClose = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

bool hung_up(int master) {
  pollfd p{master, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

bool hupcl_set(int master) {
  termios t{};
  return tcgetattr(master, &t) == 0 && (t.c_cflag & HUPCL);
}
} // namespace

bool Dtr::opened() {
  holders_++;
  bool rose = !active_;
  active_ = true;
  return rose;
}

void Dtr::closed(bool hupcl) {
  if (holders_ > 0) holders_--;
  if (holders_ == 0 && hupcl) active_ = false;
}

LineWatch::~LineWatch() {
  if (fd_ >= 0) close(fd_);
}

bool LineWatch::watch(const std::string &slave_path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0 && inotify_add_watch(fd_, slave_path.c_str(), kOpenClose) >= 0;
}

// inotify merges an event with the unread one before it when they are the
// same: two opens (or closes) in a row may come as one. So where the count
// says a close was the last, the master is asked too (it hangs up only with
// no slave open), unless an open follows in the same batch: then the count
// holds (the panel's close and reopen microseconds apart).
void LineWatch::take(int master, const std::function<void()> &opened,
                     const std::function<void()> &dtr_rose) {
  std::vector<bool> opens; // the batch's events in order: true for an open
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(fd_, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      if (e->mask & (IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
        opens.push_back(e->mask & IN_OPEN);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  for (size_t i = 0; i < opens.size(); i++) {
    if (opens[i]) {
      bool rose = dtr_.opened();
      if (opened) opened();
      if (rose && dtr_rose) dtr_rose();
      continue;
    }
    bool open_follows = std::find(opens.begin() + i + 1, opens.end(), true) != opens.end();
    bool still_held = dtr_.holders() == 1 && !open_follows && !hung_up(master);
    if (still_held) continue; // a merged open had a second holder
    dtr_.closed(hupcl_set(master));
    if (!held()) freed_ = Clock::now();
  }
}

} // namespace board
