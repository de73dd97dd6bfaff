/* The receiver's side of the serial protocol, and the state it keeps:
 * lines in, commands to the tuner, reports out, settings kept. Portable:
 * it reaches the board only through platform.h and the tuner. */
#ifndef QUELTA_RADIO_H
#define QUELTA_RADIO_H

#include <stdint.h>

#define RADIO_DEFAULT_CHANNEL 165 /* 103.5 MHz, when nothing was saved */
#define RADIO_DEFAULT_VOLUME 8

/* Timings, in milliseconds. */
#define RADIO_POWER_UP_MS 500     /* the chip's time after power-up before its first access */
#define RADIO_RESET_WAIT_MS 20    /* after its soft reset, before the next writes */
#define RADIO_CRYSTAL_MS 600      /* after the set-up, before the first tune: the maker's crystal wait */
#define RADIO_REPORT_MS 1000      /* from OK to the state report: the panel reopens meanwhile */
#define RADIO_TUNE_POLL_MS 40     /* between status reads of a tune */
#define RADIO_SEEK_POLL_MS 150    /* between status reads of a seek: fewer, less noise on the air */
#define RADIO_TUNE_LIMIT_MS 250   /* a tune that has not ended by then is asked again, */
#define RADIO_TUNE_TRIES 3        /* up to this many times */
#define RADIO_SEEK_LIMIT_MS 12000 /* the band takes 7.4 s at 35 ms a channel, 10.6 s at 50 */
#define RADIO_SAVE_MS 3000        /* how long a new channel or volume stands before it is saved */
#define RADIO_CHECK_MS 1000       /* between health checks of an idle chip */

#define RADIO_LINE_SIZE 24 /* the longest line kept; longer ones are discarded whole */
#define RADIO_QUEUE_SIZE 8 /* commands kept while the chip is busy */

/* Starts from the saved settings (cut to their ranges), and says so on
 * the line: an empty line (CR LF), "OK", then the state report as after an
 * identification, for
 * a panel whose identification went to the bootloader, or one that runs
 * on over the reset. A chip found playing in band is left playing, and
 * its channel becomes the one held. */
void radio_init(uint8_t channel, uint8_t volume);
/* Each byte that arrives on the serial line, in order. Any value. */
void radio_byte(uint8_t byte);
/* A byte that arrived damaged (a framing error), or bytes lost before the
 * next (an overrun), in its place in the order: the line it falls in is
 * dropped up to the next LF, which this byte is not. */
void radio_line_error(void);
/* Runs what is due: the tuner's job, the next command, reports, saving.
 * Call it often (every millisecond or so); it never waits long. */
void radio_poll(void);

#endif
