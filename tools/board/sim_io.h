// The glue between the board's parts and simavr: a module of the library
// found by its kind, a register's hook taken over with the library's own
// kept to call, a register's writes heard, and the next timer planned.
#pragma once

#include <cstdint>

struct avr_t;
struct avr_io_t;
struct avr_irq_t;

namespace board {

constexpr uint32_t kCpuHz = 16000000; // the Uno's crystal
constexpr uint64_t kNothingPlanned = UINT64_MAX;

// The library's register hooks and write notices, as its headers type them.
using IoRead = uint8_t (*)(avr_t *, uint16_t, void *);
using IoWrite = void (*)(avr_t *, uint16_t, uint8_t, void *);
using Notify = void (*)(avr_irq_t *, uint32_t, void *);

avr_io_t *find_io(avr_t *avr, const char *kind);

// The hook a register had before ours took its slot. Calling it does what
// the library would have done alone (a register without one holds its value).
template <class Hook> struct Chained {
  Hook c = nullptr;
  void *param = nullptr;
  explicit operator bool() const { return c != nullptr; }
};
uint8_t call(const Chained<IoRead> &library, avr_t *avr, uint16_t addr);
void call(const Chained<IoWrite> &library, avr_t *avr, uint16_t addr, uint8_t v);

// Puts `ours` (called with `param`) in the register's read or write slot;
// what was there, for ours to call.
Chained<IoRead> chain(avr_t *avr, uint16_t addr, IoRead ours, void *param);
Chained<IoWrite> chain(avr_t *avr, uint16_t addr, IoWrite ours, void *param);

// Calls `notify` (with `param`) after each write of the register.
void on_write(avr_t *avr, uint16_t addr, Notify notify, void *param);

// The cycle of the next timer planned; kNothingPlanned when none is.
uint64_t next_timer(const avr_t *avr);

} // namespace board
