/* The chip's health. Every reason for a step is a row of one table, read
 * top down: the first row whose sign and condition hold gives the step. */
#include "health.h"

#include <stddef.h>

enum condition {
  ALWAYS,
  IN_GLITCH,     /* silent for no longer than a glitch */
  MAY_SET_UP,    /* no set-up spent on this loss, or the last one long ago */
  DEAF_EARLY,    /* deaf, not yet tuned again for it, its crystal's wait not over */
  DEAF_UNTUNED,  /* deaf, not yet tuned again for it */
};

static const struct {
  uint8_t sign, condition, step;
} reasons[] = {
    /* A missed acknowledge: the chip kept its registers. */
    {CHIP_SILENT, IN_GLITCH, HEALTH_LOOK_SOON},
    /* Gone for longer: it may have lost power. The status read first at
     * each try still tells a chip that kept its set-up. */
    {CHIP_SILENT, ALWAYS, HEALTH_SET_UP},
    /* Its registers are back at their reset values. */
    {CHIP_LOST, MAY_SET_UP, HEALTH_SET_UP},
    /* Set up, and not right yet: a slow crystal, whose wait a reset would
     * start again. */
    {CHIP_LOST, ALWAYS, HEALTH_TUNE},
    {CHIP_BUSY, ALWAYS, HEALTH_TUNE},
    {CHIP_ASTRAY, ALWAYS, HEALTH_TUNE},
    /* Tuned before its crystal ran: once more, once it runs or has had
     * its time; a receiver that stays deaf (no antenna) is left so. */
    {CHIP_DEAF_STARTING, DEAF_EARLY, HEALTH_LOOK_SOON},
    {CHIP_DEAF_STARTING, DEAF_UNTUNED, HEALTH_TUNE},
    {CHIP_DEAF, DEAF_UNTUNED, HEALTH_TUNE},
    {CHIP_DEAF_STARTING, ALWAYS, HEALTH_NOTHING},
    {CHIP_DEAF, ALWAYS, HEALTH_NOTHING},
    {CHIP_WELL, ALWAYS, HEALTH_NOTHING},
};

static uint16_t since(uint16_t then, uint16_t now) {
  return (uint16_t)(now - then);
}

static bool holds(const struct health *h, uint8_t condition, uint16_t now) {
  switch (condition) {
  case IN_GLITCH: return health_glitch(h, now);
  case MAY_SET_UP:
    return !h->set_up_spent || since(h->set_up_at, now) >= HEALTH_SET_UP_AGAIN_MS;
  case DEAF_EARLY: return !h->deaf_tuned && since(h->deaf_since, now) < HEALTH_DEAF_WAIT_MS;
  case DEAF_UNTUNED: return !h->deaf_tuned;
  default: return true;
  }
}

void health_init(struct health *h) {
  *h = (struct health){.retry_wait = HEALTH_RETRY_MIN_MS};
}

/* FM_READY alone decides nothing: some modules never set it, others drop
 * it for a read. It only tells whether a deaf receiver's crystal runs. */
enum chip_sign health_sign(const struct tuner_status *s, uint8_t channel) {
  if (s->channel > TUNER_MAX_CHANNEL) return CHIP_LOST;
  if (!s->complete) return CHIP_BUSY;
  if (s->channel != channel) return CHIP_ASTRAY;
  if (!s->station && s->rssi <= HEALTH_DEAF_RSSI)
    return s->ready ? CHIP_DEAF : CHIP_DEAF_STARTING;
  return CHIP_WELL;
}

/* What the sign tells of the chip's past, before the table is read. */
static void note(struct health *h, enum chip_sign sign, uint16_t now) {
  if (sign == CHIP_SILENT) {
    if (!health_glitch(h, now)) h->set_up_spent = false; /* silence is a loss of its own */
    return;
  }
  h->silent = false;
  h->retry_wait = HEALTH_RETRY_MIN_MS;
  if (sign == CHIP_WELL) {
    h->set_up_spent = false;
    h->deaf = h->deaf_tuned = false;
  } else if ((sign == CHIP_DEAF || sign == CHIP_DEAF_STARTING) && !h->deaf) {
    h->deaf = true;
    h->deaf_since = now;
  }
}

enum health_step health_step(struct health *h, enum chip_sign sign, uint16_t now) {
  note(h, sign, now);
  for (size_t i = 0; i < sizeof reasons / sizeof reasons[0]; i++) {
    if (reasons[i].sign != sign || !holds(h, reasons[i].condition, now)) continue;
    enum health_step step = (enum health_step)reasons[i].step;
    if (step == HEALTH_TUNE && (sign == CHIP_DEAF || sign == CHIP_DEAF_STARTING)) h->deaf_tuned = true;
    if (step == HEALTH_SET_UP && sign == CHIP_SILENT && h->retry_wait < HEALTH_RETRY_MAX_MS)
      h->retry_wait *= 2;
    return step;
  }
  return HEALTH_NOTHING;
}

uint16_t health_silent(struct health *h, uint16_t now) {
  if (!h->silent) {
    h->silent = true;
    h->silent_since = now;
  }
  return health_glitch(h, now) ? HEALTH_GLITCH_LOOK_MS : h->retry_wait;
}

bool health_glitch(const struct health *h, uint16_t now) {
  return h->silent && since(h->silent_since, now) <= HEALTH_GLITCH_MS;
}

void health_set_up(struct health *h, uint16_t now) {
  h->set_up_spent = true;
  h->set_up_at = now;
  h->deaf = h->deaf_tuned = false;
}
