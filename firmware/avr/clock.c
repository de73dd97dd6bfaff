/* Timer 0 in CTC mode: 16 MHz / 64 / 250 = 1 kHz. */
#include "clock.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "../platform.h"

#define TICKS_PER_MS (F_CPU / 64 / 1000)

static volatile uint16_t milliseconds; /* written by the interrupt only */

void clock_init(void) {
  /* The mode and the clock first, then the top: emulators take the top in
   * the mode already set; the counter has not reached it yet either way. */
  TCCR0A = _BV(WGM01);
  TCCR0B = _BV(CS01) | _BV(CS00);
  OCR0A = TICKS_PER_MS - 1;
  TIMSK0 = _BV(OCIE0A);
}

ISR(TIMER0_COMPA_vect) {
  milliseconds++;
}

uint16_t clock_ms(void) {
  uint16_t now;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    now = milliseconds;
  }
  return now;
}
