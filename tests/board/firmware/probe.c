// A small firmware for the board's own tests: it drives the TWI unit one
// step per command line and prints the status code it reads back, so a
// test sees the bus as a program for the real part sees it.
//
// Commands (one per line, answers end in CR LF):
//   s      START               -> status
//   wXX    TWDR = XX, send     -> status
//   a / n  receive, ACK / NACK -> status and byte "50 5a"
//   p      STOP                -> "p" once TWSTO has cleared
//   i      the same START, but the answer comes from the TWI interrupt
//   e      echo: "e" and the UART's speed at work
//   z      sleep (idle) until the next byte
//   x      jump to an address with no code (crash)
//   u      run an undefined instruction
//   g      enable the watchdog and hang
//   k      the same, and after the watchdog's reset leave WDRF and the
//          watchdog as they are (as a program that never clears them)
//   l      enable the watchdog at 1 s, shorten it to 15 ms, and hang
//   m      MCUSR as the program found it at its start -> "02"
//   c      how many bytes came with a framing error (FE) so far -> "02"
//   r      the bus lines as the pins read them (PINC & 0x30) -> "30"
//   h      drive SDA high as an output (a mistake: a short if it is held)
// A wait that runs out answers "t".
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

#define BAUD_UBRR 103 // 9600 baud at 16 MHz
#define LINE_MAX 16
#define WAIT_LOOPS 60000u

static volatile uint8_t isr_status; // TWSR as the TWI interrupt saw it; 0 before
static char line[LINE_MAX];
static uint8_t start_mcusr;
static uint8_t framing_errors;
// Kept across resets (the part keeps its RAM): set by 'k'.
#define KEEP_WATCHDOG 0xA5
static volatile uint8_t keep_watchdog __attribute__((section(".noinit")));

static void put(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = c;
}

static void put_hex(uint8_t v) {
  static const char digits[] = "0123456789abcdef";
  put(digits[v >> 4]);
  put(digits[v & 15]);
}

static void end_line(void) {
  put('\r');
  put('\n');
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Waits for TWINT, boundedly; the status, or -1.
static int twi_wait(void) {
  for (uint16_t i = 0; i < WAIT_LOOPS; i++)
    if (TWCR & _BV(TWINT)) return TWSR & 0xF8;
  return -1;
}

static void answer_status(int status) {
  if (status < 0)
    put('t');
  else
    put_hex((uint8_t)status);
}

ISR(TWI_vect) {
  isr_status = TWSR & 0xF8;
  TWCR &= ~_BV(TWIE); // TWINT stays set until the program goes on
}

static void command(void) {
  switch (line[0]) {
  case 's':
    TWCR = _BV(TWINT) | _BV(TWSTA) | _BV(TWEN);
    answer_status(twi_wait());
    break;
  case 'w':
    TWDR = (uint8_t)(hex_value(line[1]) << 4 | hex_value(line[2]));
    TWCR = _BV(TWINT) | _BV(TWEN);
    answer_status(twi_wait());
    break;
  case 'a':
  case 'n':
    TWCR = _BV(TWINT) | _BV(TWEN) | (line[0] == 'a' ? _BV(TWEA) : 0);
    answer_status(twi_wait());
    put(' ');
    put_hex(TWDR);
    break;
  case 'p':
    TWCR = _BV(TWINT) | _BV(TWSTO) | _BV(TWEN);
    for (uint16_t i = 0; i < WAIT_LOOPS && (TWCR & _BV(TWSTO)); i++) {
    }
    put(TWCR & _BV(TWSTO) ? 't' : 'p');
    break;
  case 'i':
    isr_status = 0;
    TWCR = _BV(TWINT) | _BV(TWSTA) | _BV(TWEN) | _BV(TWIE);
    for (uint16_t i = 0; i < WAIT_LOOPS && !isr_status; i++) {
    }
    answer_status(isr_status ? isr_status : -1);
    break;
  case 'e': put('e'); break;
  case 'z':
    UCSR0B |= _BV(RXCIE0);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sleep_mode();
    UCSR0B &= ~_BV(RXCIE0);
    put('z');
    break;
  case 'x': ((void (*)(void))0x3000)(); break;
  case 'u': __asm__ volatile(".word 0x0001"); break;
  case 'm': put_hex(start_mcusr); break;
  case 'c': put_hex(framing_errors); break;
  case 'r': put_hex(PINC & 0x30); break;
  case 'h':
    PORTC |= _BV(PC4);
    DDRC |= _BV(PC4);
    put('h');
    break;
  case 'l':
    wdt_enable(WDTO_1S);
    wdt_enable(WDTO_15MS);
    for (;;) {
    }
  case 'k': keep_watchdog = KEEP_WATCHDOG; /* fall through */
  case 'g':
    wdt_enable(WDTO_15MS);
    for (;;) {
    }
  default: put('?'); break;
  }
  end_line();
}

EMPTY_INTERRUPT(USART_RX_vect);

int main(void) {
  start_mcusr = MCUSR;
  if (!(keep_watchdog == KEEP_WATCHDOG && (start_mcusr & _BV(WDRF)))) {
    keep_watchdog = 0;
    MCUSR = 0;
    wdt_disable();
  }
  UBRR0 = BAUD_UBRR;
  UCSR0B = _BV(RXEN0) | _BV(TXEN0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  TWBR = 72; // 100 kHz
  sei();
  put('r');
  end_line();
  uint8_t n = 0;
  for (;;) {
    while (!(UCSR0A & _BV(RXC0))) {
    }
    if (UCSR0A & _BV(FE0)) framing_errors++; // FE speaks of the byte UDR0 gives next
    char c = UDR0;
    if (c == '\n') {
      line[n] = 0;
      if (n) command();
      n = 0;
    } else if (c != '\r' && n < LINE_MAX - 1) {
      line[n++] = c;
    }
  }
}
