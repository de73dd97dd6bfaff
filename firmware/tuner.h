/* Driver of the FM receiver chip (I2C addresses 0x10 and 0x11), in the
 * band 87.0 to 108.0 MHz with 100 kHz spacing: channel N is
 * 87.0 + N x 0.1 MHz, N from 0 to TUNER_MAX_CHANNEL. Tunes and seeks are
 * started here and finish in the chip; tuner_status tells when. Every call
 * returns false when the chip did not answer (absent, unpowered, or the
 * bus stuck even after a recovery). */
#ifndef QUELTA_TUNER_H
#define QUELTA_TUNER_H

#include <stdbool.h>
#include <stdint.h>

#define TUNER_MAX_CHANNEL 210
#define TUNER_MAX_VOLUME 15
#define TUNER_BASE_TENTHS 870 /* frequency of channel 0, tenths of a MHz */

struct tuner_status {
  bool set_up;      /* powered and running as tuner_init left it */
  bool complete;    /* the tune or seek has ended: STC, and SEEK back to 0 */
  bool failed;      /* SF: the seek found no station */
  uint16_t channel; /* READCHAN */
};

/* Soft reset, power up, band and spacing, de-emphasis, seek threshold and
 * the volume. */
bool tuner_init(uint8_t volume);
bool tuner_tune(uint8_t channel);
/* Seeks up or down from the channel tuned, round the band's ends. */
bool tuner_seek(bool up);
bool tuner_stop_seek(void);
bool tuner_volume(uint8_t volume);
bool tuner_status(struct tuner_status *status);
/* A short read of the control register alone: *set_up tells whether the
 * chip still runs as tuner_init left it (a module that browned out comes
 * back with it cleared). */
bool tuner_check(bool *set_up);

#endif
