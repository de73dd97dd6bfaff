// A private X server for tests: Xvfb on a free display at a chosen depth.
#pragma once

#include <X11/Xlib.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// How clients reach a server, and what it offers them.
enum class Reach {
  Local,      // through its Unix socket, shared memory offered
  WithoutShm, // through its Unix socket, started without the MIT-SHM extension
  OverTcp,    // through a TCP port of this machine, as a remote client would
  // Through its Unix socket, shared memory offered, the server in an IPC
  // namespace of its own, as seen from a client in a container: there it
  // holds a decoy segment (1 MiB of someone else's bytes) under the id
  // that a client's first segment gets in a fresh namespace (0), where the
  // client runs.
  OtherIpcNamespace,
  OtherIpcNamespaceSmallDecoy, // the same, the decoy smaller than one frame
  // Through a relay that makes the server's depth-24 pixels 24 bits wide
  // to the client (packed_relay.h); the test itself reaches the server.
  PackedPixels,
};

// Whether the client runs in an IPC namespace of its own.
bool own_ipc_namespace(Reach reach);
// The decoy's size for that reach, 0 for none.
long decoy_bytes(Reach reach);
// "" when this process can put a server and a client in IPC namespaces of
// their own; otherwise the reason, for GTEST_SKIP. Tried once.
const std::string &ipc_namespaces_unavailable();

class Xvfb {
public:
  // Starts Xvfb -displayfd at `depth` with a screen of w x h pixels.
  explicit Xvfb(int depth, int w = 1024, int h = 768, Reach reach = Reach::Local);
  Xvfb(int depth, Reach reach) : Xvfb(depth, 1024, 768, reach) {}
  ~Xvfb();
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string &display() const { return display_; } // ":N", or "localhost:N" over TCP
  // The display the program under test reaches: the relay's, if any.
  const std::string &client_display() const;
  int depth() const { return depth_; }
  pid_t pid() const { return pid_; }
  void use() const; // points DISPLAY at this server
  void stop();

private:
  pid_t pid_ = -1;
  int depth_;
  std::string display_;
  std::shared_ptr<class PackedPixelRelay> relay_;
};

// The process's server of that depth (and reach), started on first use,
// stopped at exit. DISPLAY is pointed at it.
Xvfb &xvfb(int depth, Reach reach = Reach::Local);
const char *name(Reach reach);
inline void PrintTo(Reach reach, std::ostream *os) {
  *os << name(reach);
}

// The pixel values of a w x h region of a window, row by row, as XGetImage
// reads them back from the server.
std::vector<unsigned long> read_window(Display *d, Window w, int x, int y, int width, int height);
// The same region once its pixels differ from `old`, or as they are after
// timeout_ms.
std::vector<unsigned long> read_window_unlike(Display *d, Window w, int x, int y, int width,
                                              int height, const std::vector<unsigned long> &old,
                                              int timeout_ms);
