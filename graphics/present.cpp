// The framebuffer's memory and its copy to the window.
//
// Where the server has been seen to read a shared memory segment of ours,
// the framebuffer is that segment and a large copy is one small request:
// the server reads the pixels itself. Small copies, and every copy
// elsewhere (a remote display, a server without the extension, one that
// refuses the attach, one in another IPC namespace that finds some other
// segment under our segment's id, or one whose pixels are laid out
// otherwise than ours, where the framebuffer is heap memory), travel
// through the connection, and Xlib converts them to the server's byte
// order and pixel size. Either way a copy sends only the rows and columns
// that differ from what the window was last sent, found by comparing with
// a copy of that.
#include "present.h"
#include "changes.h"
#include "internal.h"
#include "xxgrafi.h"

#include <X11/extensions/XShm.h>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint> // intptr_t
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

CopyPath copy_path = CopyPath::Best;

namespace {

// ---- State of the open framebuffer ----------------------------------------
XShmSegmentInfo segment;   // the shared segment, while `shared`
bool shared = false;       // pixmapBuffer is segment.shmaddr, attached by the server
bool server_reads =
    false; // a copy through the segment has gone out since the server last said it read one
int completion_type;       // the type of the event that says the server read the segment
bool row_by_row = false;   // the server lays out rows longer than ours: one request a row
unsigned char *sent;       // what the window was last sent, laid out like the framebuffer
bool sent_known = false;   // false until the whole framebuffer has gone out once
bool x_error;              // set by the error handler while errors are caught

// Areas smaller than this many bytes go through the connection even where
// the segment is shared: the round trip that a copy through the segment
// needs costs more than writing them. bench/measure.sh, client and server
// CPU a report line: its 2.7 KB change 184 us written, 257 us through the
// segment; the whole 251 KB written 372 us. So the two meet near 100 KB.
constexpr long kSharedFrom = 64 * 1024;

long row_bytes() {
  return static_cast<long>(nbscreen) * Wancho;
}

// The framebuffer's elements are this machine's own 16- and 32-bit words.
constexpr int kOwnByteOrder = std::endian::native == std::endian::big ? MSBFirst : LSBFirst;

// The bits per pixel and row length in which the server lays out an image
// of the screen's depth and our width; 0 and -1 if it names no such format.
struct ServerFormat {
  int bits_per_pixel = 0;
  long row_bytes = -1;
};

ServerFormat server_format() {
  int n = 0;
  XPixmapFormatValues *formats = XListPixmapFormats(Midisplay, &n);
  ServerFormat f;
  for (int i = 0; i < n; i++) {
    if (formats[i].depth != Midepth) continue;
    const long bits = static_cast<long>(Wancho) * formats[i].bits_per_pixel;
    const long pad = formats[i].scanline_pad;
    f = {formats[i].bits_per_pixel, (bits + pad - 1) / pad * pad / 8};
  }
  if (formats) XFree(formats);
  return f;
}

// An image of `height` rows of the framebuffer's format over data: packed
// rows of nbscreen-byte elements in this machine's byte order, which Xlib
// converts to the server's where the two differ.
XImage *framebuffer_image(unsigned char *data, int height) {
  // At 2 bytes per pixel and an odd width a pad of 32 bits would make X
  // expect rows 2 bytes longer, so the pad drops to 16.
  const int row = static_cast<int>(row_bytes());
  const int pad = nbscreen == 1 ? 8 : row % 4 == 0 ? 32 : 16;
  XImage *image = XCreateImage(Midisplay, Mivisual, Midepth, ZPixmap, 0,
                               reinterpret_cast<char *>(data), Wancho, height, pad, row);
  if (!image) return nullptr;
  // XCreateImage takes the server's byte order and pixel size.
  image->byte_order = kOwnByteOrder;
  image->bits_per_pixel = 8 * nbscreen;
  if (!XInitImage(image)) {
    image->data = nullptr; // not the image's to free
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

// Lets go of an image without freeing the memory it describes.
void drop_image(XImage *image) {
  if (!image) return;
  image->data = nullptr;
  image->obdata = nullptr;
  XDestroyImage(image);
}

int note_error(Display *, XErrorEvent *) {
  x_error = true;
  return 0;
}

// Runs f with X errors caught; false if any of its requests failed. The
// default handler would end the program.
template <class F> bool without_x_errors(F f) {
  XSync(Midisplay, False); // errors of earlier requests still go to the usual handler
  x_error = false;
  XErrorHandler previous = XSetErrorHandler(note_error);
  const bool done = f();
  XSync(Midisplay, False);
  XSetErrorHandler(previous);
  return done && !x_error;
}

// A pixel value of the screen's depth for column x of the test row.
unsigned long test_pixel(int x) {
  const unsigned long mask = Midepth >= 32 ? 0xFFFFFFFFul : (1ul << Midepth) - 1;
  return (static_cast<unsigned long>(x) * 0x9E3779B1ul + 0x5A5A5A5Aul) & mask;
}

// Whether the server reads what we write into the segment it has attached.
// A server in another IPC namespace attaches whatever segment bears our
// segment's id there, if any: it answers as if it had ours and would show
// someone else's memory. So a row of known pixels goes through the segment
// into a pixmap and must come back as written.
bool server_reads_segment() {
  XImage *row = framebuffer_image(reinterpret_cast<unsigned char *>(segment.shmaddr), 1);
  if (!row) return false;
  row->obdata = reinterpret_cast<char *>(&segment);
  for (int x = 0; x < Wancho; x++)
    XPutPixel(row, x, 0, test_pixel(x));
  bool same = false;
  const bool answered = without_x_errors([&] {
    const Pixmap pixmap = XCreatePixmap(Midisplay, Miventana, Wancho, 1, Midepth);
    XShmPutImage(Midisplay, pixmap, Migc, row, 0, 0, 0, 0, Wancho, 1, False);
    XImage *back = XGetImage(Midisplay, pixmap, 0, 0, Wancho, 1, AllPlanes, ZPixmap);
    same = back != nullptr;
    for (int x = 0; same && x < Wancho; x++)
      same = XGetPixel(back, x, 0) == test_pixel(x);
    if (back) XDestroyImage(back);
    XFreePixmap(Midisplay, pixmap);
    return true;
  });
  drop_image(row);
  return answered && same;
}

// shmat fails with the address (void *) -1: the address is compared as a
// number, with no pointer made from an integer.
bool attach_failed(const void *at) {
  return reinterpret_cast<intptr_t>(at) == -1;
}

// A segment of tamaBuffer bytes attached by us and by the server, and seen
// read by it, into pixmapBuffer. It is marked for removal as soon as both
// have it, so it goes when the last of the two lets go, however the
// program ends.
bool open_shared() {
  const bool may = copy_path == CopyPath::Best || copy_path == CopyPath::Shared;
  if (!may || tamaBuffer <= 0 || !XShmQueryExtension(Midisplay)) return false;
  // The server reads the segment as it is, in its own byte order and
  // pixel size: only where those are ours.
  const ServerFormat server = server_format();
  if (server.bits_per_pixel != 8 * nbscreen) return false;
  if (nbscreen > 1 && ImageByteOrder(Midisplay) != kOwnByteOrder) return false;
  completion_type = XShmGetEventBase(Midisplay) + ShmCompletion;
  // Where the server's rows are longer than ours (430 bytes at depth 8 are
  // 432 to it), it reads each row as an image of its own, and the last one
  // reaches past the framebuffer by the difference and a few bytes more.
  const long longer = server.row_bytes - row_bytes();
  if (longer < 0) return false;
  row_by_row = longer > 0;
  const size_t size = static_cast<size_t>(tamaBuffer + (row_by_row ? longer + 8 : 0));
  segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment.shmid < 0) return false;
  void *at = shmat(segment.shmid, nullptr, 0);
  segment.shmaddr = attach_failed(at) ? nullptr : static_cast<char *>(at);
  segment.readOnly = True;
  // One that cannot attach (a client of another machine, or without the
  // right to read it) answers with an error.
  const bool attached =
      segment.shmaddr && without_x_errors([] { return XShmAttach(Midisplay, &segment); });
  const bool reads = attached && server_reads_segment();
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!reads) {
    if (attached) without_x_errors([] { return XShmDetach(Midisplay, &segment); });
    if (segment.shmaddr) shmdt(segment.shmaddr);
    return false;
  }
  pixmapBuffer = reinterpret_cast<unsigned char *>(segment.shmaddr);
  return true;
}

// The server finds an image in the segment by its offset, which must be a
// multiple of 4, and its width. So a row goes as an image one row high
// that starts at the multiple of 4 at or before the row, up to 3 pixels
// early, and is that much wider.
void put_rows_of_segment(int x, int y, int w, int h) {
  XImage row = *offscreenBuffer;
  row.height = 1;
  for (int r = y; r < y + h; r++) {
    const long at = r * row_bytes(), early = at % 4;
    const int shift = static_cast<int>(early / nbscreen);
    row.data = offscreenBuffer->data + at - early;
    row.width = Wancho + shift;
    const Bool last = r == y + h - 1; // the rows are read in order: the last one tells
    XShmPutImage(Midisplay, Miventana, Migc, &row, x + shift, 0, x, r, w, 1, last);
  }
}

bool through_segment(int w, int h) {
  if (!shared) return false;
  return copy_path == CopyPath::Shared || static_cast<long>(w) * h * nbscreen >= kSharedFrom;
}

void put(int x, int y, int w, int h) {
  if (!through_segment(w, h)) {
    XPutImage(Midisplay, Miventana, Migc, offscreenBuffer, x, y, x, y, w, h);
    return;
  }
  if (row_by_row)
    put_rows_of_segment(x, y, w, h);
  else
    XShmPutImage(Midisplay, Miventana, Migc, offscreenBuffer, x, y, x, y, w, h, True);
  server_reads = true;
}

Bool is_completion(Display *, XEvent *e, XPointer) {
  return e->type == completion_type &&
         reinterpret_cast<XShmCompletionEvent *>(e)->drawable == Miventana;
}

// Whether the server's event for the last copy through the segment came
// within kCompletionWaitMs. It takes that event alone from the queue: the
// user's events keep theirs.
constexpr int kCompletionWaitMs = 1000;

bool completion_came() {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCompletionWaitMs);
  for (XEvent e;;) {
    if (XCheckIfEvent(Midisplay, &e, is_completion, nullptr)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(Midisplay), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()) + 1);
  }
}

// The server reads the segment when it handles the request, and the next
// drawing must not come before that: its completion event says so. A wait
// for an event, not a round trip, whose reply would want follow_replies
// after it; a server that sends no event in time gets the round trip.
void wait_for_server() {
  if (!server_reads) return;
  server_reads = false;
  if (completion_came()) return;
  XSync(Midisplay, False);
  follow_replies();
}

// Notes that the window now shows the framebuffer's area from (x, y), w x h.
void remember(int x, int y, int w, int h) {
  if (!sent_known) return;
  const long n = static_cast<long>(w) * nbscreen;
  for (int row = y; row < y + h; row++) {
    const long at = row * row_bytes() + static_cast<long>(x) * nbscreen;
    memcpy(sent + at, pixmapBuffer + at, n);
  }
}

void put_whole() {
  put(0, 0, Wancho, Walto);
  if (sent) {
    memcpy(sent, pixmapBuffer, tamaBuffer);
    sent_known = true;
  }
}

void send(const Band &b) {
  const int w = b.x2 - b.x1 + 1, h = b.y2 - b.y1 + 1;
  put(b.x1, b.y1, w, h);
  remember(b.x1, b.y1, w, h);
}

// Sends each band of changed rows within the part from (x1, y1) to
// (x2, y2); the rest is the same as what was sent.
void send_changes(int x1, int y1, int x2, int y2) {
  const long at = y1 * row_bytes() + static_cast<long>(x1) * nbscreen;
  for (Band b : changed_bands(
           {pixmapBuffer + at, sent + at, x2 - x1 + 1, y2 - y1 + 1, nbscreen, Wancho})) {
    b.x1 += x1;
    b.x2 += x1;
    b.y1 += y1;
    b.y2 += y1;
    send(b);
  }
}

} // namespace

bool present_open() {
  free(sent);
  sent = nullptr;
  sent_known = false;
  shared = open_shared();
  if (!shared) pixmapBuffer = static_cast<unsigned char *>(malloc(tamaBuffer > 0 ? tamaBuffer : 1));
  if (!pixmapBuffer) return false;
  // Without a copy of what was sent, every copy sends the whole framebuffer.
  if (copy_path != CopyPath::Whole && tamaBuffer > 0)
    sent = static_cast<unsigned char *>(malloc(tamaBuffer));
  offscreenBuffer = framebuffer_image(pixmapBuffer, Walto);
  if (!offscreenBuffer) return false;
  if (shared) offscreenBuffer->obdata = reinterpret_cast<char *>(&segment);
  return true;
}

void present_close() {
  if (shared) XShmDetach(Midisplay, &segment);
  drop_image(offscreenBuffer); // the memory is freed on its own below
  offscreenBuffer = nullptr;
  if (shared)
    shmdt(pixmapBuffer);
  else
    free(pixmapBuffer);
  pixmapBuffer = nullptr;
  shared = server_reads = false;
  free(sent);
  sent = nullptr;
  sent_known = false;
}

void present_changes(int x, int y, int w, int h) {
  const int x1 = std::max(x, 0), y1 = std::max(y, 0);
  const int x2 = static_cast<int>(std::min<long>(static_cast<long>(x) + w, Wancho)) - 1;
  const int y2 = static_cast<int>(std::min<long>(static_cast<long>(y) + h, Walto)) - 1;
  if (!sent_known)
    put_whole();
  else if (x1 <= x2 && y1 <= y2)
    send_changes(x1, y1, x2, y2);
  wait_for_server();
}

void present_area(int x, int y, int w, int h) {
  if (!sent) {
    put_whole();
    wait_for_server();
    return;
  }
  const int x1 = std::max(x, 0), y1 = std::max(y, 0);
  const int x2 = static_cast<int>(std::min<long>(static_cast<long>(x) + w, Wancho));
  const int y2 = static_cast<int>(std::min<long>(static_cast<long>(y) + h, Walto));
  if (x1 >= x2 || y1 >= y2) return;
  put(x1, y1, x2 - x1, y2 - y1);
  remember(x1, y1, x2 - x1, y2 - y1);
  wait_for_server();
}

void present_forget() {
  sent_known = false;
}

bool present_shared() {
  return shared;
}
