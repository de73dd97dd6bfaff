// An in-memory framebuffer for benchmarks: the library's globals set up as
// an opened 430 x 146 window would leave them, without an X server.
#pragma once

#include "xxgrafi.h"

#include <cstdlib>

// Sets up a w x h framebuffer of `bytes` bytes per pixel (1, 2 or 4) and a
// palette whose mapped values differ per index. Returns false on failure.
inline bool bench_framebuffer(int bytes, int w = 430, int h = 146) {
  free(pixmapBuffer);
  nbscreen = bytes;
  Midepth = bytes == 1 ? 8 : bytes == 2 ? 16 : 24;
  Wancho = w;
  Walto = h;
  tamaBuffer = bytes * w * h;
  pixmapBuffer = static_cast<unsigned char *>(malloc(tamaBuffer));
  pvx = pixmapBuffer;
  framebuffers_opened++; // what was drawn into another is not in it
  for (int c = 0; c < 256; c++) I2COLOR[c] = ICOLOR[c] = c * 0x010203;
  SETBUFFER = 1;
  return pixmapBuffer != nullptr;
}

// Bytes per pixel for a benchmark argument index 0, 1, 2.
inline const int kBenchBytes[] = {1, 2, 4};
