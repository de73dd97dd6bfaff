/* The receiver's protocol and state. Lines end with LF; a CR before it is
 * dropped. The identification is answered at once, whatever else goes on;
 * other commands wait in a queue while the chip tunes or seeks, and run in
 * order. Every chip access is bounded, and a chip that does not answer
 * leaves the channel and volume kept here, which are reported instead.
 * The chip is a hand-wired module: it may answer late, lose its registers
 * to a brown-out, or never finish a tune. It is checked before each
 * command and once a second while idle, and set up again with what we
 * hold; a tune or seek that did not finish is a fault, never a result. */
#include "radio.h"

#include <stdbool.h>
#include <string.h>

#include "platform.h"
#include "tuner.h"

enum op { OP_TUNE, OP_SEEK_UP, OP_SEEK_DOWN, OP_VOLUME_UP, OP_VOLUME_DOWN, OP_IDENTIFY };
enum job { JOB_NONE, JOB_POWER_UP, JOB_TUNE, JOB_SEEK };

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
  bool chip_ready; /* initialised and answering at the last access */
  /* When the chip is next looked at: checked while ready, set up again
   * while not, with a wait that doubles while it stays silent. */
  uint16_t looked_at, look_wait, retry_wait;
  /* The tuner's job in progress. */
  uint8_t job;
  bool job_reports; /* report the channel when it ends (not for a silent re-tune) */
  uint16_t job_since, polled_at;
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
}

static void look_again(uint16_t wait) {
  r.looked_at = clock_ms();
  r.look_wait = wait;
}

/* The chip is silent or failed us: it is set up again later, and later
 * still each time it stays so. */
static void back_off(void) {
  r.chip_ready = false;
  look_again(r.retry_wait);
  if (r.retry_wait < RADIO_RETRY_MAX_MS) r.retry_wait *= 2;
}

/* Sets the chip up with what we hold: init, then a silent tune to our
 * channel. False if it does not answer. */
static bool set_up_chip(void) {
  r.chip_ready = tuner_init(r.volume) && tuner_tune(r.channel);
  if (r.chip_ready) start_job(JOB_TUNE, false);
  return r.chip_ready;
}

static void poll_job(void) {
  if (r.job == JOB_POWER_UP) {
    if (since(r.job_since) < RADIO_POWER_UP_MS) return;
    r.job = JOB_NONE;
    if (!set_up_chip()) back_off();
    return;
  }
  if (since(r.polled_at) < RADIO_POLL_MS) return;
  r.polled_at = clock_ms();
  struct tuner_status s;
  bool answered = tuner_status(&s);
  if (answered && s.complete) {
    if (r.job_reports) set_channel(s.channel);
    r.retry_wait = RADIO_RETRY_MIN_MS;
    look_again(RADIO_CHECK_MS);
    end_job();
    return;
  }
  uint16_t limit = r.job == JOB_SEEK ? RADIO_SEEK_LIMIT_MS : RADIO_TUNE_LIMIT_MS;
  if (answered && s.set_up && since(r.job_since) < limit) return;
  /* Silent, reset, or never finished: what the chip reads back now is no
   * result. Ours stands, is reported, and the chip is set up again. */
  if (answered && r.job == JOB_SEEK) tuner_stop_seek();
  end_job();
  back_off();
}

/* An idle chip: checked now and then; set up again at once when it has
 * lost its set-up, and on the back-off's time while it is silent. */
static void watch_chip(void) {
  if (r.job != JOB_NONE || since(r.looked_at) < r.look_wait) return;
  bool set_up = false;
  if (r.chip_ready && tuner_check(&set_up) && set_up) {
    look_again(RADIO_CHECK_MS);
    return;
  }
  if (!set_up_chip()) back_off();
}

/* ---- Commands */

static void run(struct command c) {
  switch (c.op) {
  case OP_TUNE:
    set_channel(c.channel);
    if (r.chip_ready && tuner_tune(c.channel)) {
      start_job(JOB_TUNE, true);
      return;
    }
    break;
  case OP_SEEK_UP:
  case OP_SEEK_DOWN:
    if (r.chip_ready && tuner_seek(c.op == OP_SEEK_UP)) {
      start_job(JOB_SEEK, true);
      return;
    }
    break;
  default: /* the volume */
    if (c.op == OP_VOLUME_UP && r.volume < TUNER_MAX_VOLUME) set_volume(r.volume + 1);
    if (c.op == OP_VOLUME_DOWN && r.volume > 0) set_volume(r.volume - 1);
    if (r.chip_ready && !tuner_volume(r.volume)) back_off();
    send_value("Volumen=", r.volume);
    return;
  }
  /* The chip did not take the tune or seek: say what we hold, and set it
   * up again later. */
  if (r.chip_ready) back_off();
  report_tuning();
}

/* The oldest waiting command, once the chip is free. A chip that lost its
 * set-up is set up first, and so is a silent one when its back-off is
 * over; the command waits for that tune. */
static void serve_next(void) {
  if (r.job != JOB_NONE || r.count == 0) return;
  bool set_up = false;
  if (r.chip_ready && !tuner_check(&set_up)) r.chip_ready = false;
  bool retry_due = since(r.looked_at) >= r.look_wait;
  if (!set_up && (r.chip_ready || retry_due) && set_up_chip()) return;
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
