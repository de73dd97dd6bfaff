// The chip's health unit: what a status read says (the sign), and what the
// chip needs after a run of signs, as the radio feeds them: a silent sign
// after a failed access, a set-up carried out when the chip answers.
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" {
#include "health.h"
}

namespace {

struct tuner_status status(bool complete, uint16_t channel, bool station, uint8_t rssi, bool ready) {
  struct tuner_status s{};
  s.complete = complete;
  s.channel = channel;
  s.station = station;
  s.rssi = rssi;
  s.ready = ready;
  return s;
}

const char *name(chip_sign sign) {
  static const char *const names[] = {"silent", "lost", "busy",    "astray",
                                      "deaf (starting)", "deaf", "well"};
  return names[sign];
}

const char *name(enum health_step step) {
  static const char *const names[] = {"nothing", "look soon", "tune", "set up"};
  return names[step];
}

TEST(HealthSign, ReadsTheStatusAgainstTheChannelHeld) {
  const struct {
    const char *what;
    struct tuner_status s;
    chip_sign sign;
  } cases[] = {
      {"on the channel, a station", status(true, 120, true, 60, true), CHIP_WELL},
      {"FM_READY clear decides nothing", status(true, 120, true, 60, false), CHIP_WELL},
      {"an empty channel's noise", status(true, 120, false, 8, true), CHIP_WELL},
      {"a weak station", status(true, 120, true, 1, true), CHIP_WELL},
      {"RSSI 4, no station: noise still", status(true, 120, false, 4, true), CHIP_WELL},
      {"RSSI 3, no station: deaf", status(true, 120, false, 3, true), CHIP_DEAF},
      {"deaf, the crystal maybe starting", status(true, 120, false, 0, false), CHIP_DEAF_STARTING},
      {"another channel", status(true, 121, true, 60, true), CHIP_ASTRAY},
      {"a tune not ended", status(false, 120, true, 60, true), CHIP_BUSY},
      {"READCHAN 319: reset", status(false, 319, false, 0, false), CHIP_LOST},
      {"out of band even with STC", status(true, 211, false, 0, true), CHIP_LOST},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(name(health_sign(&c.s, 120)), name(c.sign)) << c.what;
}

struct Look {
  uint16_t at_ms;
  chip_sign sign;
  enum health_step step; // what the chip then needs
};

// Runs looks on a fresh health as the radio does: a silent look is a failed
// access first; a set-up for a chip that answers goes through (one for a
// silent chip fails, and changes nothing).
void run(const std::vector<Look> &looks) {
  health h;
  health_init(&h);
  for (size_t i = 0; i < looks.size(); ++i) {
    const Look &l = looks[i];
    if (l.sign == CHIP_SILENT) health_silent(&h, l.at_ms);
    enum health_step step = health_step(&h, l.sign, l.at_ms);
    EXPECT_STREQ(name(step), name(l.step))
        << "look " << i << " at " << l.at_ms << " ms, " << name(l.sign);
    if (step == HEALTH_SET_UP && l.sign != CHIP_SILENT) health_set_up(&h, l.at_ms);
  }
}

TEST(HealthStep, EachReasonForASetUpOrATune) {
  const struct {
    const char *what;
    std::vector<Look> looks;
  } cases[] = {
      {"a playing chip is left alone", {{0, CHIP_WELL, HEALTH_NOTHING}}},
      {"a missed acknowledge is a glitch, then the chip answers well",
       {{0, CHIP_SILENT, HEALTH_LOOK_SOON},
        {20, CHIP_SILENT, HEALTH_LOOK_SOON},
        {40, CHIP_WELL, HEALTH_NOTHING}}},
      {"silent for longer than a glitch: tried with a set-up",
       {{0, CHIP_SILENT, HEALTH_LOOK_SOON}, {260, CHIP_SILENT, HEALTH_SET_UP}}},
      {"lost registers: one set-up, then tunes while its crystal starts",
       {{0, CHIP_LOST, HEALTH_SET_UP},
        {1000, CHIP_LOST, HEALTH_TUNE},
        {2000, CHIP_LOST, HEALTH_TUNE},
        {11000, CHIP_LOST, HEALTH_SET_UP}}},
      {"come right, a new loss gets its own set-up",
       {{0, CHIP_LOST, HEALTH_SET_UP},
        {1200, CHIP_WELL, HEALTH_NOTHING},
        {3000, CHIP_LOST, HEALTH_SET_UP}}},
      {"a long silence is a loss of its own",
       {{0, CHIP_LOST, HEALTH_SET_UP},
        {100, CHIP_SILENT, HEALTH_LOOK_SOON},
        {400, CHIP_SILENT, HEALTH_SET_UP},
        {700, CHIP_LOST, HEALTH_SET_UP}}},
      {"a glitch after a set-up spends no other",
       {{0, CHIP_LOST, HEALTH_SET_UP},
        {100, CHIP_SILENT, HEALTH_LOOK_SOON},
        {120, CHIP_LOST, HEALTH_TUNE}}},
      {"not ended, or elsewhere: tuned", {{0, CHIP_BUSY, HEALTH_TUNE}, {10, CHIP_ASTRAY, HEALTH_TUNE}}},
      {"deaf with its crystal running: one more tune, not a loop",
       {{0, CHIP_DEAF, HEALTH_TUNE}, {100, CHIP_DEAF, HEALTH_NOTHING}, {1100, CHIP_DEAF, HEALTH_NOTHING}}},
      {"deaf while FM_READY is clear: the tune once it had its time",
       {{0, CHIP_DEAF_STARTING, HEALTH_LOOK_SOON},
        {160, CHIP_DEAF_STARTING, HEALTH_LOOK_SOON},
        {210, CHIP_DEAF_STARTING, HEALTH_TUNE},
        {400, CHIP_DEAF_STARTING, HEALTH_NOTHING}}},
      {"deaf, then the crystal runs: the tune at once",
       {{0, CHIP_DEAF_STARTING, HEALTH_LOOK_SOON}, {40, CHIP_DEAF, HEALTH_TUNE}}},
      {"deaf again after playing: one more tune again",
       {{0, CHIP_DEAF, HEALTH_TUNE},
        {100, CHIP_WELL, HEALTH_NOTHING},
        {5000, CHIP_DEAF, HEALTH_TUNE},
        {5100, CHIP_DEAF, HEALTH_NOTHING}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run(c.looks);
  }
}

TEST(HealthSilent, LooksSoonThroughAGlitchThenEverLessOften) {
  health h;
  health_init(&h);
  std::vector<unsigned> waits;
  uint16_t now = 0;
  for (int i = 0; i < 18; ++i) {
    uint16_t wait = health_silent(&h, now);
    health_step(&h, CHIP_SILENT, now);
    waits.push_back(wait);
    now = static_cast<uint16_t>(now + wait);
  }
  // Every 20 ms through the glitch's 250 ms, then from 250 ms doubled up to 2 s.
  std::vector<unsigned> want(13, HEALTH_GLITCH_LOOK_MS);
  want.insert(want.end(), {250, 500, 1000, 2000, 2000});
  EXPECT_EQ(waits, want);
  // An answer ends it: the next silence is a glitch again.
  health_step(&h, CHIP_WELL, now);
  EXPECT_EQ(health_silent(&h, now), HEALTH_GLITCH_LOOK_MS);
}

} // namespace
