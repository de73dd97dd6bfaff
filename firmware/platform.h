/* What the radio's portable logic needs from the board it runs on, besides
 * the I2C bus (i2c.h): a millisecond clock, the serial line's output and
 * the settings memory. The AVR drivers implement these on the receiver,
 * the host tests against a model of time. */
#ifndef QUELTA_PLATFORM_H
#define QUELTA_PLATFORM_H

#include <stdint.h>

/* Milliseconds since start, wrapping at 65536: compare by difference. */
uint16_t clock_ms(void);

/* Queues text for the serial line. Returns once it is queued; the line
 * drains by itself, so the wait is bounded. */
void link_send(const char *text);

/* Keeps the channel and volume over a power cycle. */
void settings_save(uint8_t channel, uint8_t volume);

#endif
