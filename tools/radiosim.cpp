// quelta-radiosim (tools/radiosim in the build): a simulated radio on a
// pseudo-terminal.
//
// Prints the slave's path as its first line; point the panel at that path.
// It answers the identification line with a script of chunks, passes the
// lines typed on its standard input to the line (escapes decoded), and
// records every byte it receives.
//
//   quelta-radiosim [--log PATH] [--reply-after MS BYTES]... [--answer-all]
//                   [--hold] [--hangup-after MS]
//   quelta-radiosim --fm [--log PATH] [--hold] [--hangup-after MS]
//   quelta-radiosim --help | --version
//
//   --log PATH             write every byte received to PATH as it comes
//                          (the file is truncated first)
//   --reply-after MS BYTES after an identification line, wait MS and send BYTES;
//                          repeatable, each chunk waits after the one before it
//   --answer-all           answer every identification line, not just the first
//   --hold                 keep a slave descriptor open, so the line stays up
//                          while the program closes and reopens the device
//   --hangup-after MS      close the line MS after start (the radio unplugged)
//   --fm                   behave like a simple FM receiver instead of a script
//                          (for trying the panel without hardware; see below)
//
// BYTES and the lines read from standard input take the escapes \r \n
// \t \0 \\ and \xNN. A typed line goes out without the LF that ends it
// there: type Canal=12\r\n for a report as the radio sends it.
//
// Further lines on standard output: "ident" for each identification line
// seen, "reply" for each chunk sent, "hangup". Ends on SIGTERM, SIGINT, at
// the end of its standard input, or after the hangup.
//
// With --fm it answers every identification line with OK, and a second
// later (once the panel has reopened the line) reports its channel and
// frequency. It holds a frequency of 87.0 to 108.0 MHz in steps of 0.1
// (channel N is 87.0 + N/10 MHz, N from 0 to 210, as on the reference
// receiver) and a volume of 0 to 15:
//   ncanal=N   tunes to channel N (an optional minus sign and digits,
//              clamped to 0..210), reports Canal= and Frecuencia= (tenths
//              of a MHz)
//   buscar+/-  seeks to the next station of its list above or below, round
//              the band's ends, and reports as ncanal does
//   volume+/-  one step up or down, reports Volumen=
// Other lines are ignored, and so are lines longer than 24 characters
// (before the LF and a CR before it), as the reference receiver does.
// Reports end in CR LF. Standard output shows the traffic: "<- LINE"
// received, "-> LINE" sent. The end of standard input does not end it; it
// ends on SIGTERM, SIGINT, or once the panel it answered has closed the
// line for good.
#include "simline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
constexpr size_t kFmMaxLine = 24;             // --fm: longer ones are dropped whole
constexpr milliseconds kRetry{10};            // wait before reading again with no slave open

// The FM receiver of --fm. Frequencies in tenths of a MHz, as reported.
constexpr int kBandLow = 870, kBandHigh = 1080; // 87.0 to 108.0 MHz; channel 0 is kBandLow
constexpr int kStations[] = {881, 897, 914, 939, 962, 985, 1007, 1021, 1035, 1058, 1079};
constexpr int kVolumeMax = 15;
constexpr int kStartFrequency = 1035, kStartVolume = 8;
// The panel closes and reopens the line right after the OK, and the reopen
// flushes what came before it: the first report waits for that.
constexpr milliseconds kAnnounceAfter{1000};
// Without a peer this long after an answer, the panel has ended (its
// close and reopen after the OK take microseconds).
constexpr milliseconds kPeerGone{2000};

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
  bool fm = false;
};

struct Pending {
  Clock::time_point due;
  std::string bytes;
};

simline::Pty pty;             // the line, and the slave kept open with --hold
int master = -1;              // its master end: the line as the radio sees it
int log_fd = -1;              // --log file, or -1
std::string line;             // received bytes since the last LF
bool overlong = false;        // the current received line passed kMaxLine
bool answered = false;        // the first identification line has been answered
std::vector<Pending> pending; // reply chunks not yet sent, in order of due time
std::string typed;            // standard input since its last LF
bool stdin_open = true;       // standard input not yet at its end

int frequency = kStartFrequency;            // --fm: tuned frequency, tenths of a MHz
int volume = kStartVolume;                  // --fm: 0..kVolumeMax
std::optional<Clock::time_point> announce;  // --fm: when to report the tuning
std::optional<Clock::time_point> peer_gone; // since when no slave is open

using simline::trace;

constexpr const char *kName = "quelta-radiosim"; // as installed, whatever the build calls it

constexpr const char *kUsage =
    "usage: quelta-radiosim --fm [--log PATH] [--hold] [--hangup-after MS]\n"
    "       quelta-radiosim [--log PATH] [--reply-after MS BYTES]... [--answer-all]\n"
    "                       [--hold] [--hangup-after MS]\n";

constexpr const char *kHelp =
    "A simulated radio on a pseudo-terminal, for trying the panel without one.\n"
    "It prints the path of its line first, then the traffic.\n"
    "\n"
    "  --fm                   behave like a simple FM receiver: answer RADIO1= with\n"
    "                         OK and report the tuning a second later; tune with\n"
    "                         ncanal=N, seek with buscar+ and buscar-, change the\n"
    "                         volume with volume+ and volume-; \"<- \" shows what it\n"
    "                         received, \"-> \" what it sent\n"
    "  --log PATH             write every byte received to PATH (truncated first)\n"
    "  --reply-after MS BYTES without --fm: after the identification line, wait MS\n"
    "                         milliseconds and send BYTES (escapes \\r \\n \\t \\0\n"
    "                         \\\\ \\xNN); repeatable, each after the one before\n"
    "  --answer-all           without --fm: answer every identification line, not\n"
    "                         just the first\n"
    "  --hold                 keep the line up while the panel closes and reopens it\n"
    "  --hangup-after MS      hang up MS milliseconds after the start (a radio\n"
    "                         unplugged)\n"
    "  --help                 show this help and end\n"
    "  --version              show the version and end\n"
    "\n"
    "Without --fm, lines typed on standard input go to the line (escapes decoded),\n"
    "and it ends at the end of its input or on Ctrl-C. With --fm it ends on Ctrl-C,\n"
    "or two seconds after the panel it answered has closed the line for good.\n"
    "See man quelta.\n";

[[noreturn]] void usage(const char *why) {
  fprintf(stderr, "%s: %s\n%s", kName, why, kUsage);
  exit(2);
}

// --help and --version, as GNU programs answer them: on standard output.
[[noreturn]] void answer(const char *text) {
  fputs(text, stdout);
  exit(fflush(stdout) == 0 ? 0 : 1);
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
    if (a == "--help")
      answer((std::string(kUsage) + kHelp).c_str());
    else if (a == "--version")
      answer((std::string(kName) + " (quelta) " QUELTA_VERSION "\n").c_str());
    else if (a == "--log" && has1)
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
    else if (a == "--fm")
      o.fm = true;
    else
      usage(("unknown or incomplete option " + a).c_str());
  }
  if (o.fm && (o.answer_all || !o.reply.empty()))
    usage("--fm answers by itself: no --reply-after or --answer-all");
  return o;
}

// Writes what the line takes now; a radio talking to nobody loses bytes.
void send(const std::string &bytes) {
  if (!bytes.empty() && write(master, bytes.data(), bytes.size()) < 0 && errno != EAGAIN)
    perror("quelta-radiosim: write");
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

void report(const std::string &text) {
  std::string bytes;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    trace(("-> " + text.substr(start, lf - start)).c_str());
    bytes += text.substr(start, lf - start) + "\r\n";
  }
  send(bytes);
}

std::string tuning() {
  return "Canal=" + std::to_string(frequency - kBandLow) +
         "\nFrecuencia=" + std::to_string(frequency) + "\n";
}

// The next station above (up) or below the tuned frequency, round the ends.
int seek(bool up) {
  if (up) {
    for (int f : kStations)
      if (f > frequency) return f;
    return kStations[0];
  }
  for (auto it = std::rbegin(kStations); it != std::rend(kStations); ++it)
    if (*it < frequency) return *it;
  return *std::rbegin(kStations);
}

// The channel of "ncanal=N": a whole decimal number, or nothing. As the
// panel writes it: a minus sign perhaps, never a plus.
std::optional<long> channel_of(const std::string &text) {
  const char *digits = text.c_str();
  if (*digits == '-') digits++;
  if (*digits < '0' || *digits > '9') return std::nullopt;
  char *end;
  long n = strtol(text.c_str(), &end, 10); // out of range: LONG_MIN or LONG_MAX, clamped below
  if (end != text.c_str() + text.size()) return std::nullopt; // a NUL inside counts as junk too
  return n;
}

// Carries out one command line of the FM receiver: the report lines it
// brings (LF-separated), or nothing when the line means nothing to it.
std::optional<std::string> fm_command(const std::string &cmd) {
  const std::string tune = "ncanal=";
  if (cmd == kIdentLine) {
    answered = true;
    announce = Clock::now() + kAnnounceAfter;
    return "OK\n";
  }
  if (cmd.compare(0, tune.size(), tune) == 0) {
    std::optional<long> n = channel_of(cmd.substr(tune.size()));
    if (!n) return std::nullopt;
    frequency = kBandLow + static_cast<int>(std::clamp<long>(*n, 0, kBandHigh - kBandLow));
    return tuning();
  }
  if (cmd == "buscar+" || cmd == "buscar-") {
    frequency = seek(cmd.back() == '+');
    return tuning();
  }
  if (cmd == "volume+" || cmd == "volume-") {
    volume = std::clamp(volume + (cmd.back() == '+' ? 1 : -1), 0, kVolumeMax);
    return "Volumen=" + std::to_string(volume) + "\n";
  }
  return std::nullopt;
}

void fm_line() {
  if (line.empty()) return; // the panel sends empty lines before it asks
  if (line.size() > kFmMaxLine) overlong = true;
  std::optional<std::string> reply;
  if (!overlong) reply = fm_command(line);
  trace(
      ("<- " + simline::escaped(line) + (overlong ? "..." : "") + (reply ? "" : "   (ignored)")).c_str());
  if (reply) report(*reply);
}

void on_line(const Options &o) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (o.fm) {
    fm_line();
  } else if (!overlong && line == kIdentLine) {
    trace("ident");
    if (o.answer_all || !answered) schedule_reply(o);
    answered = true;
  }
  line.clear();
  overlong = false;
}

void received(const Options &o, const char *buf, ssize_t n) {
  if (log_fd >= 0 && write(log_fd, buf, n) != n) perror("quelta-radiosim: log");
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
  if (announce && *announce <= now) {
    announce.reset();
    report(tuning());
  }
  while (!pending.empty() && pending.front().due <= now) {
    send(pending.front().bytes);
    pending.erase(pending.begin());
    trace("reply");
  }
}

// The line, raw (see simline::Pty).
bool open_line(const Options &o) {
  if (!pty.open(o.hold)) return false;
  master = pty.master();
  return true;
}

int ms_until(Clock::time_point t) {
  auto d = std::chrono::duration_cast<milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(d + 1, 0, 1000));
}

timespec as_timespec(int ms) {
  return {ms / 1000, (ms % 1000) * 1000000L};
}

// The answered panel has closed the line and not reopened it.
bool peer_ended(const Options &o) {
  return o.fm && answered && peer_gone && Clock::now() - *peer_gone >= kPeerGone;
}

// What the line told: data, or whether a slave is open (a master polls
// POLLHUP and reads EIO while none is).
void serve_master(const Options &o, short revents, Clock::time_point &quiet_until) {
  bool quiet = false; // nothing to read until a slave opens again
  if (revents & POLLIN) {
    char buf[512];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
      received(o, buf, n);
    else if (n == 0 || errno == EIO)
      quiet = true;
  } else if (revents & (POLLHUP | POLLERR)) {
    quiet = true;
  }
  if (quiet) quiet_until = Clock::now() + kRetry;
  if (!quiet && !(revents & (POLLHUP | POLLERR)))
    peer_gone.reset();
  else if (!peer_gone)
    peer_gone = Clock::now();
}

// How long the next wait may last: up to the next thing due.
int wait_ms(const Options &o, Clock::time_point hangup, Clock::time_point quiet_until) {
  int timeout = 1000;
  if (!pending.empty()) timeout = std::min(timeout, ms_until(pending.front().due));
  if (announce) timeout = std::min(timeout, ms_until(*announce));
  if (o.hangup_ms >= 0) timeout = std::min(timeout, ms_until(hangup));
  if (Clock::now() < quiet_until) timeout = std::min(timeout, ms_until(quiet_until));
  if (o.fm && answered && peer_gone) timeout = std::min(timeout, ms_until(*peer_gone + kPeerGone));
  return timeout;
}

void run(const Options &o, const sigset_t &unblocked) {
  Clock::time_point hangup = Clock::now() + milliseconds(o.hangup_ms);
  Clock::time_point master_quiet_until = Clock::now();
  while (!simline::quit) {
    send_due();
    if (o.hangup_ms >= 0 && Clock::now() >= hangup) {
      trace("hangup");
      return;
    }
    if (peer_ended(o)) {
      trace("peer closed");
      return;
    }
    timespec ts = as_timespec(wait_ms(o, hangup, master_quiet_until));
    bool watch_master = Clock::now() >= master_quiet_until;
    pollfd fds[2] = {{stdin_open ? 0 : -1, POLLIN, 0}, {watch_master ? master : -1, POLLIN, 0}};
    if (ppoll(fds, 2, &ts, &unblocked) < 0) continue;
    if (fds[0].revents && !read_typed()) {
      if (!o.fm) return; // a person's radio outlives its standard input
      stdin_open = false;
    }
    if (watch_master) serve_master(o, fds[1].revents, master_quiet_until);
  }
}

} // namespace

int main(int argc, char **argv) {
  Options o = parse(argc, argv);
  if (o.log) {
    log_fd = open(o.log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
      perror(o.log);
      return 1;
    }
  }
  if (!open_line(o)) {
    perror("quelta-radiosim: pseudo-terminal");
    return 1;
  }
  sigset_t unblocked = simline::catch_quit_signals();

  trace(pty.slave_path());
  run(o, unblocked);
  return 0;
}
