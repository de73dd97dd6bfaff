/* The FM chip's driver. Writes and the control register's reads go to
 * single registers through the random access address; status comes from
 * the sequential address, whose reads start at register 0x0A. */
#include "tuner.h"

#include "i2c.h"

enum {
  ADDR_SEQUENTIAL = 0x10,
  ADDR_RANDOM = 0x11,
};

/* Registers and their bits, as the chip documents them. */
enum {
  REG_CTRL = 0x02,
  REG_CHAN = 0x03,
  REG_R4 = 0x04,
  REG_R5 = 0x05,
};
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
#define R5_LNA_PORT 0x0080u
#define R5_VOLUME 0x000Fu
#define STATUS_STC 0x4000u
#define STATUS_SF 0x2000u
#define STATUS_READCHAN 0x03FFu

/* Audio on, newer demodulation, powered; a seek wraps round (SKMODE 0). */
#define CTRL_RUNNING (CTRL_DHIZ | CTRL_DMUTE | CTRL_NEW_METHOD | CTRL_ENABLE)
#define R4_SETTINGS (R4_DE_50US | R4_SOFTMUTE)
#define R5_SETTINGS (R5_INT_MODE | R5_SEEKTH_8 | R5_LNA_PORT)

/* A START that fails on the bus (not for want of an ACK) gets one recovery
 * and one more try. */
static enum i2c_result start(uint8_t addr7, bool read) {
  enum i2c_result r = i2c_start(addr7, read);
  if (r != I2C_FAULT) return r;
  i2c_recover();
  return i2c_start(addr7, read);
}

static bool write_reg(uint8_t reg, uint16_t value) {
  bool ok = start(ADDR_RANDOM, false) == I2C_OK && i2c_write(reg) == I2C_OK &&
            i2c_write((uint8_t)(value >> 8)) == I2C_OK && i2c_write((uint8_t)value) == I2C_OK;
  i2c_stop();
  return ok;
}

/* Register reg through the random access address: its number, a repeated
 * START, then its two bytes. */
static bool read_reg(uint8_t reg, uint16_t *value) {
  uint8_t hi = 0, lo = 0;
  bool ok = start(ADDR_RANDOM, false) == I2C_OK && i2c_write(reg) == I2C_OK &&
            start(ADDR_RANDOM, true) == I2C_OK && i2c_read(&hi, true) == I2C_OK &&
            i2c_read(&lo, false) == I2C_OK;
  i2c_stop();
  *value = (uint16_t)((uint16_t)hi << 8 | lo);
  return ok;
}

/* Running as tuner_init left it, a seek in progress or not. */
static bool running(uint16_t ctrl) {
  return (ctrl & (uint16_t) ~(CTRL_SEEK | CTRL_SEEKUP)) == CTRL_RUNNING;
}

bool tuner_init(uint8_t volume) {
  return write_reg(REG_CTRL, CTRL_SOFT_RESET | CTRL_ENABLE) && write_reg(REG_CTRL, CTRL_RUNNING) &&
         write_reg(REG_R4, R4_SETTINGS) && tuner_volume(volume);
}

bool tuner_tune(uint8_t channel) {
  return write_reg(REG_CHAN, (uint16_t)((uint16_t)channel << CHAN_SHIFT) | CHAN_TUNE);
}

bool tuner_seek(bool up) {
  return write_reg(REG_CTRL, CTRL_RUNNING | CTRL_SEEK | (up ? CTRL_SEEKUP : 0));
}

bool tuner_stop_seek(void) {
  return write_reg(REG_CTRL, CTRL_RUNNING);
}

bool tuner_volume(uint8_t volume) {
  return write_reg(REG_R5, R5_SETTINGS | (volume & R5_VOLUME));
}

/* The sheet does not say whether STC or SEEK changes first at a seek's
 * end, nor that starting a seek clears STC (only TUNE is said to): a seek
 * has ended only once both tell it. */
bool tuner_status(struct tuner_status *status) {
  uint8_t hi = 0, lo = 0;
  bool ok = start(ADDR_SEQUENTIAL, true) == I2C_OK && i2c_read(&hi, true) == I2C_OK &&
            i2c_read(&lo, false) == I2C_OK;
  i2c_stop();
  uint16_t ctrl;
  if (!ok || !read_reg(REG_CTRL, &ctrl)) return false;
  uint16_t value = (uint16_t)((uint16_t)hi << 8 | lo);
  status->set_up = running(ctrl);
  status->complete = (value & STATUS_STC) != 0 && (ctrl & CTRL_SEEK) == 0;
  status->failed = (value & STATUS_SF) != 0;
  status->channel = value & STATUS_READCHAN;
  return true;
}

bool tuner_check(bool *set_up) {
  uint16_t ctrl;
  if (!read_reg(REG_CTRL, &ctrl)) return false;
  *set_up = running(ctrl);
  return true;
}
