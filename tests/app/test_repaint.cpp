// A repaint that draws only the widgets that changed against one that
// paints the whole panel: over a long session of report lines, presses,
// exposures and device changes, at each depth, the framebuffer after every
// step is byte for byte the same, and so are the requests the X server is
// sent (read as Xlib hands them to the connection, the window's, the GC's
// and the shared segment's ids taken relative to the connection's own).
#include "app.h"
#include "objetos.h"
#include "window.h"
#include "xxgrafi.h"

#include <X11/Xlibint.h>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// What went to the server while a step ran, and the framebuffer after it.
struct After {
  std::string requests;
  std::string framebuffer;
};

std::string *wire = nullptr; // where the bytes handed to the connection go

void record(Display *, XExtCodes *, const char *data, long length) {
  if (wire) wire->append(data, static_cast<size_t>(length));
}

// The requests with the ids this connection chose made relative to its
// own id base: the window, the GC and the shared segment are made afresh
// for each run. Image data is left as it is.
std::string relative_ids(std::string bytes, int shm_major) {
  const XID base = Midisplay->resource_base, mask = Midisplay->resource_mask;
  const XID gc = XGContextFromGC(Migc);
  auto word = [&](size_t at) {
    uint32_t w;
    memcpy(&w, &bytes[at], 4);
    return w;
  };
  auto relative = [&](size_t at) {
    uint32_t w = word(at);
    if ((w & ~mask) == base) w &= mask;
    memcpy(&bytes[at], &w, 4);
  };
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const unsigned char opcode = static_cast<unsigned char>(bytes[at]);
    size_t words = static_cast<unsigned char>(bytes[at + 2]) |
                   static_cast<unsigned char>(bytes[at + 3]) << 8;
    size_t header = 1;
    if (words == 0 && at + 8 <= bytes.size()) words = word(at + 4), header = 2; // big request
    if (words == 0 || at + 4 * words > bytes.size()) break;
    const size_t body = at + 4 * header;
    if (opcode == X_PutImage) {
      relative(body);
      relative(body + 4);
    } else if (opcode == shm_major && words >= 10) {
      relative(at + 4);
      relative(at + 8);
      relative(at + 32);
    } else {
      for (size_t w = body; w < at + 4 * words; w += 4)
        if (word(w) == Miventana || word(w) == gc) relative(w);
    }
    at += 4 * words;
  }
  return bytes;
}

struct Step {
  const char *what;
  std::function<void()> act;
};

// A report line as the link reader takes it: stored, the fields refreshed,
// the panel repainted.
std::function<void()> report(const char *line) {
  return [line] {
    snprintf(VARI, sizeof VARI, "%s", line);
    analizarIN();
    refresh_fields();
    Repaint();
  };
}

// A press as the click step shows it: the pressed look, copied.
std::function<void()> press(Boton *const &button) {
  return [&button] {
    button->Dibujar(true);
    redraw();
  };
}

std::function<void()> expose(int x, int y, int w, int h) {
  return [=] { redrawarea(x, y, w, h); };
}

template <class F> std::function<void()> then_repaint(F change) {
  return [change] {
    change();
    Repaint();
  };
}

const std::vector<Step> &session() {
  static const std::vector<Step> steps = {
      {"first repaint", [] { Repaint(); }},
      {"the device found", then_repaint([] { show_device("/dev/ttyUSB0"); })},
      {"frequency", report("Frecuencia=1035")},
      {"channel", report("Canal=12")},
      {"the same frequency again", report("Frecuencia=1035")},
      {"an empty line", report("")},
      {"a line that is no report", report("OK")},
      {"another frequency", report("Frecuencia=875")},
      {"press vol>", press(Bvolmas)},
      {"exposure of vol>", expose(284, 72, 90, 25)},
      {"frequency over the pressed look", report("Frecuencia=1079")},
      {"press < and >>", [] {
         press(Bsintoniamenos)();
         press(Bbuscarmas)();
       }},
      {"exposure of the whole window", expose(0, 0, 430, 146)},
      {"channel over two pressed looks", report("Canal=0")},
      {"press EXIT's neighbours", [] {
         press(Bvolmenos)();
         press(Bexit)();
       }},
      {"an unchanged line over the pressed looks", report("Canal=0")},
      {"a channel of four digits", report("Canal=-999")},
      {"the widest frequency", report("Frecuencia=-999")},
      {"a long text in the frequency field reaches the label",
       then_repaint([] { Efrecuencia->Value("0123456789abcdefghi"); })},
      {"and leaves it", report("Frecuencia=1035")},
      {"an exposure beyond the window's corner", expose(400, 120, 100, 100)},
      {"the field colours changed", then_repaint([] { C_EDITPAPER = 3; })},
      {"and back", then_repaint([] { C_EDITPAPER = 5; })},
      {"the scale left at another value", then_repaint([] { FONTX = FONTY = 1; })},
      {"a label's text shortened", then_repaint([] { strcpy(Snombre->label, "Q"); })},
      {"a label's text past the framebuffer's edge",
       then_repaint([] { strcpy(Snombre->label, "Quelta_Console_0123"); })},
      {"a label's text back", then_repaint([] { strcpy(Snombre->label, "Quelta_Console"); })},
      {"the radio lost", then_repaint([] { show_no_device(); })},
      {"frequency without a device", report("Frecuencia=1001")},
      {"something else drew into the framebuffer", then_repaint([] {
         INK = 3;
         bar(0, 0, 50, 50);
         forget_painting();
       })},
      {"a report after it", report("Canal=7")},
  };
  return steps;
}

class Repainting : public DepthWindow {
protected:
  // The session from a window opened afresh, with every repaint whole or not.
  std::vector<After> run(bool whole) {
    reopen(430, 146);
    memcpy(tabla, dataFont, sizeof tabla);
    INK = 5;
    C_EDITPAPER = 5;
    build_panel();
    canal = 0;
    frecuencia = 0;
    int shm_major = -1, event, error;
    if (!XQueryExtension(Midisplay, "MIT-SHM", &shm_major, &event, &error)) shm_major = -1;
    XExtCodes *codes = XAddExtension(Midisplay);
    XESetBeforeFlush(Midisplay, codes->extension, record);
    XSync(Midisplay, False);
    std::vector<After> after;
    for (const Step &s : session()) {
      std::string bytes;
      wire = &bytes;
      if (whole) forget_painting();
      s.act();
      XFlush(Midisplay);
      wire = nullptr;
      after.push_back({relative_ids(bytes, shm_major),
                       std::string(reinterpret_cast<const char *>(pvx), tamaBuffer)});
    }
    // The panel is built once a process; a test builds it again for each run.
    for (Boton *b : {Bexit, Bvolmas, Bvolmenos, Bsintoniamas, Bsintoniamenos, Bbuscarmenos, Bbuscarmas})
      delete b;
    for (TextoE *e : {Efrecuencia, Ecanal, Edevice}) delete e;
    for (TextoS *l : {Shercios, Scanal, Snombre}) delete l;
    return after;
  }
};

TEST_P(Repainting, ChangesAloneGiveTheWholeRepaintsPixelsAndRequests) {
  const std::vector<After> whole = run(true);
  const std::vector<After> changes = run(false);
  ASSERT_EQ(whole.size(), changes.size());
  for (size_t i = 0; i < whole.size(); i++) {
    SCOPED_TRACE(session()[i].what);
    EXPECT_TRUE(whole[i].framebuffer == changes[i].framebuffer) << "the framebuffer differs";
    EXPECT_EQ(whole[i].requests.size(), changes[i].requests.size());
    EXPECT_TRUE(whole[i].requests == changes[i].requests) << "the requests differ";
  }
  // A line that changes the frequency sends something at all: the test
  // would pass on a panel that sends nothing.
  EXPECT_FALSE(changes[2].requests.empty());
}

INSTANTIATE_TEST_SUITE_P(Depths, Repainting, ::testing::Values(8, 16, 24),
                         [](const auto &info) { return "depth" + std::to_string(info.param); });

} // namespace
