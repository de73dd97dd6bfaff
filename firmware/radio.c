/* The receiver's protocol and state. Lines end with LF; a CR before it is
 * dropped. The identification is answered at once, whatever else goes on;
 * other commands wait in a queue while the chip is set up, tunes or seeks,
 * and run in order. Every chip access is bounded, and a chip that does not
 * answer leaves the channel and volume kept here, which are reported
 * instead. Every wait is a job the loop polls, so the line and the
 * watchdog are served throughout.
 * The chip is a hand-wired module: it may answer late, miss an
 * acknowledge, lose its registers to a brown-out, or not finish a tune.
 * Every look at it goes through look(), and what it needs then is the
 * health unit's to say (health.h): here it is only carried out. */
#include "radio.h"

#include <stdbool.h>
#include <string.h>

#include "health.h"
#include "platform.h"
#include "tuner.h"

enum op { OP_TUNE, OP_SEEK_UP, OP_SEEK_DOWN, OP_VOLUME_UP, OP_VOLUME_DOWN, OP_IDENTIFY };
/* JOB_POWER_UP is the chip's first wait, before its status is read. The
 * set-up runs as JOB_RESET (soft reset written, its wait), JOB_CRYSTAL
 * (settings written, the crystal's wait), then a silent JOB_TUNE to the
 * channel held. */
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
  struct health health;
  /* When the idle chip is next looked at. */
  uint16_t looked_at, look_wait;
  bool adopting;      /* not yet answered since the start: a playing chip is kept */
  bool configure_due; /* the volume held is not yet written to the chip */
  /* The tuner's job in progress. */
  uint8_t job;
  bool job_reports; /* report the channel when it ends (not for a silent re-tune) */
  uint16_t job_since, polled_at;
  uint8_t tries;    /* JOB_TUNE, JOB_SEEK: writes that went through */
  bool seek_up;     /* JOB_SEEK: its direction, */
  uint16_t seek_at; /* and the channel it ended on at the last poll */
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
  r.tries = 0;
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

static bool look_due(void) {
  return since(r.looked_at) >= r.look_wait;
}

/* The chip did not answer, even after the driver's retries. A glitch
 * leaves the job going (its next poll tries again); longer, what was going
 * on ends, its report saying what we hold. */
static void chip_silent(void) {
  look_again(health_silent(&r.health, clock_ms()));
  if (r.job != JOB_NONE && !health_glitch(&r.health, clock_ms())) end_job();
}

/* Reads the status, or notes the silence: the one way the chip is looked at. */
static enum chip_sign look(struct tuner_status *s) {
  if (!tuner_status(s)) {
    chip_silent();
    return CHIP_SILENT;
  }
  return health_sign(s, r.channel);
}

/* Soft reset: the first step of the set-up, which the jobs go on with. */
static void set_up(void) {
  end_job();
  if (!tuner_reset()) {
    if (!r.health.silent) chip_silent(); /* a silent one has its wait from the look */
    return;
  }
  health_set_up(&r.health, clock_ms());
  start_job(JOB_RESET, false);
}

static void write_tune(void) {
  r.job_since = clock_ms();
  if (tuner_tune(r.channel, r.volume))
    r.tries++;
  else
    chip_silent();
}

/* Tunes to the channel held. */
static void tune(bool reports) {
  start_job(JOB_TUNE, reports);
  write_tune();
}

static void write_seek(void) {
  if (tuner_seek(r.seek_up, r.volume))
    r.tries++;
  else
    chip_silent();
}

/* Does what the idle chip's health asks for; false when that is nothing. */
static bool mend(enum chip_sign sign) {
  switch (health_step(&r.health, sign, clock_ms())) {
  case HEALTH_SET_UP: set_up(); return true;
  case HEALTH_TUNE: tune(false); return true;
  case HEALTH_LOOK_SOON:
    if (sign != CHIP_SILENT) look_again(RADIO_TUNE_POLL_MS); /* a silent one has its wait */
    return true;
  default: return false;
  }
}

static bool poll_due(uint16_t every) {
  if (since(r.polled_at) < every) return false;
  r.polled_at = clock_ms();
  return true;
}

/* A tune is waited for up to its limit, whatever READCHAN says meanwhile
 * (a reset chip reads 319 until its first tune ends); then the chip's
 * health says what follows: done, written again, or a set-up. */
static void poll_tune(void) {
  if (!poll_due(RADIO_TUNE_POLL_MS)) return;
  if (r.tries == 0) { /* the write did not go through */
    write_tune();
    return;
  }
  struct tuner_status s;
  enum chip_sign sign = look(&s);
  if (sign == CHIP_SILENT) return;
  if (!s.complete && since(r.job_since) < RADIO_TUNE_LIMIT_MS) return;
  enum health_step step = health_step(&r.health, sign, clock_ms());
  if (step == HEALTH_LOOK_SOON) return;
  if (step == HEALTH_SET_UP) {
    set_up();
  } else if (step == HEALTH_TUNE && r.tries < RADIO_TUNE_TRIES) {
    write_tune();
  } else {
    look_again(RADIO_CHECK_MS); /* done, or the check tries again */
    end_job();
  }
}

/* A seek ends on STC, with a channel other than where it began seen at two
 * polls running (STC may be left over from the tune before, while READCHAN
 * moves); SF, no station: back to the channel held before. READCHAN may
 * stand at the start until the end, so nothing else ends it but its limit. */
static void poll_seek(void) {
  if (!poll_due(RADIO_SEEK_POLL_MS)) return;
  if (r.tries == 0) {
    write_seek();
    return;
  }
  struct tuner_status s;
  if (look(&s) == CHIP_SILENT) return;
  if (s.complete && s.failed) {
    tune(true);
    return;
  }
  if (s.complete && s.channel <= TUNER_MAX_CHANNEL && s.channel != r.channel) {
    if (s.channel == r.seek_at) {
      set_channel(s.channel);
      look_again(RADIO_CHECK_MS);
      end_job();
      return;
    }
    r.seek_at = s.channel;
  }
  if (since(r.job_since) < RADIO_SEEK_LIMIT_MS) return;
  if (health_step(&r.health, health_sign(&s, r.channel), clock_ms()) == HEALTH_SET_UP)
    set_up();
  else
    tune(true); /* stops the seek */
}

/* The first look after a start: a chip that plays in band outlived the
 * AVR's reset and is left playing; its channel is the one held. */
static void adopt(const struct tuner_status *s) {
  r.adopting = false;
  if (s->channel > TUNER_MAX_CHANNEL) return;
  set_channel(s->channel);
  r.configure_due = true; /* the volume held, without a retune */
}

/* Looks at an idle chip, and mends it when it is not as we hold it. */
static void check(void) {
  struct tuner_status s;
  enum chip_sign sign = look(&s);
  if (sign != CHIP_SILENT) {
    look_again(RADIO_CHECK_MS);
    if (r.adopting) {
      adopt(&s);
      sign = health_sign(&s, r.channel);
    }
  }
  if (mend(sign) || sign == CHIP_SILENT || !r.configure_due) return;
  r.configure_due = false;
  if (!tuner_configure(r.channel, r.volume)) {
    r.configure_due = true;
    chip_silent();
  }
}

static void poll_job(void) {
  switch (r.job) {
  case JOB_POWER_UP:
    if (since(r.job_since) < RADIO_POWER_UP_MS) break;
    r.job = JOB_NONE;
    check();
    break;
  case JOB_RESET:
    if (since(r.job_since) < RADIO_RESET_WAIT_MS) break;
    if (tuner_configure(r.channel, r.volume)) {
      r.configure_due = false;
      start_job(JOB_CRYSTAL, false);
    } else {
      r.job_since = clock_ms(); /* tried again after the same wait */
      chip_silent();
    }
    break;
  case JOB_CRYSTAL:
    if (since(r.job_since) >= RADIO_CRYSTAL_MS) tune(false);
    break;
  case JOB_TUNE: poll_tune(); break;
  case JOB_SEEK: poll_seek(); break;
  default: break;
  }
}

/* An idle chip: looked at now and then. */
static void watch_chip(void) {
  if (r.job == JOB_NONE && look_due()) check();
}

/* ---- Commands */

static void run(struct command c) {
  bool silent = r.health.silent;
  switch (c.op) {
  case OP_TUNE:
    set_channel(c.channel);
    if (silent) break;
    tune(true);
    return;
  case OP_SEEK_UP:
  case OP_SEEK_DOWN:
    if (silent) break;
    start_job(JOB_SEEK, true);
    r.seek_up = c.op == OP_SEEK_UP;
    r.seek_at = r.channel;
    write_seek();
    return;
  default: /* the volume */
    if (c.op == OP_VOLUME_UP && r.volume < TUNER_MAX_VOLUME) set_volume(r.volume + 1);
    if (c.op == OP_VOLUME_DOWN && r.volume > 0) set_volume(r.volume - 1);
    r.configure_due = true;
    if (!silent) {
      r.configure_due = !tuner_configure(r.channel, r.volume);
      if (r.configure_due) chip_silent();
    }
    send_value("Volumen=", r.volume);
    return;
  }
  report_tuning(); /* a silent chip: what we hold */
}

/* The oldest waiting command, once the chip is free. The chip is looked at
 * first (a silent one when its wait is over), and mended first if need be;
 * during a glitch the command waits for it to pass. */
static void serve_next(void) {
  if (r.job != JOB_NONE || r.count == 0) return;
  if (!r.health.silent || look_due()) check();
  if (r.job != JOB_NONE || health_glitch(&r.health, clock_ms())) return;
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
  health_init(&r.health);
  r.adopting = true;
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
