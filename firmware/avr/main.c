/* The reference receiver on an ATmega328P at 16 MHz: drivers up, then a
 * loop that feeds the line to the radio logic and sleeps (idle) until the
 * next interrupt. The watchdog resets a firmware that stops looping. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>

#include "../radio.h"
#include "clock.h"
#include "settings.h"
#include "twi.h"
#include "uart.h"

/* After a watchdog reset the watchdog stays on, with its shortest time:
 * turn it off before anything else can run long. */
void early_watchdog_off(void) __attribute__((naked, used, section(".init3")));
void early_watchdog_off(void) {
  MCUSR = 0;
  wdt_disable();
}

int main(void) {
  uart_init(); /* listening first: the panel may ask at any time */
  clock_init();
  twi_init();
  uint8_t channel = RADIO_DEFAULT_CHANNEL, volume = RADIO_DEFAULT_VOLUME;
  settings_load(&channel, &volume);
  radio_init(channel, volume);
  wdt_enable(WDTO_500MS);
  set_sleep_mode(SLEEP_MODE_IDLE);
  sei();
  for (;;) {
    wdt_reset();
    int byte;
    while ((byte = uart_getc()) >= 0)
      radio_byte((uint8_t)byte);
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
