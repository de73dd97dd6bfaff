// The framebuffer's memory and its copy to the window, for the library's
// own sources. The framebuffer lives in a shared memory segment that the
// server attaches where it can (a local server with the MIT-SHM extension),
// and in the heap otherwise; redraw sends only what differs from what the
// window was last sent, large areas through the segment and small ones
// through the connection.
#pragma once

// How the copy reaches the server. Tests and the benchmark choose; the
// programs keep the default.
enum class CopyPath {
  Best,   // large areas through shared memory where the server attaches it, the rest as Plain
  Shared, // every area through shared memory where the server attaches it
  Plain,  // through the connection (XPutImage)
  Whole,  // through the connection, the whole framebuffer every time
};
extern CopyPath copy_path; // read when a window is opened

// Takes the framebuffer's memory (tamaBuffer bytes) into pixmapBuffer and
// describes it to X in offscreenBuffer; false if either cannot be had.
bool present_open();
// Releases both; called while the connection is still open.
void present_close();
// Sends what changed since the window was last sent, looking only in the
// part from (x, y), w x h (the caller knows the rest unchanged), and waits
// until the server has read it where the server reads the memory itself.
void present_changes(int x, int y, int w, int h);
// Sends the part of the framebuffer from (x, y), w x h, as it is now.
void present_area(int x, int y, int w, int h);
// Drawing went straight onto the window: the next copy sends everything.
void present_forget();
// Whether the open framebuffer is the server's shared memory segment.
bool present_shared();
