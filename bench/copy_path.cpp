// Linked into the panel in place of nothing, it fixes how the framebuffer
// reaches the window (QUELTA_COPY_PATH: Shared, Plain or Whole), so that measure.sh
// can set the ways side by side. The programs themselves never do this.
#include "present.h"

namespace {
const bool fixed = (copy_path = CopyPath::QUELTA_COPY_PATH, true);
}
