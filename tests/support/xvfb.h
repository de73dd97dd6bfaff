// A private X server for tests: Xvfb on a free display at a chosen depth.
#pragma once

#include <X11/Xlib.h>
#include <string>
#include <sys/types.h>
#include <vector>

class Xvfb {
public:
  // Starts Xvfb -displayfd at `depth` with a screen of w x h pixels.
  explicit Xvfb(int depth, int w = 1024, int h = 768);
  ~Xvfb();
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string &display() const { return display_; } // ":N"
  int depth() const { return depth_; }
  void use() const; // points DISPLAY at this server
  void stop();

private:
  pid_t pid_ = -1;
  int depth_;
  std::string display_;
};

// The process's server of that depth, started on first use, stopped at
// exit. DISPLAY is pointed at it.
Xvfb &xvfb(int depth);

// The pixel values of a w x h region of a window, row by row, as XGetImage
// reads them back from the server.
std::vector<unsigned long> read_window(Display *d, Window w, int x, int y, int width, int height);
