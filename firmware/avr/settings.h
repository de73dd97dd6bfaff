/* The channel and volume in EEPROM (settings_save in platform.h). */
#ifndef QUELTA_SETTINGS_H
#define QUELTA_SETTINGS_H

#include <stdbool.h>
#include <stdint.h>

/* False when the EEPROM holds nothing of ours (new, or half written). */
bool settings_load(uint8_t *channel, uint8_t *volume);

#endif
