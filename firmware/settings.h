/* The channel and volume kept over a power cycle (settings_save in
 * platform.h), in the settings memory (storage.h). Portable. */
#ifndef QUELTA_SETTINGS_H
#define QUELTA_SETTINGS_H

#include <stdbool.h>
#include <stdint.h>

/* The settings last saved; false, leaving the values alone, when the
 * memory holds nothing of ours (new, or both copies spoiled). */
bool settings_load(uint8_t *channel, uint8_t *volume);

#endif
