// The X server a measuring program runs the panel on: Xvfb at depth 24,
// with DISPLAY pointed at it, for panels run in a private /dev.
#pragma once

#include "devns.h"
#include "xvfb.h"

#include <cstdio>
#include <memory>

// Null, the reason printed, when there is no private /dev or no Xvfb.
inline std::unique_ptr<Xvfb> measuring_server() {
  if (!private_dev_unavailable().empty()) {
    fprintf(stderr, "no private /dev: %s\n", private_dev_unavailable().c_str());
    return nullptr;
  }
  auto x = std::make_unique<Xvfb>(24);
  if (!x->ok()) return fprintf(stderr, "Xvfb could not be started\n"), nullptr;
  x->use();
  return x;
}
