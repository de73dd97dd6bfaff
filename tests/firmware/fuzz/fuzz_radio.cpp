// Fuzz target: any bytes on the receiver's serial line, fed to the
// firmware's portable logic with the chip model behind it. Whatever comes
// in, what goes out is one of the receiver's own lines, with values in
// their ranges, and the identification is still answered at the end.
#include "host_board.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// A line the receiver may send: "OK", or NAME=value within its range.
bool well_formed(const std::string &line) {
  if (line == "OK\r\n" || line == "\r\n") return true;
  struct Form {
    const char *name;
    int low, high;
  };
  static const Form forms[] = {{"Canal=", 0, 210}, {"Frecuencia=", 870, 1080}, {"Volumen=", 0, 15}};
  for (const Form &f : forms) {
    std::string name = f.name;
    if (line.compare(0, name.size(), name) != 0) continue;
    std::string value = line.substr(name.size());
    if (value.size() < 3 || value.size() > 6 || value.substr(value.size() - 2) != "\r\n")
      return false;
    value.resize(value.size() - 2);
    if (value.find_first_not_of("0123456789") != std::string::npos) return false;
    int v = std::atoi(value.c_str());
    return v >= f.low && v <= f.high && std::to_string(v) == value;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  // The first byte picks the chip's behaviour, so faults and the variants
  // of real modules are fuzzed too: its low three bits one fault or
  // variant, the others the behaviours the evidence leaves open.
  uint8_t pick = size > 0 ? data[0] : 0;
  fmchip::Variant variant;
  variant.random_access = pick % 8 != 5;
  if (pick % 8 == 6) variant.early_tune = fmchip::EarlyTune::Late;
  if (pick % 8 == 6 && pick & 0x08) variant.early_tune = fmchip::EarlyTune::Lost;
  variant.reset_restarts_oscillator = pick % 8 != 7;
  variant.seek_shows_channel = pick & 0x10;
  constexpr fmchip::FmReady kReadies[] = {fmchip::FmReady::Never, fmchip::FmReady::Drops,
                                          fmchip::FmReady::Reliable, fmchip::FmReady::Reliable};
  variant.fm_ready = kReadies[(pick >> 5) & 3];
  fmchip::Chip chip(fmchip::Chip::default_stations(), variant);
  if (pick & 0x80) chip.miss_acks_at_random(7, pick); // a glitchy bus
  if (pick % 8 == 1) chip.set_presence(fmchip::Presence::Absent);
  if (pick % 8 == 2) chip.set_presence(fmchip::Presence::HoldBus);
  if (pick % 8 == 3) chip.set_stalled(true);
  host::reset(std::move(chip));
  // And one picks a byte value that stands for a byte the UART damaged.
  char damage = pick % 8 == 4 ? '\xfe' : '\0';
  host::receive(std::string(reinterpret_cast<const char *>(data), size), damage);
  host::run_ms(6000); // time for what the input asked (the identification is answered regardless)
  size_t from = host::board.sent.size();
  host::receive("\nRADIO1=\n");
  host::run_ms(50);
  for (const host::Sent &s : host::board.sent)
    if (!well_formed(s.text)) abort();
  // The LF may first end a command the input left open; the OK follows it.
  bool answered = false;
  for (size_t i = from; i < host::board.sent.size(); ++i)
    answered = answered || host::board.sent[i].text == "OK\r\n";
  if (!answered) abort();
  return 0;
}
