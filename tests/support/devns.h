// A private /dev for a program under test: its own mount namespace whose
// /dev holds only the basic devices plus the entries a test chooses (a
// pseudo-terminal at /dev/ttyUSB0, a plain file at /dev/ttyACM0, ...), so
// the program finds exactly the serial devices the test means it to.
//
// Basic entries: null, zero, full, random, urandom, tty, ptmx and pts
// (bind mounts of the real ones) and shm (a fresh tmpfs). The rest of the
// file system, /tmp/.X11-unix with the X server's socket included, is
// shared with the test.
#pragma once

#include "proc.h"

#include <string>
#include <vector>

struct DevEntry {
  enum Kind { Bind, Symlink, File } kind;
  std::string path;   // where it shows, under /dev
  std::string source; // Bind: the file mounted there; Symlink: the link's target
};

inline DevEntry dev_bind(std::string path, std::string source) {
  return {DevEntry::Bind, std::move(path), std::move(source)};
}
inline DevEntry dev_symlink(std::string path, std::string target) {
  return {DevEntry::Symlink, std::move(path), std::move(target)};
}
// An empty regular file, readable and writable by all: a device that is not a terminal.
inline DevEntry dev_file(std::string path) {
  return {DevEntry::File, std::move(path), {}};
}

// Moves the calling process into a new mount namespace (as root), or into
// a new user and mount namespace (otherwise), and builds the private /dev
// there. Meant for a forked child before exec. "" on success, else why not.
std::string enter_private_dev(const std::vector<DevEntry> &entries);

// "" when this process can give its children a private /dev; otherwise
// the reason, for GTEST_SKIP. Tried once, in a throwaway child.
const std::string &private_dev_unavailable();

// Options that run argv with a private /dev holding entries.
Proc::Options in_private_dev(std::vector<std::string> argv, std::vector<DevEntry> entries,
                             bool stdin_pipe = false);
// The same options, with the child's working directory `dir` as well (an
// empty one: no font file, the built-in font).
Proc::Options in_private_dev_at(std::vector<std::string> argv, std::vector<DevEntry> entries,
                                const std::string &dir);
// The same options o, with the child's standard input and output on the
// terminal `tty` (a terminal program the test types at), opened before
// anything else o asks for.
Proc::Options on_terminal(Proc::Options o, const std::string &tty);

// Device nodes a test plugs in and pulls out while the program runs. Each
// path of the private /dev is a link into this directory, which the test
// shares with the program: dangling (no node, for stat and open) until a
// node is plugged in there as a link to a real one, such as a
// pseudo-terminal.
class Hotplug {
public:
  Hotplug();
  // The private /dev's entries for these paths, each with nothing plugged in.
  std::vector<DevEntry> entries(const std::vector<std::string> &paths) const;
  bool plug(const std::string &path, const std::string &node); // node appears at path
  bool unplug(const std::string &path);                        // and goes

private:
  std::string place(const std::string &path) const;
  TempDir dir_;
};
