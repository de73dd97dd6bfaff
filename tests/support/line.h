// The slave end of a pseudo-terminal, opened raw as the panel opens a
// serial device: a test stands where the panel would.
#pragma once

#include <string>
#include <termios.h>

class SlaveLine {
public:
  // At the panel's 9600 baud unless told otherwise; HUPCL as the line has it.
  explicit SlaveLine(const std::string &path, speed_t speed = B9600);
  ~SlaveLine() { close_line(); }
  SlaveLine(const SlaveLine &) = delete;
  SlaveLine &operator=(const SlaveLine &) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string &bytes); // every byte, or false
  bool hang_up_on_close(bool on);      // HUPCL: whether the last close drops DTR
  // What comes until it contains `until`, or until timeout_ms.
  std::string read_until(const std::string &until, int timeout_ms);
  // What comes until it holds `line` as a whole line (has_line), or until
  // timeout_ms: the same bytes after others on their line, such as what
  // the line heard before it was at its speed, do not end it.
  std::string read_line(const std::string &line, int timeout_ms);
  // What comes until there are at least n bytes, or until timeout_ms.
  std::string read_bytes(size_t n, int timeout_ms = 5000);
  // Everything that comes within ms (nothing, where nothing must).
  std::string read_for(int ms);
  // Whether the line hangs up within timeout_ms.
  bool hung_up(int timeout_ms);
  void close_line();

private:
  template <class Done> std::string collect(Done done, int timeout_ms);

  int fd_ = -1;
};

// Whether text holds line (ended by its LF) as a whole line: at its start
// or after an LF, as a panel reads it. What a reset cut short or a
// bootloader sent may come before it.
bool has_line(const std::string &text, const std::string &line);
