#include "sim_io.h"

#include <simavr/sim_avr.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <cstring>

// The simulator does not free all its parts allocate (IRQ names, module
// tables): not ours to fix, so the leak checker of sanitized builds is told
// (here, linked into every program that uses a part).
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsimavr.so\n";
}
extern "C" const char *__lsan_default_options() {
  return "print_suppressions=0";
}

namespace board {

avr_io_t *find_io(avr_t *avr, const char *kind) {
  for (avr_io_t *io = avr->io_port; io; io = io->next)
    if (strcmp(io->kind, kind) == 0) return io;
  return nullptr;
}

uint8_t call(const Chained<IoRead> &library, avr_t *avr, uint16_t addr) {
  return library ? library.c(avr, addr, library.param) : avr->data[addr];
}

void call(const Chained<IoWrite> &library, avr_t *avr, uint16_t addr, uint8_t v) {
  if (library)
    library.c(avr, addr, v, library.param);
  else
    avr->data[addr] = v;
}

// A register's read or write slot: ours in, the library's out.
template <class Hook, class Slot> Chained<Hook> take_over(Slot &slot, Hook ours, void *param) {
  Chained<Hook> library{slot.c, slot.param};
  slot.c = ours;
  slot.param = param;
  return library;
}

Chained<IoRead> chain(avr_t *avr, uint16_t addr, IoRead ours, void *param) {
  return take_over(avr->io[AVR_DATA_TO_IO(addr)].r, ours, param);
}

Chained<IoWrite> chain(avr_t *avr, uint16_t addr, IoWrite ours, void *param) {
  return take_over(avr->io[AVR_DATA_TO_IO(addr)].w, ours, param);
}

void on_write(avr_t *avr, uint16_t addr, Notify notify, void *param) {
  avr_irq_register_notify(avr_iomem_getirq(avr, addr, nullptr, AVR_IOMEM_IRQ_ALL), notify, param);
}

uint64_t next_timer(const avr_t *avr) {
  uint64_t next = kNothingPlanned;
  for (auto *t = avr->cycle_timers.timer; t; t = t->next)
    next = std::min<uint64_t>(next, t->when);
  return next;
}

} // namespace board
