// fmchip: the FM chip model. The choices it makes where the fact sheet is
// silent are listed in fmchip.h.
#include "fmchip.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fmchip {
namespace {

// Register bits.
constexpr uint16_t kDhiz = 1u << 15, kDmute = 1u << 14, kSeekUp = 1u << 9, kSeek = 1u << 8;
// A seek wraps round the band while kSkMode is clear; set, it fails at the band's end.
constexpr uint16_t kSkMode = 1u << 7, kSoftReset = 1u << 1, kEnable = 1u << 0;
constexpr uint16_t kTune = 1u << 4;
constexpr uint16_t kStc = 1u << 14, kSf = 1u << 13, kSt = 1u << 10;
constexpr uint16_t kFmTrue = 1u << 8, kFmReady = 1u << 7;
// The channel sits in bits 15 to 6 of register 0x03, so channel 120 is stored as 0x1E00. The
// signal strength sits in bits 15 to 9 of 0x0B.
constexpr unsigned kChanShift = 6, kRssiShift = 9;
constexpr uint16_t kChanMask = 0x3FF;

// store() ignores a register outside the writable range. Sequential reads run on to 0x3A, past the
// 16 registers held here, and the extra ones read as 0.
constexpr unsigned kFirstWritable = 0x02, kLastWritable = 0x09;
constexpr unsigned kFirstStatus = 0x0A, kRegCount = 16, kLastSequential = 0x3A;
constexpr uint16_t kVolumeMask = 0xF;
// Reset values other than 0, as real parts read them back.
constexpr struct {
  unsigned reg;
  uint16_t value;
} kResetValues[] = {
    {0x00, kChipId}, {0x03, 0x4FC0}, {0x04, 0x0400}, {0x05, 0x888B}, {0x07, 0x42C6}};

// Bits 3:2 of register 0x03 pick the band and bits 1:0 the spacing; both tables below are indexed
// by those raw values.
struct Band {
  int start_khz, end_khz;
};
constexpr Band kBands[4] = {{87000, 108000}, {76000, 91000}, {76000, 108000}, {65000, 76000}};
constexpr int kSpacingKhz[4] = {100, 200, 50, 25};
// Stations are stored as channels of this fixed grid whatever band the firmware selects: channel
// 120 is 87000 + 120 * 100 = 99000 kHz.
constexpr int kBand00StartKhz = 87000, kBand00SpacingKhz = 100, kBand00MaxChan = 210;

} // namespace

Chip::Chip(std::vector<Station> stations, const Variant &variant)
    : stations_(std::move(stations)), variant_(variant) {
  reset_registers();
}

std::vector<Station> Chip::default_stations() {
  return {{13, 45}, {47, 38}, {80, 52}, {120, 60}, {147, 41}, {173, 55}, {205, 35}};
}

// "99.0" gives tenths = 990 and channel 990 - 870 = 120. `out` is replaced only when the whole
// list parses; an empty list parses to no stations.
bool Chip::parse_stations(const std::string &list, std::vector<Station> &out) {
  std::vector<Station> found;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(at, end - at);
    // Whole MHz, a point, one digit: "99.0".
    size_t dot = item.find('.');
    // At most three digits may stand before the point, which also keeps `tenths` far from
    // overflow. An empty item has no point and fails here too.
    if (dot == std::string::npos || dot == 0 || dot > 3 || item.size() != dot + 2) return false;
    int tenths = 0;
    for (size_t i = 0; i < item.size(); ++i) {
      if (i == dot) continue;
      if (item[i] < '0' || item[i] > '9') return false;
      tenths = tenths * 10 + (item[i] - '0');
    }
    int chan = tenths - kBand00StartKhz / 100;
    if (chan < 0 || chan > kBand00MaxChan) return false;
    found.push_back({chan, kDefaultRssi});
    at = end + 1;
    // The loop would end here without looking at the empty item after the comma, so "99.0," has to
    // be refused now.
    if (end + 1 == list.size()) return false; // a trailing comma
  }
  out = std::move(found);
  return true;
}

// ---- Registers

void Chip::reset_registers() {
  for (uint16_t &r : regs_)
    r = 0;
  for (const auto &v : kResetValues)
    regs_[v.reg] = v.value;
  // Model time, presence and the variant outlive a reset. The status registers are rebuilt last
  // because they are derived from the fields cleared here.
  job_ = Job::None;
  chan_ = kResetChan;
  stc_ = sf_ = false;
  osc_on_ = false;
  tuned_ = deaf_ = false;
  refresh_status();
}

bool Chip::enabled() const {
  return (regs_[0x02] & kEnable) != 0;
}

void Chip::start_oscillator() {
  osc_on_ = true;
  osc_since_ = now_;
}

bool Chip::oscillating() const {
  // The bound is inclusive, to agree with advance_us(), which puts the crystal's start at exactly
  // this moment.
  return enabled() && osc_on_ && now_ >= osc_since_ + variant_.oscillator_us;
}

bool Chip::outputs_driven() const {
  return enabled() && (regs_[0x02] & kDhiz) && (regs_[0x05] & kVolumeMask) != 0;
}

bool Chip::audible() const {
  // A job in progress silences the chip, and so does a deaf tune, which leaves tuned_ false. A
  // chip that holds the bus still plays.
  return presence_ != Presence::Absent && oscillating() && tuned_ && job_ == Job::None &&
         outputs_driven() && (regs_[0x02] & kDmute);
}

uint16_t Chip::reg(unsigned r) const {
  return r < kRegCount ? regs_[r] : 0;
}

// A register written by the master, with what its new bits set going.
void Chip::store(unsigned r, uint16_t value) {
  if (r < kFirstWritable || r > kLastWritable) return;
  if (now_ < reset_until_) {
    if (!told_dropped_) emit("writes dropped: still in its soft reset");
    told_dropped_ = true;
    return;
  }
  // The new value goes in before the handlers run, since they read it back through enabled() and
  // the seek bits. The old one tells them which bits have changed.
  uint16_t old = regs_[r];
  regs_[r] = value;
  if (r == 0x02) on_reg02(old, value);
  if (r == 0x03) on_reg03(value);
  if (r == 0x05 && (old & kVolumeMask) != (value & kVolumeMask)) {
    emit("volume " + std::to_string(value & kVolumeMask));
    if ((value & kVolumeMask) == 0 && enabled()) emit("outputs at high impedance");
  }
  refresh_status();
  note_sound();
}

void Chip::on_reg02(uint16_t old, uint16_t now) {
  // This goes by the bit's level, not its edge: a further write with it set, once the reset time
  // is over, resets again.
  if (now & kSoftReset) {
    // Saved first, because reset_registers() forgets the crystal. The variant decides whether it
    // runs on or has to start up afresh.
    bool keeps = osc_on_ && !variant_.reset_restarts_oscillator;
    uint64_t since = osc_since_;
    reset_registers();
    if (keeps) osc_on_ = true, osc_since_ = since;
    // The reset has just cleared this register, and the steps below depend on the enable and seek
    // bits of this very write.
    regs_[0x02] = now;
    reset_until_ = now_ + kSoftResetUs;
    told_dropped_ = false;
    emit("soft reset");
    old = 0; // every bit set now is news after a reset
  }
  if ((now & kEnable) && !(old & kEnable)) {
    emit("powered up");
    if (!osc_on_) start_oscillator();
  }
  if (!(now & kEnable) && (old & kEnable)) {
    job_ = Job::None;
    osc_on_ = false;
    tuned_ = false;
    emit("powered down");
  }
  bool was_audible = (old & kDmute) && (old & kDhiz);
  bool audible = (now & kDmute) && (now & kDhiz);
  if (audible != was_audible) emit(audible ? "unmuted" : "muted");
  // A seek starts on the bit's rising edge, so rewriting the register with the bit still set does
  // not restart a seek under way.
  if ((now & kSeek) && !(old & kSeek) && enabled()) start_seek();
  // Clearing the bit abandons the seek without finish(): STC is not set and the channel field of
  // 0x03 keeps its old value.
  if (!(now & kSeek) && job_ == Job::Seek) {
    job_ = Job::None;
    tuned_ = !deaf_; // it stays on the channel the seek had reached
    // The direction comes from the old value, as this same write may have changed the direction
    // bit.
    emit(std::string(old & kSeekUp ? "seek up" : "seek down") + ": stopped at " + mhz(chan_));
    refresh_status();
  }
}

void Chip::on_reg03(uint16_t now) {
  // Without the tune bit chan_ keeps its number, but new band or spacing bits count at once, as
  // freq_khz() reads them from the register.
  if (!(now & kTune) || !enabled()) return;
  // The tune takes the place of a seek in progress, so the seek bit must not stay set; a later
  // write that sets it is then a rising edge again.
  regs_[0x02] &= ~kSeek;
  start_tune();
}

// ---- Tune and seek, in model time

// A tune or seek asked before the crystal runs, by the variant: runs deaf
// (it hears nothing until the next one), is lost, or is put off until the
// crystal runs. False when it is lost.
bool Chip::wait_for_oscillator(const char *what) {
  // Judged afresh for each job, so a tune made once the crystal runs cures an earlier deaf one.
  deaf_ = false;
  if (oscillating()) return true;
  switch (variant_.early_tune) {
  case EarlyTune::Deaf:
    deaf_ = true;
    emit(std::string(what) + " deaf: the crystal is not running yet");
    return true;
  case EarlyTune::Lost:
    job_ = Job::None;
    emit(std::string(what) + " lost: the crystal is not running yet");
    return false;
  case EarlyTune::Late: break;
  }
  // due_ - now_ is the job's own length, which is now counted from the crystal's start. With a
  // start at 500 and a job asked at 100 and due at 160, it becomes due at 560.
  due_ = std::max(due_, osc_since_ + variant_.oscillator_us + (due_ - now_));
  return true;
}

void Chip::start_tune() {
  // STC drops at once and comes back in finish(), which is also where the channel is read from
  // 0x03; until then chan_ is the old one.
  stc_ = sf_ = false;
  tuned_ = false;
  job_ = Job::Tune;
  // Job and due time must be set before the call below, which may cancel the one or move the
  // other.
  due_ = now_ + kTuneUs;
  wait_for_oscillator("tune");
  refresh_status();
}

void Chip::start_seek() {
  tuned_ = false;
  job_ = Job::Seek;
  // Kept before chan_ may be moved below: it is what READCHAN shows during the seek when the
  // variant hides the channels tried.
  seek_from_ = chan_;
  // From no channel of the band (READCHAN 319 after a reset) a seek starts
  // at the band's far end, so that it still ends after one round.
  if (chan_ > max_chan()) chan_ = regs_[0x02] & kSeekUp ? max_chan() : 0;
  seek_start_ = chan_;
  due_ = now_ + variant_.seek_step_us;
  if (!seek_keeps_stc_) stc_ = sf_ = false;
  if (!wait_for_oscillator("seek")) regs_[0x02] &= ~kSeek;
  refresh_status();
}

void Chip::seek_step() {
  bool up = regs_[0x02] & kSeekUp;
  bool wrap = !(regs_[0x02] & kSkMode);
  int top = max_chan();
  // With the reset band and spacing the top is channel 210: a seek up from there fails, or goes on
  // at 0 if it wraps.
  bool at_end = up ? chan_ >= top : chan_ <= 0;
  if (at_end && !wrap) return finish(true);
  int next = at_end ? (up ? 0 : top) : chan_ + (up ? 1 : -1);
  // The starting channel is not tried again, so a full round without a hit ends as a failure.
  if (next == seek_start_) return finish(true); // round the band: READCHAN the last one tried
  chan_ = next;
  // Bits 11 to 8 of 0x05 in steps of 4: the reset value 0x888B gives 8, a threshold of 32, which
  // the weakest default station (35) still passes. A deaf receiver reads 0 and stops only at a
  // threshold of 0.
  int threshold = 4 * ((regs_[0x05] >> 8) & 0xF);
  if (rssi_at(chan_) >= threshold) return finish(false);
  due_ += variant_.seek_step_us;
  refresh_status();
}

// Ends the tune or seek in progress: STC, and SF for a failed seek.
void Chip::finish(bool failed) {
  Job done = job_;
  job_ = Job::None;
  stc_ = true;
  sf_ = failed;
  // A failed seek also leaves the receiver tuned, to the last channel it reached, so sound can
  // return there.
  tuned_ = !deaf_;
  if (done == Job::Tune) {
    chan_ = (regs_[0x03] >> kChanShift) & kChanMask;
    regs_[0x03] &= ~kTune;
    emit("tuned " + mhz(chan_));
  } else {
    std::string dir = regs_[0x02] & kSeekUp ? "seek up: " : "seek down: ";
    regs_[0x02] &= ~kSeek;
    // The channel found goes back into the channel field of 0x03, leaving the band, spacing and
    // other low bits as they were.
    regs_[0x03] = static_cast<uint16_t>((regs_[0x03] & ~(kChanMask << kChanShift)) |
                                        (chan_ & kChanMask) << kChanShift);
    emit(dir + (failed ? "failed at " : "") + mhz(chan_));
  }
  refresh_status();
}

// Runs the job's events, and the crystal's start, in their order up to
// `until`, so that the sound's timeline holds the moment of each.
void Chip::advance_us(uint64_t us) {
  uint64_t until = now_ + us;
  for (;;) {
    uint64_t runs_at = osc_since_ + variant_.oscillator_us;
    // Strictly after now_, so the crystal's start is handled once; with >= the loop would find the
    // same event again without end.
    bool crystal = osc_on_ && enabled() && runs_at > now_ && runs_at <= until;
    // A stalled job stays pending, so its STC does not come while the stall lasts.
    bool job = job_ != Job::None && !stalled_ && due_ <= until;
    // When both fall on the same moment the crystal goes first, so the job's end already finds it
    // running.
    if (job && (!crystal || due_ < runs_at)) {
      // Time moves to the event itself before it is handled, so the sound change noted below
      // carries its exact moment and not the end of the step.
      now_ = due_;
      if (job_ == Job::Tune)
        finish(false);
      else
        seek_step();
    } else if (crystal) {
      now_ = runs_at;
      refresh_status();
    } else {
      break;
    }
    note_sound();
  }
  now_ = until;
  refresh_status(); // FM_READY follows the crystal
  note_sound();
}

uint64_t Chip::now_us() const {
  return now_;
}

// 0x0A and 0x0B follow READCHAN, STC, SF and the station list. While a
// seek runs READCHAN holds its start, or the channel tried, by the variant.
void Chip::refresh_status() {
  bool station = station_at(chan_);
  bool held = job_ == Job::Seek && !variant_.seek_shows_channel;
  uint16_t a = (held ? seek_from_ : chan_) & kChanMask;
  if (stc_) a |= kStc;
  if (sf_) a |= kSf;
  if (station) a |= kSt;
  regs_[0x0A] = a;
  uint16_t b = 0;
  // Strength 60 gives 0x7800; with a station found and the crystal running the register reads
  // 0x7980. A chip that is powered down shows strength 0.
  if (enabled()) b = static_cast<uint16_t>((rssi_at(chan_) & 0x7F) << kRssiShift);
  if (station) b |= kFmTrue;
  // The variant that drops the ready bit now and then does so in next_read_byte(), leaving the
  // register itself intact.
  if (oscillating() && variant_.fm_ready != FmReady::Never) b |= kFmReady;
  regs_[0x0B] = b;
}

// ---- Channels and stations

int Chip::max_chan() const {
  unsigned band = (regs_[0x03] >> 2) & 3, space = regs_[0x03] & 3;
  int top = (kBands[band].end_khz - kBands[band].start_khz) / kSpacingKhz[space];
  // The channel field has 10 bits: 76 to 108 MHz in steps of 25 kHz would need 1280 channels, so
  // the top is cut to 1023.
  return top > kChanMask ? kChanMask : top;
}

int Chip::freq_khz(int chan) const {
  unsigned band = (regs_[0x03] >> 2) & 3, space = regs_[0x03] & 3;
  return kBands[band].start_khz + chan * kSpacingKhz[space];
}

// A deaf receiver hears no station, and no signal at all.
bool Chip::station_at(int chan) const {
  if (deaf_) return false;
  // Compared by frequency, not channel number: 99.0 MHz is channel 120 in the 87 MHz band but 230
  // in the 76 MHz one, both at 100 kHz spacing.
  int f = freq_khz(chan);
  for (const Station &s : stations_)
    if (kBand00StartKhz + s.chan * kBand00SpacingKhz == f) return true;
  return false;
}

int Chip::rssi_at(int chan) const {
  if (deaf_) return 0;
  int f = freq_khz(chan);
  for (const Station &s : stations_)
    if (kBand00StartKhz + s.chan * kBand00SpacingKhz == f) return s.rssi;
  return kNoiseRssi;
}

// "99.0 MHz"; finer spacings show the digits they need ("87.05 MHz").
std::string Chip::mhz(int chan) const {
  int f = freq_khz(chan);
  char text[24];
  if (f % 100 == 0)
    std::snprintf(text, sizeof text, "%d.%d MHz", f / 1000, f % 1000 / 100);
  else if (f % 10 == 0)
    std::snprintf(text, sizeof text, "%d.%02d MHz", f / 1000, f % 1000 / 10);
  else
    std::snprintf(text, sizeof text, "%d.%03d MHz", f / 1000, f % 1000);
  return text;
}

void Chip::emit(const std::string &text) const {
  // The hook runs at once, in the middle of a change. In finish(), for one, it is called before
  // the status registers are refreshed.
  if (on_event) on_event(text);
}

// ---- The bus

bool Chip::start(uint8_t addr7, bool read) {
  // Set first, so that after a refusal write() returns false and read() gives 0xFF until another
  // start succeeds.
  mode_ = Mode::Idle;
  if (presence_ != Presence::Present || now_ < ready_at_) return false;
  if (addr7 == kRandAddr && !variant_.random_access) return false;
  // Asked only for the chip's own addresses, so traffic to other devices does not use up a planned
  // miss.
  if ((addr7 == kSeqAddr || addr7 == kRandAddr) && misses_ack()) return false;
  // A new start forgets a half-sent register: a high byte without its low byte changes nothing.
  low_byte_ = false;
  nacked_ = false;
  if (addr7 == kSeqAddr) {
    mode_ = read ? Mode::SeqRead : Mode::SeqWrite;
    pointer_ = read ? kFirstStatus : kFirstWritable;
    return true;
  }
  if (addr7 == kRandAddr) {
    mode_ = read ? Mode::RandRead : Mode::RandAddress;
    // A random read begins at the address last written, which is how a write of the address
    // followed by a new start selects the register.
    pointer_ = rand_address_;
    return true;
  }
  return false;
}

bool Chip::write(uint8_t byte) {
  switch (mode_) {
  case Mode::RandAddress:
    // Data bytes move pointer_ on but leave rand_address_: after writing 0x05 with one value, a
    // random read starts at 0x05, not 0x06.
    rand_address_ = pointer_ = byte;
    mode_ = Mode::RandWrite;
    return true;
  case Mode::SeqWrite:
  case Mode::RandWrite:
    if (!low_byte_) {
      high_ = byte;
      low_byte_ = true;
      return true;
    }
    low_byte_ = false;
    // High byte first; the register changes, with its effects, when the low byte arrives.
    store(pointer_, static_cast<uint16_t>(high_ << 8 | byte));
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return true;
  default: return false; // nobody is listening, or the chip is sending
  }
}

uint8_t Chip::next_read_byte() {
  uint16_t value = pointer_ < kRegCount ? regs_[pointer_] : 0;
  if (!low_byte_) {
    low_byte_ = true;
    return static_cast<uint8_t>(value >> 8);
  }
  low_byte_ = false;
  uint8_t low = static_cast<uint8_t>(value & 0xFF);
  // Counted per low byte of 0x0B read under this variant; on each kReadyDropEvery-th one the
  // master sees the ready bit as 0.
  if (pointer_ == 0x0B && variant_.fm_ready == FmReady::Drops &&
      ++status_reads_ % kReadyDropEvery == 0)
    low &= static_cast<uint8_t>(~kFmReady);
  pointer_ = static_cast<uint8_t>(pointer_ + 1);
  // A read starting at 0x0A thus passes 49 registers, to 0x3A, before it comes to 0x00.
  if (mode_ == Mode::SeqRead && pointer_ > kLastSequential) pointer_ = 0;
  return low;
}

uint8_t Chip::read(bool ack) {
  if ((mode_ != Mode::SeqRead && mode_ != Mode::RandRead) || nacked_) return 0xFF;
  uint8_t byte = next_read_byte();
  // The byte refused is still delivered; the reads after it give 0xFF until a new start.
  if (!ack) nacked_ = true;
  return byte;
}

void Chip::stop() {
  mode_ = Mode::Idle;
  // Recovery takes two steps: enough clock pulses free SDA, but the chip answers its address again
  // only after this stop.
  if (presence_ == Presence::HoldBus && released_) {
    presence_ = Presence::Present;
    released_ = false;
    emit("bus released");
  }
}

void Chip::clock_pulse() {
  if (presence_ != Presence::HoldBus || released_) return;
  if (++pulses_ >= kRecoveryPulses) released_ = true;
}

bool Chip::sda_held() const {
  return presence_ == Presence::HoldBus && !released_;
}

bool Chip::scl_held() const {
  // Clock pulses do not end this state; it lasts until set_presence() changes it.
  return presence_ == Presence::HoldScl;
}

void Chip::power_up(uint64_t settle_us) {
  // Until then start() refuses the address. The registers are not touched, which is why
  // brown_out() resets them itself.
  ready_at_ = now_ + settle_us;
}

void Chip::brown_out(uint64_t settle_us) {
  reset_registers();
  mode_ = Mode::Idle;
  power_up(settle_us);
  emit("brown-out: registers lost");
  note_sound();
}

void Chip::set_presence(Presence p) {
  // Coming back from absence is a fresh power-on. Moves between the other states, such as a held
  // bus, keep the registers.
  if (presence_ == Presence::Absent && p != Presence::Absent) reset_registers();
  presence_ = p;
  pulses_ = 0;
  released_ = false;
  mode_ = Mode::Idle;
  note_sound();
}

Presence Chip::presence() const {
  return presence_;
}

void Chip::set_variant(const Variant &variant) {
  // A job already under way keeps its due time, but a new oscillator time counts at once, and the
  // status registers follow at their next refresh.
  variant_ = variant;
}

const Variant &Chip::variant() const {
  return variant_;
}

void Chip::set_stalled(bool stalled) {
  stalled_ = stalled;
}

void Chip::set_seek_keeps_stc(bool keeps) {
  seek_keeps_stc_ = keeps;
}

void Chip::miss_acks(unsigned n) {
  // Replaces what is left of an earlier count; it does not add to it.
  acks_to_miss_ = n;
}

void Chip::miss_acks_at_random(unsigned one_in, uint64_t seed) {
  // 0 turns the random misses off, and 1 misses each transfer.
  miss_one_in_ = one_in;
  rng_ = seed;
}

unsigned Chip::missed_acks() const {
  return missed_;
}

// One transfer's draw: a missed acknowledge due now, or one at random
// (splitmix64, so that a seed gives the same glitches on every run).
bool Chip::misses_ack() {
  bool miss = acks_to_miss_ > 0;
  if (miss) {
    // A planned miss takes no random draw, so it does not shift the seeded sequence.
    acks_to_miss_--;
  } else if (miss_one_in_ > 0) {
    uint64_t z = (rng_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    miss = (z ^ (z >> 31)) % miss_one_in_ == 0;
  }
  if (!miss) return false;
  missed_++;
  emit("acknowledge missed");
  return true;
}

void Chip::note_sound() {
  // Has to run after a change to anything audible() depends on, or the timeline dates that change
  // too late.
  bool was = sound_.audible();
  sound_.note(now_, audible());
  if (sound_.audible() != was) emit(was ? "sound off" : "sound on");
}

const SoundTimeline &Chip::sound() const {
  return sound_;
}

uint64_t Chip::longest_silence_us(uint64_t from_us, uint64_t to_us) const {
  return sound_.longest_silence_us(from_us, to_us, now_);
}

// ---- The sound timeline

void SoundTimeline::note(uint64_t at_us, bool audible) {
  // Only changes are stored, so entries alternate between on and off, which the search for
  // silences relies on.
  if (audible != this->audible()) changes_.push_back({at_us, audible});
}

std::optional<uint64_t> SoundTimeline::first_sound_us() const {
  if (changes_.empty()) return std::nullopt;
  return changes_.front().at_us;
}

uint64_t SoundTimeline::longest_silence_us(uint64_t from_us, uint64_t to_us,
                                           uint64_t now_us) const {
  // Time that has not yet passed does not count as silence.
  to_us = std::min(to_us, now_us);
  if (to_us <= from_us) return 0;
  uint64_t longest = 0, since = from_us;
  bool on = false;
  for (const Change &c : changes_) {
    // Changes up to the window's start only settle whether it opens with sound; a silence already
    // running is counted from `from_us`.
    if (c.at_us <= from_us) {
      on = c.audible;
      continue;
    }
    if (c.at_us >= to_us) break;
    if (on)
      since = c.at_us;
    else
      longest = std::max(longest, c.at_us - since);
    on = c.audible;
  }
  // A silence still open at the window's end counts as well. With sound on at 100, off at 300 and
  // on at 450, the window 200 to 1000 gives 150, and 200 to 350 gives 50.
  if (!on) longest = std::max(longest, to_us - since);
  return longest;
}

} // namespace fmchip
