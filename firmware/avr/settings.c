/* Three bytes at the start of the EEPROM: channel, volume, and a check
 * byte that tells ours from an erased or torn record. Bytes that already
 * hold their value are not written again. */
#include "settings.h"

#include <avr/eeprom.h>

#include "../platform.h"

#define CHECK_SEED 0xA5
enum { AT_CHANNEL, AT_VOLUME, AT_CHECK };

static uint8_t check(uint8_t channel, uint8_t volume) {
  return (uint8_t)(channel ^ volume ^ CHECK_SEED);
}

bool settings_load(uint8_t *channel, uint8_t *volume) {
  uint8_t c = eeprom_read_byte((const uint8_t *)AT_CHANNEL);
  uint8_t v = eeprom_read_byte((const uint8_t *)AT_VOLUME);
  if (eeprom_read_byte((const uint8_t *)AT_CHECK) != check(c, v)) return false;
  *channel = c;
  *volume = v;
  return true;
}

void settings_save(uint8_t channel, uint8_t volume) {
  eeprom_update_byte((uint8_t *)AT_CHANNEL, channel);
  eeprom_update_byte((uint8_t *)AT_VOLUME, volume);
  eeprom_update_byte((uint8_t *)AT_CHECK, check(channel, volume));
}
