/* The receiver's firmware with a way to make its loop hang, for the
 * watchdog's test: linked with --wrap=radio_byte in front of the real
 * firmware. A BEL byte stops the loop with interrupts on (as a loop stuck
 * on a flag would); a DEL stops it with interrupts off, which leaves only
 * the watchdog's reset. Every other byte goes on to the firmware. */
#include <avr/interrupt.h>
#include <stdint.h>

#define HANG 0x07
#define HANG_INTERRUPTS_OFF 0x7F

void __real_radio_byte(uint8_t byte);
void __wrap_radio_byte(uint8_t byte);

void __wrap_radio_byte(uint8_t byte) {
  if (byte == HANG_INTERRUPTS_OFF) cli();
  if (byte == HANG || byte == HANG_INTERRUPTS_OFF)
    for (;;) {
    }
  __real_radio_byte(byte);
}
