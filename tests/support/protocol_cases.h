// One table of the line protocol's cases, run against every radio we have
// (the simulated radio, and the firmware on the emulated board), so that
// they cannot disagree: the protocol guide's examples, the limits, and the
// malformed lines. The steps run in order on one radio, each from where
// the one before it left it, after an identification: channel 165
// (103.5 MHz), volume 8, and the simulated radio's stations.
#pragma once

#include "line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace protocol_cases {

using namespace std::string_literals;

// The simulated radio's stations, for a board to be given the same.
constexpr const char *kStations = "88.1,89.7,91.4,93.9,96.2,98.5,100.7,102.1,103.5,105.8,107.9";
constexpr int kQuietMs = 300;     // after each step: nothing more comes
constexpr int kAnnounceMs = 1000; // the state follows an OK after this

inline std::string tuning(int channel) {
  return "Canal=" + std::to_string(channel) + "\r\nFrecuencia=" + std::to_string(870 + channel) +
         "\r\n";
}

inline std::string repeat(const std::string &s, int n) {
  std::string out;
  while (n-- > 0)
    out += s;
  return out;
}

inline std::string volumes(int from, int to) {
  std::string out;
  for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? 1 : -1)
    out += "Volumen=" + std::to_string(v) + "\r\n";
  return out;
}

struct Step {
  std::string send;
  std::string expect; // all that comes back, then nothing for kQuietMs
  const char *what;
};

inline std::vector<Step> steps() {
  return {
      // The guide's example session.
      {"buscar+\n", tuning(188), "the example: seek up to the next station"},
      {"volume+\n", volumes(9, 9), "the example: volume up"},
      {"ncanal=189\n", tuning(189), "the example: one channel up"},
      // Seeks round the band's ends.
      {"buscar+\n", tuning(209), "to the last station"},
      {"buscar+\n", tuning(11), "past the last station, round to the first"},
      {"buscar-\n", tuning(209), "below the first, round to the last"},
      {"ncanal=0\n", tuning(0), "the band's low end"},
      {"buscar-\n", tuning(209), "below every station"},
      {"ncanal=210\n", tuning(210), "the band's high end"},
      {"buscar+\n", tuning(11), "above every station"},
      // Channels: cut to the band, every tuning command answered.
      {"ncanal=211\n", tuning(210), "past the high end: held there"},
      {"ncanal=-3\n", tuning(0), "below the low end: held there"},
      {"ncanal=99999999999999999\n", tuning(210), "the longest line: 24 characters"},
      {"ncanal=-9999999999999999\n", tuning(0), "the longest negative"},
      {"ncanal=00042\n", tuning(42), "leading zeros"},
      {"ncanal=63\n", tuning(63), "between two stations"},
      {"buscar+\n", tuning(69), "the station just above"},
      {"buscar-\r\n", tuning(44), "a command ended in CR LF"},
      {"ncanal=44\n", tuning(44), "no change, still reported"},
      // Lines that are no command: nothing, and the state stands.
      {"ncanal=+5\n", "", "a plus sign: the panel never sends one"},
      {"ncanal=\n", "", "no number"},
      {"ncanal=-\n", "", "a sign alone"},
      {"ncanal=abc\n", "", "not a number"},
      {"ncanal=5x\n", "", "junk after the number"},
      {"ncanal= 12\n", "", "a blank before the number"},
      {"ncanal=5\0\n"s, "", "a NUL after the number"},
      {"ncanal=000000000000000001\n", "", "25 characters: too long, dropped whole"},
      {std::string(300, 'x') + "buscar+\n", "", "far too long"},
      {"Buscar+\n", "", "case matters"},
      {"buscar+ \n", "", "a blank after the word"},
      {"volume++\n", "", "a character too many"},
      {"RADIO1\n", "", "the identification without its ="},
      {"radio1=\n", "", "the identification in lower case"},
      {"RADIO1=x\n", "", "the identification and more"},
      {" RADIO1=\n", "", "a blank before the identification"},
      {"RADIO1=\r\r\n", "", "two CRs: one is dropped, not two"},
      {"Canal=12\r\nOK\r\n", "", "the radio's own lines"},
      {"hola\n\n\n", "", "a word, and empty lines"},
      {"\xff\x80\x7f\x01\n", "", "bytes beyond ASCII"},
      {"volume+\n\rvolume+\n", volumes(10, 10), "LF CR: the CR spoils the next line"},
      {"buscar+\n", tuning(69), "and the state stood through all that"},
      // The volume, held at its ends.
      {repeat("volume+\n", 6), volumes(11, 15) + volumes(15, 15), "held at 15"},
      {repeat("volume-\n", 16), volumes(14, 0) + volumes(0, 0), "held at 0"},
      // Asked again: at once, and the state a second later.
      {"\n\nRADIO1=\n", "OK\r\n" + tuning(69), "the panel's identification again"},
  };
}

// Runs the steps on a radio's line, already identified and quiet.
inline void run(SlaveLine &line, int wait_ms) {
  for (const Step &s : steps()) {
    SCOPED_TRACE(s.what);
    ASSERT_TRUE(line.send(s.send));
    std::string got = s.expect.empty() ? "" : line.read_bytes(s.expect.size(), wait_ms);
    got += line.read_for(kQuietMs);
    EXPECT_EQ(got, s.expect);
  }
}

} // namespace protocol_cases
