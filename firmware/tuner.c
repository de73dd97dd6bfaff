/* The FM chip's driver. Everything goes through the sequential access
 * address: only it is documented, and some modules answer nothing else. */
#include "tuner.h"

#include "i2c.h"

#define ADDRESS 0x10

/* Registers 0x02 to 0x05 and their bits, as the chip documents them. */
#define CTRL_DHIZ 0x8000u
#define CTRL_DMUTE 0x4000u
#define CTRL_SEEKUP 0x0200u
#define CTRL_SEEK 0x0100u
#define CTRL_NEW_METHOD 0x0004u
#define CTRL_SOFT_RESET 0x0002u
#define CTRL_ENABLE 0x0001u
#define CHAN_SHIFT 6
#define CHAN_TUNE 0x0010u /* BAND 00 (87-108 MHz) and SPACE 00 (100 kHz) are zero bits */
#define R4_DE_50US 0x0800u
#define R4_SOFTMUTE 0x0200u
#define R5_INT_MODE 0x8000u
#define R5_SEEKTH_8 0x0800u
#define R5_LNA_PORT 0x0080u  /* the usual antenna input */
#define R5_LNA_2_5MA 0x0020u /* the LNA current of the maker's tables */
#define R5_VOLUME 0x000Fu
#define STATUS_STC 0x4000u
#define STATUS_SF 0x2000u
#define STATUS_READCHAN 0x03FFu
#define STATUS_FM_TRUE 0x0100u
#define STATUS_FM_READY 0x0080u
#define STATUS_RSSI_SHIFT 9

/* De-emphasis: 50 us in Europe and most of the world, 75 us in the
 * Americas (a build option, firmware/README.md). */
#ifndef TUNER_DEEMPHASIS_US
#define TUNER_DEEMPHASIS_US 50
#endif
#if TUNER_DEEMPHASIS_US == 50
#define R4_DEEMPHASIS R4_DE_50US
#elif TUNER_DEEMPHASIS_US == 75
#define R4_DEEMPHASIS 0u
#else
#error "TUNER_DEEMPHASIS_US is 50 or 75"
#endif

#define R4_SETTINGS (R4_DEEMPHASIS | R4_SOFTMUTE)
#define R5_SETTINGS (R5_INT_MODE | R5_SEEKTH_8 | R5_LNA_PORT | R5_LNA_2_5MA)

/* Powered, newer demodulation, outputs driven; muted at volume 0, since
 * VOLUME 0 would float the outputs (a pop, and hum into some amplifiers).
 * A seek wraps round (SKMODE 0). */
static uint16_t control(uint8_t volume) {
  uint16_t ctrl = CTRL_DHIZ | CTRL_NEW_METHOD | CTRL_ENABLE;
  return volume > 0 ? ctrl | CTRL_DMUTE : ctrl;
}

/* VOLUME, never 0: at volume 0 DMUTE mutes instead. */
static uint16_t volume_bits(uint8_t volume) {
  return volume > 0 ? volume & R5_VOLUME : 1;
}

/* A START that fails on the bus (not for want of an ACK) gets one recovery
 * and one more try. */
static enum i2c_result start(bool read) {
  enum i2c_result r = i2c_start(ADDRESS, read);
  if (r != I2C_FAULT) return r;
  i2c_recover();
  return i2c_start(ADDRESS, read);
}

/* Registers 0x02 upward, count of them, high byte first. A write cut
 * short is written again whole: each register takes effect on its low
 * byte, and writing the same values twice changes nothing. */
static bool write_once(const uint16_t *values, uint8_t count) {
  bool ok = start(false) == I2C_OK;
  for (uint8_t i = 0; ok && i < count; i++)
    ok = i2c_write((uint8_t)(values[i] >> 8)) == I2C_OK && i2c_write((uint8_t)values[i]) == I2C_OK;
  i2c_stop();
  return ok;
}

static bool write_regs(const uint16_t *values, uint8_t count) {
  for (uint8_t t = 0; t < TUNER_TRIES; t++)
    if (write_once(values, count)) return true;
  return false;
}

static uint16_t chan_bits(uint8_t channel) {
  return (uint16_t)((uint16_t)channel << CHAN_SHIFT);
}

bool tuner_reset(void) {
  const uint16_t regs[] = {CTRL_SOFT_RESET | CTRL_ENABLE};
  return write_regs(regs, 1);
}

bool tuner_configure(uint8_t channel, uint8_t volume) {
  const uint16_t regs[] = {control(volume), chan_bits(channel), R4_SETTINGS,
                           R5_SETTINGS | volume_bits(volume)};
  return write_regs(regs, 4);
}

bool tuner_tune(uint8_t channel, uint8_t volume) {
  const uint16_t regs[] = {control(volume), chan_bits(channel) | CHAN_TUNE};
  return write_regs(regs, 2);
}

bool tuner_seek(bool up, uint8_t volume) {
  const uint16_t regs[] = {control(volume) | CTRL_SEEK | (up ? CTRL_SEEKUP : 0)};
  return write_regs(regs, 1);
}

/* Registers 0x0A and 0x0B: four bytes, the last not acknowledged. */
static bool read_once(uint8_t bytes[4]) {
  bool ok = start(true) == I2C_OK;
  for (uint8_t i = 0; ok && i < 4; i++)
    ok = i2c_read(&bytes[i], i + 1u < 4) == I2C_OK;
  i2c_stop();
  return ok;
}

bool tuner_status(struct tuner_status *status) {
  uint8_t bytes[4] = {0};
  uint8_t t = 0;
  while (!read_once(bytes))
    if (++t == TUNER_TRIES) return false;
  uint16_t a = (uint16_t)((uint16_t)bytes[0] << 8 | bytes[1]);
  uint16_t b = (uint16_t)((uint16_t)bytes[2] << 8 | bytes[3]);
  status->complete = (a & STATUS_STC) != 0;
  status->failed = (a & STATUS_SF) != 0;
  status->ready = (b & STATUS_FM_READY) != 0;
  status->station = (b & STATUS_FM_TRUE) != 0;
  status->rssi = (uint8_t)(b >> STATUS_RSSI_SHIFT);
  status->channel = a & STATUS_READCHAN;
  return true;
}
