// A pseudo-terminal for tests: the test holds the master end, the code under
// test opens the slave by its path as if it were a serial device.
#pragma once

#include <string>
#include <string_view>

class Pty {
public:
  Pty(); // opens a master and unlocks its slave; ok() says whether that worked
  ~Pty();
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string &slave_path() const { return slave_path_; }
  int master() const { return master_; }

  // Puts the line raw (no echo, no line editing, no translation), so bytes
  // written before the code under test sets the line up are not echoed back.
  bool raw();
  // Keeps a slave descriptor open in the fixture, so the line stays up while
  // the code under test closes and reopens it.
  bool hold_slave();

  bool write(std::string_view bytes); // every byte, or false

  // Every byte the slave side sends until none has come for quiet_ms, or
  // until deadline_ms have passed.
  std::string read(int quiet_ms = 100, int deadline_ms = 2000);
  // Bytes until what has been read contains `until`, or until deadline_ms.
  // Bytes that came in the same read after `until` are returned too.
  std::string read_until(std::string_view until, int deadline_ms = 2000);

  void close();

private:
  std::string collect(std::string_view until, int quiet_ms, int deadline_ms);

  int master_ = -1;        // master end, non-blocking
  int held_ = -1;          // slave descriptor kept by hold_slave
  std::string slave_path_; // e.g. /dev/pts/3
};
