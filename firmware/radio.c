/* The receiver's protocol and state. Lines end with LF; a CR before it is
 * dropped. The identification is answered at once, whatever else goes on;
 * other commands wait in a queue while the chip is set up, tunes or seeks,
 * and run in order. Every chip access is bounded, and a chip that does not
 * answer leaves the channel and volume kept here, which are reported
 * instead. Every wait is a job the loop polls, so the line and the
 * watchdog are served throughout.
 * The chip is a hand-wired module: it may answer late, lose its registers
 * to a brown-out, or not finish a tune. Its status tells how it stands:
 * READCHAN on the channel held and FM_READY set is healthy; FM_READY clear
 * or READCHAN outside the band (319 after a reset) is a lost set-up, set
 * up again once per loss; anything else is tuned again. */
#include "radio.h"

#include <stdbool.h>
#include <string.h>

#include "platform.h"
#include "tuner.h"

enum op { OP_TUNE, OP_SEEK_UP, OP_SEEK_DOWN, OP_VOLUME_UP, OP_VOLUME_DOWN, OP_IDENTIFY };
/* The set-up runs as JOB_POWER_UP (the chip's first wait), JOB_RESET (soft
 * reset written, its wait), JOB_CRYSTAL (settings written, the crystal's
 * wait), then a silent JOB_TUNE to the channel held. */
enum job { JOB_NONE, JOB_POWER_UP, JOB_RESET, JOB_CRYSTAL, JOB_TUNE, JOB_SEEK };

struct command {
  uint8_t op;
  uint8_t channel; /* OP_TUNE: the channel, already cut to the band */
};

/* The command words. All are seven characters; "ncanal=" takes a number. */
#define WORD_LENGTH 7
static const struct {
  char text[WORD_LENGTH + 1];
  uint8_t op;
} words[] = {
    {"RADIO1=", OP_IDENTIFY},  {"ncanal=", OP_TUNE},      {"buscar+", OP_SEEK_UP},
    {"buscar-", OP_SEEK_DOWN}, {"volume+", OP_VOLUME_UP}, {"volume-", OP_VOLUME_DOWN},
};

/* ---- State */
static struct {
  /* The line coming in. */
  char line[RADIO_LINE_SIZE + 1]; /* and a CR */
  uint8_t length;
  bool dropped; /* too long, or damaged: dropped up to the next LF */
  /* Commands waiting for the chip, oldest at head. */
  struct command queue[RADIO_QUEUE_SIZE];
  uint8_t head, count;
  /* What the receiver holds: tuned, or meant to be when the chip is silent. */
  uint8_t channel, volume;
  bool chip_ready; /* answering at the last access */
  /* When the chip is next looked at: checked while ready, set up again
   * while not, with a wait that doubles while it stays silent. */
  uint16_t looked_at, look_wait, retry_wait;
  /* The last set-up, and whether the chip has not yet come right since
   * (healthy, or silent): until then it is not set up again. */
  bool set_up_spent;
  uint16_t set_up_at;
  /* The tuner's job in progress. */
  uint8_t job;
  bool job_reports; /* report the channel when it ends (not for a silent re-tune) */
  uint16_t job_since, polled_at;
  uint8_t tries;     /* JOB_TUNE: times TUNE was written */
  uint16_t seek_at;  /* JOB_SEEK: READCHAN at the last poll, */
  uint16_t moved_at; /* and when it last changed */
  /* The state report due after an identification. */
  bool report_due;
  uint16_t identified_at;
  /* The settings memory: what it holds, and when the values last changed. */
  uint8_t saved_channel, saved_volume;
  uint16_t changed_at;
} r;

static uint16_t since(uint16_t then) {
  return (uint16_t)(clock_ms() - then);
}

/* ---- Reports */

/* "NAME=value" CR LF; value 0..9999. */
static void send_value(const char *name, uint16_t value) {
  char text[20];
  size_t n = strlen(name);
  memcpy(text, name, n);
  char digits[5];
  uint8_t d = 0;
  do {
    digits[d++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0 && d < sizeof digits);
  while (d > 0)
    text[n++] = digits[--d];
  text[n++] = '\r';
  text[n++] = '\n';
  text[n] = '\0';
  link_send(text);
}

static void report_tuning(void) {
  send_value("Canal=", r.channel);
  send_value("Frecuencia=", TUNER_BASE_TENTHS + r.channel);
}

/* ---- Kept values */

static void set_channel(uint16_t channel) {
  if (channel > TUNER_MAX_CHANNEL) return; /* not a channel of our band: keep ours */
  if (channel != r.channel) r.changed_at = clock_ms();
  r.channel = (uint8_t)channel;
}

static void set_volume(uint8_t volume) {
  if (volume != r.volume) r.changed_at = clock_ms();
  r.volume = volume;
}

/* Written once the values have stood for RADIO_SAVE_MS, so that stepping
 * through channels costs one write, not one per step. */
static void keep_settings(void) {
  if (r.channel == r.saved_channel && r.volume == r.saved_volume) return;
  if (since(r.changed_at) < RADIO_SAVE_MS) return;
  settings_save(r.channel, r.volume);
  r.saved_channel = r.channel;
  r.saved_volume = r.volume;
}

/* ---- The tuner's jobs */

static void start_job(uint8_t job, bool reports) {
  r.job = job;
  r.job_reports = reports;
  r.job_since = r.polled_at = clock_ms();
}

static void end_job(void) {
  if (r.job_reports) report_tuning();
  r.job = JOB_NONE;
  r.job_reports = false;
}

static void look_again(uint16_t wait) {
  r.looked_at = clock_ms();
  r.look_wait = wait;
}

/* The chip did not answer: what was going on ends (its report says what
 * we hold), and it is set up again later, and later still each time it
 * stays silent. Silence is a loss of its own: the set-up may be redone. */
static void chip_silent(void) {
  end_job();
  r.chip_ready = false;
  r.set_up_spent = false;
  look_again(r.retry_wait);
  if (r.retry_wait < RADIO_RETRY_MAX_MS) r.retry_wait *= 2;
}

static bool healthy(const struct tuner_status *s) {
  return s->ready && s->channel == r.channel;
}

static bool lost_set_up(const struct tuner_status *s) {
  return !s->ready || s->channel > TUNER_MAX_CHANNEL;
}

/* One set-up per loss: after one, the chip must come right (or go silent)
 * before the next, or a module whose crystal is slow would be reset for
 * ever. One that never comes right gets another after a long while. */
static bool may_set_up(void) {
  return !r.set_up_spent || since(r.set_up_at) >= RADIO_SET_UP_AGAIN_MS;
}

static void came_right(void) {
  r.set_up_spent = false;
  r.retry_wait = RADIO_RETRY_MIN_MS;
}

/* Soft reset: the first step of the set-up, which the jobs go on with. */
static void set_up(void) {
  end_job();
  if (!tuner_reset()) {
    chip_silent();
    return;
  }
  r.chip_ready = true;
  r.set_up_spent = true;
  r.set_up_at = clock_ms();
  start_job(JOB_RESET, false);
}

/* Tunes to the channel held. */
static void tune(bool reports) {
  start_job(JOB_TUNE, reports);
  r.tries = 1;
  if (!tuner_tune(r.channel, r.volume)) chip_silent();
}

/* The chip is not as we hold it: set up again when it lost its set-up
 * (and may be), otherwise tuned again to the channel held. */
static void mend(const struct tuner_status *s) {
  if (lost_set_up(s) && may_set_up())
    set_up();
  else
    tune(r.job_reports);
}

static bool poll_due(uint16_t every) {
  if (since(r.polled_at) < every) return false;
  r.polled_at = clock_ms();
  return true;
}

static void poll_tune(void) {
  if (!poll_due(RADIO_TUNE_POLL_MS)) return;
  struct tuner_status s;
  if (!tuner_status(&s)) {
    chip_silent();
    return;
  }
  if (s.complete) {
    if (healthy(&s)) came_right();
    look_again(RADIO_CHECK_MS);
    end_job();
    return;
  }
  if (since(r.job_since) < RADIO_TUNE_LIMIT_MS) return;
  if (lost_set_up(&s) && may_set_up()) {
    set_up();
  } else if (r.tries == RADIO_TUNE_TRIES) {
    look_again(RADIO_CHECK_MS); /* the health check tries again */
    end_job();
  } else {
    r.tries++;
    r.job_since = clock_ms();
    if (!tuner_tune(r.channel, r.volume)) chip_silent();
  }
}

/* A seek has ended when STC is set and READCHAN stands still between two
 * polls (STC may be left over from the tune before). SF: no station, and
 * READCHAN means nothing; back to the channel held before. A seek that
 * stops moving, or runs past its limit, is mended. */
static void poll_seek(void) {
  if (!poll_due(RADIO_SEEK_POLL_MS)) return;
  struct tuner_status s;
  if (!tuner_status(&s)) {
    chip_silent();
    return;
  }
  bool moved = s.channel != r.seek_at;
  if (moved) {
    r.seek_at = s.channel;
    r.moved_at = clock_ms();
  }
  if (s.complete && s.failed) {
    tune(true);
    return;
  }
  if (s.complete && !moved && s.channel <= TUNER_MAX_CHANNEL) {
    set_channel(s.channel);
    look_again(RADIO_CHECK_MS);
    end_job();
    return;
  }
  if (since(r.moved_at) >= RADIO_SEEK_STALL_MS || since(r.job_since) >= RADIO_SEEK_LIMIT_MS)
    mend(&s);
}

static void poll_job(void) {
  switch (r.job) {
  case JOB_POWER_UP:
    if (since(r.job_since) >= RADIO_POWER_UP_MS) set_up();
    break;
  case JOB_RESET:
    if (since(r.job_since) < RADIO_RESET_WAIT_MS) break;
    if (tuner_configure(r.channel, r.volume))
      start_job(JOB_CRYSTAL, false);
    else
      chip_silent();
    break;
  case JOB_CRYSTAL:
    if (since(r.job_since) >= RADIO_CRYSTAL_MS) tune(false);
    break;
  case JOB_TUNE: poll_tune(); break;
  case JOB_SEEK: poll_seek(); break;
  default: break;
  }
}

/* An idle chip: checked now and then, mended when it is not as we hold
 * it; set up again on the back-off's time while it is silent. */
static void watch_chip(void) {
  if (r.job != JOB_NONE || since(r.looked_at) < r.look_wait) return;
  if (!r.chip_ready) {
    set_up();
    return;
  }
  struct tuner_status s;
  if (!tuner_status(&s)) {
    chip_silent();
    return;
  }
  look_again(RADIO_CHECK_MS);
  if (healthy(&s))
    came_right();
  else
    mend(&s);
}

/* ---- Commands */

static void run(struct command c) {
  switch (c.op) {
  case OP_TUNE:
    set_channel(c.channel);
    if (!r.chip_ready) break;
    tune(true);
    return;
  case OP_SEEK_UP:
  case OP_SEEK_DOWN:
    if (!r.chip_ready) break;
    start_job(JOB_SEEK, true);
    r.seek_at = r.channel;
    r.moved_at = clock_ms();
    if (!tuner_seek(c.op == OP_SEEK_UP, r.volume)) chip_silent();
    return;
  default: /* the volume */
    if (c.op == OP_VOLUME_UP && r.volume < TUNER_MAX_VOLUME) set_volume(r.volume + 1);
    if (c.op == OP_VOLUME_DOWN && r.volume > 0) set_volume(r.volume - 1);
    if (r.chip_ready && !tuner_configure(r.channel, r.volume)) chip_silent();
    send_value("Volumen=", r.volume);
    return;
  }
  report_tuning(); /* a silent chip: what we hold */
}

/* The oldest waiting command, once the chip is free. A chip that lost its
 * set-up is set up first, and so is a silent one when its back-off is
 * over; the command waits for that. */
static void serve_next(void) {
  if (r.job != JOB_NONE || r.count == 0) return;
  if (r.chip_ready) {
    struct tuner_status s;
    if (!tuner_status(&s))
      chip_silent();
    else if (lost_set_up(&s) && may_set_up())
      set_up();
  } else if (since(r.looked_at) >= r.look_wait) {
    set_up();
  }
  if (r.job != JOB_NONE) return;
  struct command c = r.queue[r.head];
  r.head = (uint8_t)((r.head + 1) % RADIO_QUEUE_SIZE);
  r.count--;
  run(c);
}

static void enqueue(struct command c) {
  if (r.count == RADIO_QUEUE_SIZE) return; /* more than anyone clicks during a seek: dropped */
  r.queue[(r.head + r.count) % RADIO_QUEUE_SIZE] = c;
  r.count++;
}

/* The channel of "ncanal=N": a decimal integer, optionally negative, cut
 * to the band. False if the text is not such a number. */
static bool parse_channel(const char *text, uint8_t length, uint8_t *channel) {
  bool negative = length > 0 && text[0] == '-';
  uint8_t i = negative ? 1 : 0;
  if (i == length) return false;
  uint16_t value = 0;
  for (; i < length; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    if (value <= TUNER_MAX_CHANNEL) value = (uint16_t)(value * 10 + (text[i] - '0'));
  }
  if (negative) value = 0;
  *channel = value > TUNER_MAX_CHANNEL ? TUNER_MAX_CHANNEL : (uint8_t)value;
  return true;
}

static void identify(void) {
  link_send("OK\r\n");
  r.report_due = true;
  r.identified_at = clock_ms();
}

static void dispatch(const char *line, uint8_t length) {
  if (length < WORD_LENGTH) return;
  for (size_t w = 0; w < sizeof words / sizeof words[0]; w++) {
    if (memcmp(line, words[w].text, WORD_LENGTH) != 0) continue;
    struct command c = {words[w].op, 0};
    if (c.op == OP_TUNE) {
      if (!parse_channel(line + WORD_LENGTH, length - WORD_LENGTH, &c.channel)) return;
    } else if (length != WORD_LENGTH) {
      return;
    }
    if (c.op == OP_IDENTIFY)
      identify();
    else
      enqueue(c);
    return;
  }
}

/* ---- The interface */

void radio_byte(uint8_t byte) {
  if (byte == '\n') {
    uint8_t n = r.length;
    if (n > 0 && r.line[n - 1] == '\r') n--;
    if (!r.dropped && n <= RADIO_LINE_SIZE) dispatch(r.line, n);
    r.length = 0;
    r.dropped = false;
    return;
  }
  if (r.length == sizeof r.line) r.dropped = true;
  if (r.dropped) return;
  r.line[r.length++] = (char)byte;
}

void radio_line_error(void) {
  r.dropped = true;
}

void radio_init(uint8_t channel, uint8_t volume) {
  memset(&r, 0, sizeof r);
  r.channel = r.saved_channel = channel > TUNER_MAX_CHANNEL ? RADIO_DEFAULT_CHANNEL : channel;
  r.volume = r.saved_volume = volume > TUNER_MAX_VOLUME ? RADIO_DEFAULT_VOLUME : volume;
  r.retry_wait = RADIO_RETRY_MIN_MS;
  start_job(JOB_POWER_UP, false);
  /* A reset may have cut short a byte the line was sending: an empty line
   * first ends whatever that left, so that the OK starts a line. */
  link_send("\r\n");
  identify();
}

void radio_poll(void) {
  if (r.report_due && since(r.identified_at) >= RADIO_REPORT_MS) {
    r.report_due = false;
    report_tuning();
  }
  if (r.job != JOB_NONE) poll_job();
  serve_next();
  watch_chip();
  keep_settings();
}
