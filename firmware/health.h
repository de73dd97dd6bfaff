/* The FM chip's health: what its status says of it, and what it needs
 * then (nothing, a look again soon, a tune, or a set-up). This is the one
 * place that decides a set-up is due; the radio only carries it out.
 * Portable. A hand-wired module misses an acknowledge now and then, may
 * never set FM_READY, may tune deaf before its crystal runs, and outlives
 * the AVR's resets: none of that calls for a soft reset, which silences
 * it for a second. Only a status that shows the registers gone does. */
#ifndef QUELTA_HEALTH_H
#define QUELTA_HEALTH_H

#include <stdbool.h>
#include <stdint.h>

#include "tuner.h"

/* Timings, in milliseconds. */
#define HEALTH_GLITCH_MS 250       /* silence up to this is a bus glitch: the chip kept its set-up */
#define HEALTH_GLITCH_LOOK_MS 20   /* between looks at a chip that missed an acknowledge */
#define HEALTH_RETRY_MIN_MS 250    /* then between tries at setting up a silent chip, */
#define HEALTH_RETRY_MAX_MS 2000   /* doubled after each try up to this */
#define HEALTH_SET_UP_AGAIN_MS 10000 /* a set-up the chip never came right after may be redone */
#define HEALTH_DEAF_WAIT_MS 200    /* a deaf tune's crystal gets this long to run before the retune */
#define HEALTH_DEAF_RSSI 3         /* RSSI this low, and no station: the receiver hears nothing */

/* What a look at the chip shows. */
enum chip_sign {
  CHIP_SILENT,        /* no answer, even after the driver's retries */
  CHIP_LOST,          /* READCHAN outside the band (319 after a reset): its set-up is gone */
  CHIP_BUSY,          /* a tune or seek not ended, or lost */
  CHIP_ASTRAY,        /* ended on another channel than the one held */
  CHIP_DEAF_STARTING, /* on the channel, hearing nothing, FM_READY clear: its crystal may be starting */
  CHIP_DEAF,          /* on the channel, hearing nothing, its crystal running */
  CHIP_WELL,          /* on the channel held */
};

/* What the chip needs. */
enum health_step {
  HEALTH_NOTHING,
  HEALTH_LOOK_SOON, /* look again shortly: a glitch, or a crystal still starting */
  HEALTH_TUNE,      /* tune the channel held again */
  HEALTH_SET_UP,    /* soft reset and settings: the registers are gone */
};

/* ---- State: how the chip has stood, as the steps need it. */
struct health {
  bool silent;           /* no answer at the last access, */
  uint16_t silent_since; /* since then */
  uint16_t retry_wait;   /* the wait before the next try at a silent chip */
  bool set_up_spent;     /* set up, and not yet come right since */
  uint16_t set_up_at;
  bool deaf;             /* heard nothing on a tune, */
  uint16_t deaf_since;   /* since then, */
  bool deaf_tuned;       /* and tuned once more for it */
};

void health_init(struct health *h);
/* The sign of a status read (not for a silent chip) against the channel held. */
enum chip_sign health_sign(const struct tuner_status *s, uint8_t channel);
/* What the chip needs, from its sign now; notes the sign. */
enum health_step health_step(struct health *h, enum chip_sign sign, uint16_t now);
/* The chip did not answer an access; the wait before the next look. */
uint16_t health_silent(struct health *h, uint16_t now);
/* Silent, for no longer than a glitch: commands wait for it to pass. */
bool health_glitch(const struct health *h, uint16_t now);
/* A soft reset went through. */
void health_set_up(struct health *h, uint16_t now);

#endif
