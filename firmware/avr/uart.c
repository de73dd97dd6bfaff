/* USART0 at 9600 baud: double speed, UBRR 207 at 16 MHz (0.2 % off). */
#include "uart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/delay.h>

#include "../platform.h"

#define BAUD_DIVISOR (F_CPU / 8 / 9600 - 1)
#define RX_SIZE 64 /* powers of two, up to 256 */
#define TX_SIZE 64
/* Three byte times: a transmitter that frees no place by then is stuck. */
#define TX_STALL_US 3000

/* ---- State: the two rings. The receive interrupt writes rx_head, the
 * main loop rx_tail; the main loop writes tx_head, the transmit interrupt
 * tx_tail. Beside each received byte a flag tells it damaged: a framing
 * error, or bytes lost before it (an overrun of the UART, or a full ring,
 * which drops the byte that does not fit and marks the next one). */
static volatile uint8_t rx_buffer[RX_SIZE], tx_buffer[TX_SIZE];
static volatile bool rx_damaged[RX_SIZE];
static volatile uint8_t rx_head, rx_tail, tx_head, tx_tail;
static volatile bool rx_lost; /* a byte was dropped since the last one kept */

void uart_init(void) {
  UCSR0A = _BV(U2X0); /* before the divisor, which is taken in the mode set */
  UBRR0 = BAUD_DIVISOR;
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8 data bits, no parity, 1 stop bit */
  UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

ISR(USART_RX_vect) {
  uint8_t flags = UCSR0A; /* before UDR0: they tell of the byte it gives */
  uint8_t byte = UDR0;
  uint8_t next = (uint8_t)((rx_head + 1) % RX_SIZE);
  if (next == rx_tail) {
    rx_lost = true;
    return;
  }
  rx_buffer[rx_head] = byte;
  rx_damaged[rx_head] = rx_lost || (flags & (_BV(FE0) | _BV(DOR0)));
  rx_lost = false;
  rx_head = next;
}

ISR(USART_UDRE_vect) {
  if (tx_tail == tx_head) {
    UCSR0B &= (uint8_t)~_BV(UDRIE0);
    return;
  }
  UDR0 = tx_buffer[tx_tail];
  tx_tail = (uint8_t)((tx_tail + 1) % TX_SIZE);
}

int uart_getc(void) {
  if (rx_tail == rx_head) return -1;
  int byte = rx_damaged[rx_tail] ? UART_DAMAGED : rx_buffer[rx_tail];
  rx_tail = (uint8_t)((rx_tail + 1) % RX_SIZE);
  return byte;
}

bool uart_rx_pending(void) {
  return rx_tail != rx_head;
}

/* Waits while the ring is full: the transmit interrupt frees a place
 * every byte time (about 1 ms). A stuck transmitter loses the byte rather
 * than hold the loop. */
static void uart_putc(uint8_t byte) {
  uint8_t next = (uint8_t)((tx_head + 1) % TX_SIZE);
  for (uint16_t us = 0; next == tx_tail; us++) {
    if (us == TX_STALL_US) return;
    _delay_us(1);
  }
  tx_buffer[tx_head] = byte;
  tx_head = next;
  UCSR0B |= _BV(UDRIE0);
}

void link_send(const char *text) {
  while (*text)
    uart_putc((uint8_t)*text++);
}
