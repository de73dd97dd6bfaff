// A server whose depth-24 pixels are 24 bits wide (packed, three bytes a
// pixel), which no X server of this machine offers: a relay in front of a
// real Xvfb that tells its clients so at connection set-up, and widens the
// depth-24 images they put (PutImage, ZPixmap) to the 32-bit pixels of the
// server behind it. Everything else passes unchanged, so a client sees
// the real server but for the pixel size. It does not narrow images that
// clients read back (GetImage): tests read the window from the server
// behind it.
#pragma once

#include <string>
#include <sys/types.h>

class PackedPixelRelay {
public:
  // Relays to the server of display ":N" (its Unix socket).
  explicit PackedPixelRelay(const std::string &server);
  ~PackedPixelRelay();
  PackedPixelRelay(const PackedPixelRelay &) = delete;
  PackedPixelRelay &operator=(const PackedPixelRelay &) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string &display() const { return display_; } // ":M", for the client

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string socket_;
};
