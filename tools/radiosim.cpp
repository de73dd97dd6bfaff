// radiosim: a simulated radio on a pseudo-terminal.
//
// Prints the slave's path as its first line; point the panel at that path.
// It answers the identification line with a script of chunks, passes the
// lines typed on its standard input to the line (escapes decoded), and
// records every byte it receives.
//
//   radiosim [--log PATH] [--reply-after MS BYTES]... [--answer-all]
//            [--hold] [--hangup-after MS]
//
//   --log PATH             write every byte received to PATH as it comes
//                          (the file is truncated first)
//   --reply-after MS BYTES after an identification line, wait MS and send BYTES;
//                          repeatable, each chunk waits after the one before it
//   --answer-all           answer every identification line, not just the first
//   --hold                 keep a slave descriptor open, so the line stays up
//                          while the program closes and reopens the device
//   --hangup-after MS      close the line MS after start (the radio unplugged)
//
// BYTES and the lines read from standard input take the escapes \r \n
// \t \0 \\ and \xNN. A typed line goes out without the LF that ends it
// there: type Canal=12\r\n for a report as the radio sends it.
//
// Further lines on standard output: "ident" for each identification line
// seen, "reply" for each chunk sent, "hangup". Ends on SIGTERM, SIGINT, at
// the end of its standard input, or after the hangup.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *kIdentLine = "RADIO1="; // what the panel sends to find the radio
constexpr size_t kMaxLine = 256;              // longer received lines are never the ident
constexpr milliseconds kRetry{10};            // wait before reading again with no slave open

struct Chunk {
  int delay_ms;
  std::string bytes;
};

struct Options {
  const char *log = nullptr;
  std::vector<Chunk> reply;
  bool answer_all = false;
  bool hold = false;
  int hangup_ms = -1;
};

struct Pending {
  Clock::time_point due;
  std::string bytes;
};

volatile sig_atomic_t quit = 0; // set by SIGTERM and SIGINT

int master = -1;              // the line, as the radio sees it
int held = -1;                // slave descriptor kept open with --hold
int log_fd = -1;              // --log file, or -1
std::string line;             // received bytes since the last LF
bool overlong = false;        // the current received line passed kMaxLine
bool answered = false;        // the first identification line has been answered
std::vector<Pending> pending; // reply chunks not yet sent, in order of due time
std::string typed;            // standard input since its last LF

void on_signal(int) {
  quit = 1;
}

void trace(const char *text) {
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

[[noreturn]] void usage(const char *why) {
  fprintf(stderr,
          "radiosim: %s\nusage: radiosim [--log PATH] [--reply-after MS BYTES]... "
          "[--answer-all] [--hold] [--hangup-after MS]\n",
          why);
  exit(2);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// C-style escapes; an unknown one is kept as it stands.
std::string decode(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
    case 'r': out += '\r'; break;
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case '0': out += '\0'; break;
    case '\\': out += '\\'; break;
    case 'x': {
      int v = 0, digits = 0;
      while (digits < 2 && i + 1 < s.size() && hex_digit(s[i + 1]) >= 0)
        v = v * 16 + hex_digit(s[++i]), digits++;
      if (digits)
        out += static_cast<char>(v);
      else
        out += "\\x";
      break;
    }
    default: out += '\\', out += c; break;
    }
  }
  return out;
}

int number(const char *s) {
  char *end;
  long v = strtol(s, &end, 10);
  if (*s == '\0' || *end != '\0' || v < 0 || v > 86400000) usage("bad number");
  return static_cast<int>(v);
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool has1 = i + 1 < argc, has2 = i + 2 < argc;
    if (a == "--log" && has1)
      o.log = argv[++i];
    else if (a == "--reply-after" && has2) {
      int ms = number(argv[++i]);
      o.reply.push_back({ms, decode(argv[++i])});
    } else if (a == "--answer-all")
      o.answer_all = true;
    else if (a == "--hold")
      o.hold = true;
    else if (a == "--hangup-after" && has1)
      o.hangup_ms = number(argv[++i]);
    else
      usage(("unknown or incomplete option " + a).c_str());
  }
  return o;
}

// Writes what the line takes now; a radio talking to nobody loses bytes.
void send(const std::string &bytes) {
  if (!bytes.empty() && write(master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN)
    perror("radiosim: write");
}

void schedule_reply(const Options &o) {
  Clock::time_point due = Clock::now();
  for (const Chunk &c : o.reply) {
    due += milliseconds(c.delay_ms);
    pending.push_back({due, c.bytes});
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending &a, const Pending &b) { return a.due < b.due; });
}

void on_line(const Options &o) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!overlong && line == kIdentLine) {
    trace("ident");
    if (o.answer_all || !answered) schedule_reply(o);
    answered = true;
  }
  line.clear();
  overlong = false;
}

void received(const Options &o, const char *buf, ssize_t n) {
  if (log_fd >= 0 && write(log_fd, buf, n) != n) perror("radiosim: log");
  for (ssize_t i = 0; i < n; i++) {
    if (buf[i] == '\n')
      on_line(o);
    else if (line.size() < kMaxLine)
      line += buf[i];
    else
      overlong = true;
  }
}

// Sends each complete line typed on standard input; false at its end.
bool read_typed() {
  char buf[512];
  ssize_t n = read(0, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false; // an unfinished last line is not a line
  typed.append(buf, n);
  for (size_t lf; (lf = typed.find('\n')) != std::string::npos; typed.erase(0, lf + 1))
    send(decode(typed.substr(0, lf)));
  return true;
}

void send_due() {
  Clock::time_point now = Clock::now();
  while (!pending.empty() && pending.front().due <= now) {
    send(pending.front().bytes);
    pending.erase(pending.begin());
    trace("reply");
  }
}

// Raw line, so bytes sent before the program sets the line up are not
// echoed back; on Linux a master's settings are the slave's.
bool open_line(const Options &o) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  if (o.hold) held = open(ptsname(master), O_RDWR | O_NOCTTY);
  return !o.hold || held >= 0;
}

int ms_until(Clock::time_point t) {
  auto d = std::chrono::duration_cast<milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(d + 1, 0, 1000));
}

timespec as_timespec(int ms) {
  return {ms / 1000, (ms % 1000) * 1000000L};
}

void run(const Options &o, const sigset_t &unblocked) {
  Clock::time_point hangup = Clock::now() + milliseconds(o.hangup_ms);
  Clock::time_point master_quiet_until = Clock::now();
  while (!quit) {
    send_due();
    if (o.hangup_ms >= 0 && Clock::now() >= hangup) {
      trace("hangup");
      return;
    }
    int timeout = 1000;
    if (!pending.empty()) timeout = std::min(timeout, ms_until(pending.front().due));
    if (o.hangup_ms >= 0) timeout = std::min(timeout, ms_until(hangup));
    bool watch_master = Clock::now() >= master_quiet_until;
    if (!watch_master) timeout = std::min(timeout, ms_until(master_quiet_until));
    pollfd fds[2] = {{0, POLLIN, 0}, {watch_master ? master : -1, POLLIN, 0}};
    timespec ts = as_timespec(timeout);
    if (ppoll(fds, 2, &ts, &unblocked) < 0) continue;
    if (fds[0].revents && !read_typed()) return;
    if (fds[1].revents & POLLIN) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) received(o, buf, n);
      // No slave open: EIO (or a hangup without data) until one opens again.
      else if (n == 0 || errno == EIO)
        master_quiet_until = Clock::now() + kRetry;
    } else if (fds[1].revents & (POLLHUP | POLLERR)) {
      master_quiet_until = Clock::now() + kRetry;
    }
  }
}

} // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  if (o.log && (log_fd = open(o.log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
    perror(o.log);
    return 1;
  }
  if (!open_line(o)) {
    perror("radiosim: pseudo-terminal");
    return 1;
  }
  // The signals are let through only while waiting, so none is lost
  // between the check of `quit` and the wait.
  sigset_t blocked, unblocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &unblocked);
  sigdelset(&unblocked, SIGTERM);
  sigdelset(&unblocked, SIGINT);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  trace(ptsname(master));
  run(o, unblocked);
  close(master);
  if (held >= 0) close(held);
  return 0;
}
