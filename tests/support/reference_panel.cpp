/*
 * Draws the expected panel with the graphics library in this process and compares windows with it
 * pixel by pixel. The constructor does all the drawing, storing a copy of the framebuffer after
 * each draw in frames_ and the 16 palette colours in names_. shows and shows_managed then read a
 * window again and again until it matches a frame or time runs out, and explain a mismatch with
 * text pictures from picture_of. An error met in the constructor is kept in error_ and fails each
 * later comparison. Panel frames are stored in rows of kPanelWidth pixels, the stride used for
 * indexing.
 */
#include "reference_panel.h"

#include "app.h"
#include "objetos.h"
#include "picture.h"
#include "xinput.h"
#include "xxgrafi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

constexpr int kFramePollMs = 20;

// Reads four bytes a pixel, so it is right only when nbscreen is 4; the constructor skips it
// otherwise. memcpy needs no alignment of the byte buffer.
Frame framebuffer() {
  Frame f;
  for (int i = 0; i < Wancho * Walto; i++) {
    uint32_t v;
    memcpy(&v, pixmapBuffer + 4 * i, 4);
    f.push_back(v);
  }
  return f;
}

// Looks for the window by size over a connection of its own and gives up after 2 seconds, or at
// once without a display.
void wait_until_gone(int w, int h) {
  DisplayPtr d = open_display();
  auto deadline = E2eClock::now() + std::chrono::seconds(2);
  while (d && find_window(d.get(), w, h, 0) != None && E2eClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramePollMs));
}

} // namespace

// An unknown name falls back to kWindow and raises no error.
const PanelRegion &widget(const char *name) {
  for (const PanelRegion &r : kWidgets)
    if (strcmp(r.name, name) == 0) return r;
  return kWindow;
}

// Only the frames' sizes are checked: r must lie inside the panel, or the index leaves the row or
// the frame.
bool same_pixels(const Frame &a, const Frame &b, const PanelRegion &r) {
  if (a.size() != b.size()) return false;
  for (int y = r.y; y < r.y + r.h; y++)
    for (int x = r.x; x < r.x + r.w; x++)
      if (a[y * kPanelWidth + x] != b[y * kPanelWidth + x]) return false;
  return true;
}

// The order matters: the library is set up and the panel built before the draws, which run in turn
// on one framebuffer, so frame i is the state after draws 0 to i. gtest allows one capture of
// standard output at a time, so the caller must not hold one.
ReferencePanel::ReferencePanel(const std::vector<Draw> &draws) {
  TempDir empty;
  testing::internal::CaptureStdout(); // the library's banner and font line
  init(kPanelWidth, kPanelHeight);
  SETBUFFER = 1;
  // Nothing was created in the fresh directory, so this path names no font file.
  loadfont(empty.file("nada").c_str());
  paleta();
  INK = 5;
  build_panel();
  if (nbscreen != 4) error_ = "the reference framebuffer is not 4 bytes a pixel";
  for (const Draw &draw : draws) {
    draw();
    if (error_.empty()) frames_.push_back(framebuffer());
  }
  for (int i = 0; i < 16; i++)
    names_.emplace(I2COLOR[i], "0123456789abcdef"[i]);
  mode(2);
  testing::internal::GetCapturedStdout();
  wait_until_gone(kPanelWidth, kPanelHeight);
}

// An index past the end gives an empty frame, which the comparisons report as a missing reference.
const Frame &ReferencePanel::frame(size_t i) const {
  static const Frame none;
  return i < frames_.size() ? frames_[i] : none;
}

// Position (0, 0) of the picture is the region's corner: with r.x 10 and r.y 20 it reads f[20 *
// kPanelWidth + 10]. Colours not in names_ print as a question mark.
std::string ReferencePanel::picture_of(const Frame &f, const PanelRegion &r) const {
  return picture(r.w, r.h, [&](int x, int y) {
    auto n = names_.find(f[(r.y + y) * kPanelWidth + r.x + x]);
    return n == names_.end() ? '?' : n->second;
  });
}

// compared alone decides the result; printed selects the regions drawn in the message, and of
// those only the ones that differ. The window is read at least once, even with a timeout of 0.
testing::AssertionResult ReferencePanel::shows(Session &s, const Frame &want,
                                               const std::vector<PanelRegion> &compared,
                                               const std::vector<PanelRegion> &printed,
                                               const std::string &what, int timeout_ms) const {
  auto failure = testing::AssertionFailure() << what;
  if (!error_.empty()) return failure << ": " << error_;
  if (want.empty()) return failure << ": no reference frame for it";
  auto shown = [&](const Frame &got) {
    for (const PanelRegion &r : compared)
      if (!same_pixels(got, want, r)) return false;
    return true;
  };
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  Frame got;
  while (true) {
    got = s.pixels(0, 0, kPanelWidth, kPanelHeight);
    if (shown(got)) return testing::AssertionSuccess();
    if (E2eClock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramePollMs));
  }
  // Must come before the pictures, which would index outside a frame of another size.
  if (got.size() != want.size()) return failure << ": the window could not be read";
  for (const PanelRegion &r : printed)
    if (!same_pixels(got, want, r))
      failure << "\n"
              << r.name << ", expected:" << picture_of(want, r) << "actual:" << picture_of(got, r);
  return failure;
}

namespace {

// A window's pixels: the panel's area at its top left (kNotShown where
// the window does not reach) and how many beyond it differ from `beyond`.
struct Shown {
  int width = 0, height = 0;
  Frame panel;
  long wrong_beyond = 0;
};
constexpr unsigned long kNotShown = ~0ul;

// An empty panel in the result marks a failed read, including a pixel count that does not fit the
// window's attributes.
Shown read_shown(Display *d, Window w, unsigned long beyond) {
  Shown s;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return s;
  const std::vector<unsigned long> all = read_window(d, w, 0, 0, a.width, a.height);
  if (all.size() != static_cast<size_t>(a.width) * a.height) return s;
  s.width = a.width;
  s.height = a.height;
  // Full panel size whatever the window's, so the stride stays kPanelWidth and same_pixels can
  // index it.
  s.panel.assign(static_cast<size_t>(kPanelWidth) * kPanelHeight, kNotShown);
  for (int y = 0; y < a.height; y++)
    for (int x = 0; x < a.width; x++) {
      const unsigned long p = all[static_cast<size_t>(y) * a.width + x];
      if (x < kPanelWidth && y < kPanelHeight)
        s.panel[y * kPanelWidth + x] = p;
      else
        s.wrong_beyond += p != beyond;
    }
  return s;
}

} // namespace

testing::AssertionResult ReferencePanel::shows_managed(Display *d, Window w, const Frame &want,
                                                       unsigned long beyond,
                                                       const std::string &what,
                                                       int timeout_ms) const {
  auto failure = testing::AssertionFailure() << what;
  if (!error_.empty()) return failure << ": " << error_;
  if (want.empty()) return failure << ": no reference frame for it";
  // Where the window is smaller than the panel, the part it shows.
  auto shown = [&](const Shown &s) {
    // A window 100 pixels wide, with a wider panel, is compared in its first 100 columns; for a
    // larger window the whole panel counts and wrong_beyond covers the rest.
    const PanelRegion cut{"shown", 0, 0, std::min(s.width, kPanelWidth),
                          std::min(s.height, kPanelHeight)};
    return !s.panel.empty() && s.wrong_beyond == 0 && same_pixels(s.panel, want, cut);
  };
  auto deadline = E2eClock::now() + std::chrono::milliseconds(timeout_ms);
  Shown s;
  while (true) {
    s = read_shown(d, w, beyond);
    if (shown(s)) return testing::AssertionSuccess();
    if (E2eClock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kFramePollMs));
  }
  if (s.panel.empty()) return failure << ": the window could not be read";
  failure << " (window " << s.width << " x " << s.height << ", " << s.wrong_beyond
          << " pixels beyond the panel not in its background)";
  // Pictures are limited to widgets wholly inside the window, so a difference in a cut widget or
  // between widgets fails without one.
  for (const PanelRegion &r : kWidgets)
    if (r.x + r.w <= s.width && r.y + r.h <= s.height && !same_pixels(s.panel, want, r))
      failure << "\n"
              << r.name << ", expected:" << picture_of(want, r)
              << "actual:" << picture_of(s.panel, r);
  return failure;
}
