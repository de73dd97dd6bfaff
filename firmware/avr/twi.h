/* The I2C bus (i2c.h) on the ATmega328P's TWI at 100 kHz, SDA on PC4 and
 * SCL on PC5, with the internal pull-ups off (the chip's side pulls up to
 * its own 3.3 V). */
#ifndef QUELTA_TWI_H
#define QUELTA_TWI_H

void twi_init(void);

#endif
