/* The settings memory, byte by byte: the AVR's EEPROM on the receiver, an
 * array that can lose power mid-write in the host tests. */
#ifndef QUELTA_STORAGE_H
#define QUELTA_STORAGE_H

#include <stdint.h>

#define STORAGE_SIZE 1024 /* the ATmega328P's EEPROM */

uint8_t storage_read(uint16_t address);
/* Writes a byte; one that already holds the value is left alone. Each
 * byte is written whole or, when the power fails during it, not at all or
 * in part: what the settings record is built to survive. */
void storage_write(uint16_t address, uint8_t byte);

#endif
