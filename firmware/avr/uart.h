/* The serial line at 9600 baud 8N1, interrupt-driven both ways through
 * ring buffers. link_send (platform.h) writes through it. */
#ifndef QUELTA_UART_H
#define QUELTA_UART_H

#include <stdbool.h>

void uart_init(void);
#define UART_DAMAGED 0x100 /* in place of a byte with a framing error, or after a loss */

/* The next byte received, UART_DAMAGED, or -1 when none is waiting. */
int uart_getc(void);
/* Whether a received byte waits; call with interrupts off before sleeping. */
bool uart_rx_pending(void);

#endif
