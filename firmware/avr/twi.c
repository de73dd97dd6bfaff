/* TWI master. Every wait for TWINT (and for a STOP to go out) gives up
 * after TWI_TIMEOUT_US; a bus that fails that way, or is lost, is reported
 * as I2C_FAULT and the unit is reset. Recovery drives SCL by hand. */
#include "twi.h"

#include <avr/io.h>
#include <util/delay.h>
#include <util/twi.h>

#include "../i2c.h"

#define BUS_HZ 100000UL
#define TWI_TIMEOUT_US 1000 /* a byte takes 90 us at 100 kHz */
#define HALF_BIT_US 5
#define RECOVERY_PULSES 9 /* enough for a slave in the middle of any byte */
#define SDA_BIT PC4
#define SCL_BIT PC5

void twi_init(void) {
  PORTC &= (uint8_t) ~(_BV(SDA_BIT) | _BV(SCL_BIT)); /* no internal pull-ups */
  DDRC &= (uint8_t) ~(_BV(SDA_BIT) | _BV(SCL_BIT));  /* released, after a restart mid-recovery */
  TWSR = 0;                                          /* prescaler 1 */
  TWBR = (uint8_t)((F_CPU / BUS_HZ - 16) / 2);
  TWCR = _BV(TWEN);
}

static bool wait_twint(void) {
  for (uint16_t us = 0; us < TWI_TIMEOUT_US; us++) {
    if (TWCR & _BV(TWINT)) return true;
    _delay_us(1);
  }
  return false;
}

/* A bus that timed out or was lost: start the unit afresh. */
static enum i2c_result fault(void) {
  TWCR = 0;
  TWCR = _BV(TWEN);
  return I2C_FAULT;
}

/* One step of the unit: TWCR's command, the wait, the status. */
static bool step(uint8_t command, uint8_t *status) {
  TWCR = (uint8_t)(command | _BV(TWINT) | _BV(TWEN));
  if (!wait_twint()) return false;
  *status = TW_STATUS;
  return true;
}

enum i2c_result i2c_start(uint8_t addr7, bool read) {
  uint8_t status;
  if (!step(_BV(TWSTA), &status)) return fault();
  if (status != TW_START && status != TW_REP_START) return fault();
  TWDR = (uint8_t)(addr7 << 1 | (read ? TW_READ : TW_WRITE));
  if (!step(0, &status)) return fault();
  switch (status) {
  case TW_MT_SLA_ACK:
  case TW_MR_SLA_ACK: return I2C_OK;
  case TW_MT_SLA_NACK:
  case TW_MR_SLA_NACK: return I2C_NACK;
  default: return fault(); /* TW_MT_ARB_LOST (also TW_MR_ARB_LOST), or a bus error */
  }
}

enum i2c_result i2c_write(uint8_t byte) {
  uint8_t status;
  TWDR = byte;
  if (!step(0, &status)) return fault();
  if (status == TW_MT_DATA_ACK) return I2C_OK;
  if (status == TW_MT_DATA_NACK) return I2C_NACK;
  return fault();
}

enum i2c_result i2c_read(uint8_t *byte, bool ack) {
  uint8_t status;
  if (!step(ack ? _BV(TWEA) : 0, &status)) return fault();
  if (status != (ack ? TW_MR_DATA_ACK : TW_MR_DATA_NACK)) return fault();
  *byte = TWDR;
  return I2C_OK;
}

void i2c_stop(void) {
  TWCR = _BV(TWINT) | _BV(TWEN) | _BV(TWSTO);
  for (uint16_t us = 0; us < TWI_TIMEOUT_US && (TWCR & _BV(TWSTO)); us++)
    _delay_us(1);
}

/* Open-drain by hand: drive a line low, or let it float up. */
static void line_low(uint8_t bit) {
  DDRC |= _BV(bit);
}
static void line_release(uint8_t bit) {
  DDRC &= (uint8_t)~_BV(bit);
}

void i2c_recover(void) {
  TWCR = 0; /* the pins go back to the port */
  line_release(SDA_BIT);
  for (uint8_t i = 0; i < RECOVERY_PULSES; i++) {
    line_low(SCL_BIT);
    _delay_us(HALF_BIT_US);
    line_release(SCL_BIT);
    _delay_us(HALF_BIT_US);
  }
  /* STOP: SDA rises while SCL is high. */
  line_low(SCL_BIT);
  line_low(SDA_BIT);
  _delay_us(HALF_BIT_US);
  line_release(SCL_BIT);
  _delay_us(HALF_BIT_US);
  line_release(SDA_BIT);
  _delay_us(HALF_BIT_US);
  TWCR = _BV(TWEN);
}
