/* Driver of the FM receiver chip, through its sequential access at I2C
 * address 0x10 alone (the one every module answers): writes set registers
 * from 0x02 upward, reads return them from 0x0A upward. Band 87.0 to
 * 108.0 MHz with 100 kHz spacing: channel N is 87.0 + N x 0.1 MHz, N from
 * 0 to TUNER_MAX_CHANNEL. Tunes and seeks are started here and finish in
 * the chip; tuner_status tells how they stand. A transfer that fails is
 * tried again at once, up to TUNER_TRIES times in all: on hand-wired boards
 * one in many misses an acknowledge while the chip keeps its registers.
 * Every call returns false when the chip did not answer even so (absent,
 * unpowered, or the bus stuck even after a recovery). */
#ifndef QUELTA_TUNER_H
#define QUELTA_TUNER_H

#include <stdbool.h>
#include <stdint.h>

#define TUNER_MAX_CHANNEL 210
#define TUNER_MAX_VOLUME 15
#define TUNER_BASE_TENTHS 870 /* frequency of channel 0, tenths of a MHz */
#define TUNER_TRIES 3         /* each transfer, a millisecond at most */

/* Registers 0x0A and 0x0B. */
struct tuner_status {
  bool complete;    /* STC: the tune or seek has ended */
  bool failed;      /* SF: the seek found no station */
  bool ready;       /* FM_READY: its crystal running, on the modules that set it */
  bool station;     /* FM_TRUE: a station on this channel */
  uint8_t rssi;     /* signal strength, 0 to 127 */
  uint16_t channel; /* READCHAN; 319 after a reset, outside the band */
};

/* SOFT_RESET with ENABLE: every register back to its reset value, and the
 * crystal starting. The chip takes no writes for a while after it. */
bool tuner_reset(void);
/* Registers 0x02 to 0x05: audio, the channel (not tuned), band and
 * spacing, de-emphasis, seek threshold, LNA, and the volume. Also how the
 * volume is changed. Volume 0 is the outputs driven and muted. */
bool tuner_configure(uint8_t channel, uint8_t volume);
/* Tunes to the channel; stops a seek in progress. */
bool tuner_tune(uint8_t channel, uint8_t volume);
/* Seeks up or down from the channel tuned, round the band's ends. */
bool tuner_seek(bool up, uint8_t volume);
bool tuner_status(struct tuner_status *status);

#endif
