// A full repaint of the panel, next to a floor: the same pixels stored by
// straight loops with no bounds tests, no colour lookups per call and no
// widget code. And the repaint with its copy to a real X window.
#include "app.h"
#include "framebuffer.h"
#include "objetos.h"
#include "pixels.h"
#include "xvfb.h"
#include "xxgrafi.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

template <class T> struct Floor {
  T *fb = reinterpret_cast<T *>(pvx);
  T colour[16];

  Floor() {
    for (int c = 0; c < 16; c++) colour[c] = px::value<T>(c);
  }
  void fill(int x1, int y1, int x2, int y2, int c) {
    for (int y = y1; y <= y2; y++)
      for (T *p = fb + y * Wancho + x1, *e = fb + y * Wancho + x2; p <= e; p++) *p = colour[c];
  }
  void frame(int x1, int y1, int x2, int y2, int c) {
    fill(x1, y1, x2, y1, c);
    fill(x1, y2, x2, y2, c);
    fill(x1, y1, x1, y2, c);
    fill(x2, y1, x2, y2, c);
  }
  void text(int x, int y, const char *s, int sx, int sy, int ink, int paper) {
    for (; *s; s++, x += 8 * sx) {
      const unsigned char *rows = tabla + 8 * static_cast<unsigned char>(*s);
      for (int j = 0; j < 8 * sy; j++) {
        T *p = fb + (y + j) * Wancho + x;
        for (int b = 0; b < 8; b++)
          for (int k = 0; k < sx; k++) *p++ = (rows[j / sy] << b) & 0x80 ? colour[ink] : colour[paper];
      }
    }
  }
  void button(const Boton *b) {
    fill(b->x1, b->y1, b->x2, b->y2, 1);
    frame(b->x1 + 2, b->y1 + 2, b->x2 - 2, b->y2 - 2, 8);
    frame(b->x1 + 1, b->y1 + 1, b->x2 - 1, b->y2 - 1, 8);
    frame(b->x1, b->y1, b->x2, b->y2, 0);
    const int n = static_cast<int>(strlen(b->label));
    text(b->x1 + (b->x2 - b->x1) / 2 - 8 * n, b->y1 + 5, b->label, 2, 2, 0, 1);
  }
  void field(const TextoE *e) {
    fill(e->x1, e->y1, e->x2, e->y2, 5);
    frame(e->x1, e->y1, e->x2, e->y2, 0);
    text(e->x1 + 4, e->y1 + 4, e->texto, 1, 2, 0, 5);
  }
  void paint() {
    fill(0, 0, Wancho - 1, Walto - 1, 6);
    for (const Boton *b : {Bexit, Bvolmas, Bvolmenos, Bsintoniamas, Bsintoniamenos, Bbuscarmas,
                           Bbuscarmenos})
      button(b);
    for (const TextoE *e : {Efrecuencia, Ecanal, Edevice}) field(e);
    for (const TextoS *s : {Shercios, Scanal, Snombre}) text(s->x, s->y + 3, s->label, 2, 2, 0, 6);
  }
};

void set_up_panel(int bytes) {
  bench_framebuffer(bytes);
  static bool built = false;
  if (!built) {
    memcpy(tabla, dataFont, sizeof tabla);
    build_panel();
    Edevice->Value("/dev/ttyUSB0");
    refresh_fields();
    built = true;
  }
}

void BM_Repaint(benchmark::State &state) {
  set_up_panel(kBenchBytes[state.range(0)]);
  for (auto _ : state) {
    Repaint();
    benchmark::DoNotOptimize(pvx[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Repaint)->DenseRange(0, 2)->ArgName("format");

void BM_RepaintFloor(benchmark::State &state) {
  set_up_panel(kBenchBytes[state.range(0)]);
  for (auto _ : state) {
    px::by_format([]<class T>() { Floor<T>().paint(); });
    benchmark::DoNotOptimize(pvx[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepaintFloor)->DenseRange(0, 2)->ArgName("format");

// The floor paints exactly what Repaint paints; a benchmark that compared
// different pictures would mean nothing.
bool floor_matches() {
  for (int bytes : kBenchBytes) {
    set_up_panel(bytes);
    Repaint();
    std::string repaint(reinterpret_cast<char *>(pvx), tamaBuffer);
    memset(pvx, 0xAB, tamaBuffer);
    px::by_format([]<class T>() { Floor<T>().paint(); });
    if (repaint != std::string(reinterpret_cast<char *>(pvx), tamaBuffer)) return false;
  }
  return true;
}

void BM_RepaintToWindow(benchmark::State &state) {
  static Xvfb server(24);
  if (!server.ok()) {
    state.SkipWithError("Xvfb could not be started");
    return;
  }
  server.use();
  static bool open = false;
  if (!open) {
    free(pixmapBuffer);
    pixmapBuffer = nullptr;
    init(430, 146);
    SETBUFFER = 1;
    paleta();
    open = true;
  }
  for (auto _ : state) {
    Repaint();
    XSync(Midisplay, False);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RepaintToWindow)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  if (!floor_matches()) {
    fprintf(stderr, "the floor does not paint the panel's pixels\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
