#include "packed_relay.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPutImage = 72;    // request opcode
constexpr int kZPixmap = 2;      // image format
constexpr int kPackedDepth = 24; // the depth whose pixels the relay says are 3 bytes
constexpr int kSuccess = 1;      // first byte of an accepting set-up reply
constexpr int kFirstDisplay = 150, kLastDisplay = 999;

size_t pad4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Numbers in a connection's byte order, which its client chose.
struct Order {
  bool msb = false;
  unsigned long get(const std::string &b, size_t at, int bytes) const {
    unsigned long v = 0;
    for (int i = 0; i < bytes; i++) {
      const auto byte = static_cast<unsigned char>(b[at + (msb ? i : bytes - 1 - i)]);
      v = v << 8 | byte;
    }
    return v;
  }
  void put(std::string &b, size_t at, int bytes, unsigned long v) const {
    for (int i = 0; i < bytes; i++) {
      b[at + (msb ? bytes - 1 - i : i)] = static_cast<char>(v & 0xFF);
      v >>= 8;
    }
  }
};

bool write_all(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int connect_unix(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// One client's connection, relayed.
class Connection {
public:
  Connection(int client, int server) : client_(client), server_(server) {}
  void run();

private:
  bool from_client();
  bool from_server();
  std::string widened(const std::string &request, size_t header) const;

  int client_, server_;
  Order order_;
  bool server_msb_ = false; // the server's image byte order
  bool set_up_ = false, answered_ = false;
  bool raw_ = false;     // the client sent what is no request: the rest goes as is
  std::string in_, out_; // bytes from the client and from the server, not yet relayed
};

void Connection::run() {
  char buffer[65536];
  while (true) {
    pollfd p[2] = {{client_, POLLIN, 0}, {server_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0) return;
      (i == 0 ? in_ : out_).append(buffer, static_cast<size_t>(n));
      if (!(i == 0 ? from_client() : from_server())) return;
    }
  }
}

// The set-up request, then whole requests, each PutImage of a packed depth
// widened on the way.
bool Connection::from_client() {
  if (!set_up_) {
    if (in_.size() < 12) return true;
    order_.msb = in_[0] == 'B';
    const size_t total = 12 + pad4(order_.get(in_, 6, 2)) + pad4(order_.get(in_, 8, 2));
    if (in_.size() < total) return true;
    if (!write_all(server_, in_.substr(0, total))) return false;
    in_.erase(0, total);
    set_up_ = true;
  }
  while (!raw_ && in_.size() >= 4) {
    size_t header = 4, words = order_.get(in_, 2, 2);
    if (words == 0) { // a big request: the length follows
      if (in_.size() < 8) return true;
      header = 8;
      words = order_.get(in_, 4, 4);
    }
    const size_t total = words * 4;
    if (total < header) {
      raw_ = true;
      break;
    }
    if (in_.size() < total) return true;
    std::string request = in_.substr(0, total);
    in_.erase(0, total);
    const size_t e = header - 4; // fields shift by the big request's length
    if (static_cast<unsigned char>(request[0]) == kPutImage && request[1] == kZPixmap &&
        total >= 24 + e && static_cast<unsigned char>(request[21 + e]) == kPackedDepth)
      request = widened(request, header);
    if (!write_all(server_, request)) return false;
  }
  if (raw_) {
    const bool ok = write_all(server_, in_);
    in_.clear();
    return ok;
  }
  return true;
}

// The PutImage with its rows of 3-byte pixels (padded to 4 bytes) made rows
// of 4-byte pixels, in the server's byte order.
std::string Connection::widened(const std::string &request, size_t header) const {
  const size_t e = header - 4;
  const size_t w = order_.get(request, 12 + e, 2), h = order_.get(request, 14 + e, 2);
  const size_t from_row = (w * 24 + 31) / 32 * 4, data = 24 + e;
  if (request.size() < data + h * from_row) return request;
  std::string pixels(w * h * 4, '\0');
  for (size_t y = 0; y < h; y++)
    for (size_t x = 0; x < w; x++) {
      const char *from = request.data() + data + y * from_row + x * 3;
      char *to = pixels.data() + (y * w + x) * 4;
      for (int i = 0; i < 3; i++)
        to[server_msb_ ? i + 1 : i] = from[i];
    }
  const size_t words = (24 + pixels.size()) / 4;
  std::string out(words > 0xFFFF ? 28 : 24, '\0');
  out[0] = request[0];
  out[1] = request[1];
  if (words > 0xFFFF)
    order_.put(out, 4, 4, words + 1);
  else
    order_.put(out, 2, 2, words);
  out.replace(out.size() - 20, 20, request, 4 + e, 20); // drawable to depth, as they were
  return out + pixels;
}

// The set-up reply with the packed depth's pixel size; then everything as is.
bool Connection::from_server() {
  if (answered_) {
    const bool ok = write_all(client_, out_);
    out_.clear();
    return ok;
  }
  if (out_.size() < 8) return true;
  const size_t total = 8 + 4 * order_.get(out_, 6, 2);
  if (out_.size() < total) return true;
  if (out_[0] == kSuccess && total >= 40) {
    const size_t vendor = order_.get(out_, 24, 2);
    const size_t formats = static_cast<unsigned char>(out_[29]);
    server_msb_ = out_[30] == 1;
    const size_t at = 40 + pad4(vendor); // after the vendor's name: 8 bytes a format
    for (size_t i = 0; i < formats && at + 8 * i + 8 <= total; i++)
      if (out_[at + 8 * i] == kPackedDepth) out_[at + 8 * i + 1] = kPackedDepth;
  }
  answered_ = true;
  return from_server();
}

std::string socket_path(int n) {
  return "/tmp/.X11-unix/X" + std::to_string(n);
}
std::string lock_path(int n) {
  return "/tmp/.X" + std::to_string(n) + "-lock";
}

// A display number of its own: its lock file taken as X servers take it,
// so that none chooses it meanwhile, and its socket bound.
int listen_on_free_display(int &number) {
  for (int n = kFirstDisplay; n <= kLastDisplay; n++) {
    const int lock = open(lock_path(n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (lock < 0) continue;
    char pid[16];
    const int len = snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    const bool written = write(lock, pid, static_cast<size_t>(len)) == len;
    close(lock);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path(n).c_str());
    if (written && fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        listen(fd, 16) == 0) {
      number = n;
      return fd;
    }
    if (fd >= 0) close(fd);
    unlink(lock_path(n).c_str());
  }
  return -1;
}

[[noreturn]] void serve(int listener, const std::string &server_socket) {
  signal(SIGCHLD, SIG_IGN); // the connections' processes reap themselves
  while (true) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(listener);
      const int server = connect_unix(server_socket);
      if (server >= 0) Connection(client, server).run();
      _exit(0);
    }
    close(client);
  }
}

} // namespace

PackedPixelRelay::PackedPixelRelay(const std::string &server) {
  int number = 0;
  const int listener = listen_on_free_display(number);
  if (listener < 0) return;
  const std::string server_socket = "/tmp/.X11-unix/X" + server.substr(server.find(':') + 1);
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that dies takes its relay with it
    serve(listener, server_socket);
  }
  close(listener);
  display_ = ":" + std::to_string(number);
  socket_ = socket_path(number);
  if (pid_ < 0) {
    unlink(socket_.c_str());
    unlink(lock_path(number).c_str());
  }
}

PackedPixelRelay::~PackedPixelRelay() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!socket_.empty()) {
    unlink(socket_.c_str());
    unlink(("/tmp/.X" + display_.substr(1) + "-lock").c_str());
  }
}
