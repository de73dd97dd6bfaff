/* The I2C bus as the tuner driver uses it: a master's byte-level steps,
 * each of which can fail. The AVR's TWI implements it on the board; the
 * host tests put the chip model behind it. Every step returns within a
 * bounded time, whatever the bus does. */
#ifndef QUELTA_I2C_H
#define QUELTA_I2C_H

#include <stdbool.h>
#include <stdint.h>

enum i2c_result {
  I2C_OK,    /* done; for an address or a written byte: acknowledged */
  I2C_NACK,  /* no acknowledge: nobody at the address, or the byte refused */
  I2C_FAULT, /* the bus did not respond in time or was lost: held, or noisy */
};

/* START (or repeated START) and the 7-bit address with the direction. */
enum i2c_result i2c_start(uint8_t addr7, bool read);
enum i2c_result i2c_write(uint8_t byte);
/* Reads a byte, then acknowledges it (ack: more to come) or not (the last). */
enum i2c_result i2c_read(uint8_t *byte, bool ack);
void i2c_stop(void);
/* Frees a bus that a slave holds: clock pulses on SCL, then a STOP. */
void i2c_recover(void);

#endif
