// The panel as its own libraries draw it in this process, to compare with
// what a running program's window shows on the same X server: frames of
// pixel values, the panel's regions, and a wait that prints the expected
// and the actual picture of each region that differs.
#pragma once

#include "e2e.h" // first: gtest before the X headers

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Frame = std::vector<unsigned long>; // pixel values, row by row, kPanelWidth wide

struct PanelRegion {
  const char *name;
  int x, y, w, h;
};

inline constexpr PanelRegion kWindow{"window", 0, 0, kPanelWidth, kPanelHeight};
// The fields and buttons; rectangles are drawn with both corners included.
inline const std::vector<PanelRegion> kWidgets{
    {"frequency field", 8, 6, 86, 25},
    {"channel field", 8, 40, 86, 25},
    {"device field", 192, 40, 176, 25},
    {"EXIT", 284, 104, 90, 25},
    {"vol>", 284, 72, 90, 25},
    {"<vol", 192, 72, 90, 25},
    {">", 100, 104, 90, 25},
    {"<", 8, 104, 90, 25},
    {"<<", 8, 72, 90, 25},
    {">>", 100, 72, 90, 25},
};
// The widget of that name; the window if there is none.
const PanelRegion &widget(const char *name);

// Whether two whole frames hold the same pixels within r.
bool same_pixels(const Frame &a, const Frame &b, const PanelRegion &r);

class ReferencePanel {
public:
  // Sets the panel's state and paints it, for one frame.
  using Draw = std::function<void()>;

  // Opens the libraries on DISPLAY with no font file (the built-in font, as
  // the programs take it in an empty directory), builds the panel and keeps
  // the framebuffer after each draw. Then closes them and waits until its
  // window has gone: the program's window must be the only one of its size
  // when a test looks for it.
  explicit ReferencePanel(const std::vector<Draw> &draws);

  const std::string &error() const { return error_; } // why there are no frames, or ""
  const Frame &frame(size_t i) const;                 // of draws[i]; empty without it

  // A character per pixel: its base palette index in hex, '?' for others.
  std::string picture_of(const Frame &f, const PanelRegion &r) const;

  // Waits until the window shows `want` within each of `compared`. On
  // failure: `what`, then why the window was not read, or the expected and
  // actual picture of each of `printed` that differs.
  testing::AssertionResult shows(Session &s, const Frame &want,
                                 const std::vector<PanelRegion> &compared,
                                 const std::vector<PanelRegion> &printed, const std::string &what,
                                 int timeout_ms = kWaitMs) const;

  // The same for a window that a manager may have made any size: it shows
  // `want` at its top left, as far as it reaches, and `beyond` on the rest.
  testing::AssertionResult shows_managed(Display *d, Window w, const Frame &want,
                                         unsigned long beyond, const std::string &what,
                                         int timeout_ms = kWaitMs) const;

private:
  std::vector<Frame> frames_;
  std::map<unsigned long, char> names_; // pixel value to its base palette index, in hex
  std::string error_;
};
