/* The reference receiver on an ATmega328P at 16 MHz: drivers up, then a
 * loop that feeds the line to the radio logic and sleeps (idle) until the
 * next interrupt. The watchdog restarts a firmware that stops looping. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#include "../radio.h"
#include "../settings.h"
#include "clock.h"
#include "twi.h"
#include "uart.h"

/* After a watchdog reset the watchdog stays on, with its shortest time:
 * turn it off before anything else can run long. (The bootloader ran
 * before this; an old one leaves it on and is reset again and again.) */
void early_watchdog_off(void) __attribute__((naked, used, section(".init3")));
void early_watchdog_off(void) {
  MCUSR = 0;
  wdt_disable();
}

/* The watchdog in interrupt-then-reset mode, 0.5 s: a loop that stops
 * feeding it gets the interrupt first, which restarts the firmware from
 * its start without a reset, so no bootloader runs (the old one would
 * never let the firmware run again after a watchdog reset). The hardware
 * clears WDIE as the interrupt runs: if even the interrupt cannot run, the
 * next timeout resets the part. Interrupts are off here. */
#define WATCHDOG_HALF_SECOND (_BV(WDP2) | _BV(WDP0))
static void watchdog_start(void) {
  wdt_reset();
  WDTCSR = _BV(WDCE) | _BV(WDE); /* the timed sequence: the next write within 4 cycles */
  WDTCSR = _BV(WDIE) | _BV(WDE) | WATCHDOG_HALF_SECOND;
}

/* Back to the reset vector: the C start-up and main run again, from the
 * settings memory, as after a reset. */
ISR(WDT_vect, ISR_NAKED) {
  __asm__ __volatile__("jmp 0");
}

int main(void) {
  uart_init(); /* listening first: the panel may ask at any time */
  clock_init();
  twi_init();
  uint8_t channel = RADIO_DEFAULT_CHANNEL, volume = RADIO_DEFAULT_VOLUME;
  settings_load(&channel, &volume);
  radio_init(channel, volume);
  watchdog_start();
  set_sleep_mode(SLEEP_MODE_IDLE);
  sei();
  for (;;) {
    wdt_reset();
    int byte;
    while ((byte = uart_getc()) >= 0) {
      if (byte == UART_DAMAGED)
        radio_line_error();
      else
        radio_byte((uint8_t)byte);
    }
    radio_poll();
    /* Sleep unless a byte came in since the check; the timer's interrupt
     * wakes the loop within a millisecond anyway. */
    cli();
    if (!uart_rx_pending()) {
      sleep_enable();
      sei();
      sleep_cpu();
      sleep_disable();
    }
    sei();
  }
}
