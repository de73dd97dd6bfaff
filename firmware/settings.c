/* Two copies of a four-byte record: a sequence number, the channel, the
 * volume and a check byte (a CRC-8 of the other three). A save writes the
 * older copy, its sequence number last and one up on the newer's, so that
 * a write torn anywhere leaves the other copy newest and whole; a load
 * takes the newest copy whose check holds and whose values are in range.
 * Both sit away from address 0, the one a reset during a write most
 * often spoils (the address register resets to 0).
 *
 * The receiver's first layout, three bytes at address 0 (channel, volume,
 * and their XOR with 0xA5), is read when neither copy holds, and carried
 * over once into a copy. */
#include "settings.h"

#include "platform.h"
#include "storage.h"
#include "tuner.h"

/* Where each byte sits in a record. Literals rather than an enum: C's
 * enumerators are plain ints to a checker, which then takes a uint8_t
 * index counting up to one for a loop that may never end. */
#define AT_SEQUENCE 0
#define AT_CHANNEL 1
#define AT_VOLUME 2
#define AT_CHECK 3
#define RECORD_SIZE 4
static const uint16_t copies[2] = {0x40, 0x80};

#define CRC_POLYNOMIAL 0x07 /* x^8 + x^2 + x + 1: any one byte changed is caught */
#define CRC_SEED 0x5A

#define FIRST_LAYOUT_SEED 0xA5
enum { FIRST_AT_CHANNEL, FIRST_AT_VOLUME, FIRST_AT_CHECK };

typedef uint8_t record[RECORD_SIZE];

/* Of the bytes before the check. */
static uint8_t check(const record r) {
  uint8_t crc = CRC_SEED;
  for (uint8_t i = 0; i < AT_CHECK; i++) {
    crc ^= r[i];
    for (uint8_t bit = 0; bit < 8; bit++)
      crc = (uint8_t)(crc & 0x80 ? crc << 1 ^ CRC_POLYNOMIAL : crc << 1);
  }
  return crc;
}

static bool in_range(uint8_t channel, uint8_t volume) {
  return channel <= TUNER_MAX_CHANNEL && volume <= TUNER_MAX_VOLUME;
}

static bool read_copy(uint8_t copy, record r) {
  for (uint8_t i = 0; i < RECORD_SIZE; i++)
    r[i] = storage_read(copies[copy] + i);
  return r[AT_CHECK] == check(r) && in_range(r[AT_CHANNEL], r[AT_VOLUME]);
}

/* Serial-number order: after a wrap 0 is newer than 255. */
static bool newer(uint8_t a, uint8_t b) {
  return (int8_t)(uint8_t)(a - b) > 0;
}

/* The copy holding the newest record (-1: none holds), and that record. */
static int8_t newest(record r) {
  record other;
  bool first = read_copy(0, r), second = read_copy(1, other);
  if (second && (!first || newer(other[AT_SEQUENCE], r[AT_SEQUENCE]))) {
    for (uint8_t i = 0; i < RECORD_SIZE; i++)
      r[i] = other[i];
    return 1;
  }
  return first ? 0 : -1;
}

void settings_save(uint8_t channel, uint8_t volume) {
  record r;
  int8_t held = newest(r);
  uint16_t at = copies[held == 0 ? 1 : 0];
  r[AT_SEQUENCE] = held < 0 ? 0 : (uint8_t)(r[AT_SEQUENCE] + 1);
  r[AT_CHANNEL] = channel;
  r[AT_VOLUME] = volume;
  r[AT_CHECK] = check(r);
  /* The sequence number last (i = RECORD_SIZE, taken modulo): until it is
   * written, the copy is still the older. */
  for (uint8_t i = AT_CHANNEL; i <= RECORD_SIZE; i++)
    storage_write(at + i % RECORD_SIZE, r[i % RECORD_SIZE]);
}

bool settings_load(uint8_t *channel, uint8_t *volume) {
  record r;
  if (newest(r) >= 0) {
    *channel = r[AT_CHANNEL];
    *volume = r[AT_VOLUME];
    return true;
  }
  uint8_t c = storage_read(FIRST_AT_CHANNEL), v = storage_read(FIRST_AT_VOLUME);
  if (storage_read(FIRST_AT_CHECK) != (uint8_t)(c ^ v ^ FIRST_LAYOUT_SEED) || !in_range(c, v))
    return false;
  settings_save(c, v);
  *channel = c;
  *volume = v;
  return true;
}
