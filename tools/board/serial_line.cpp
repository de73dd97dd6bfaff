#include "serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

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

bool LineWatch::watch(const std::string &slave_path, bool board_holds) {
  hold_ = board_holds;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  return fd_ >= 0 && inotify_add_watch(fd_, slave_path.c_str(), kOpenClose) >= 0;
}

void LineWatch::take(int master, const std::function<void()> &opened,
                     const std::function<void()> &dtr_rose) {
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(fd_, buf, sizeof buf)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
      if (e->mask & IN_OPEN) {
        bool rose = dtr_.opened();
        if (opened) opened();
        if (rose && dtr_rose) dtr_rose();
      } else if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        closed(master);
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

void LineWatch::closed(int master) {
  bool was_held = held();
  dtr_.closed(hupcl_set(master));
  if (was_held && !held()) freed_ = Clock::now();
}

// inotify merges an event with the unread one before it when they are the
// same, so two opens in a row may come as one, and the count falls short.
// The master knows whether any slave is open (it hangs up only with none);
// it is asked between events, never at a close event itself: the kernel
// reports a close before it lets the line go.
void LineWatch::reconcile(int master) {
  bool none_open = hung_up(master);
  if (held() && none_open) closed(master);
  if (!held() && !none_open && !hold_) dtr_.count_holder();
}

} // namespace board
