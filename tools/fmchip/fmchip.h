// fmchip: a register-level model of the reference receiver's FM chip, as the
// firmware sees it over I2C. Used by the firmware's host tests and by the
// emulated board, which puts it on the simulated TWI bus.
//
// The model follows the chip's fact sheet, and where real parts differ or
// the sheet gives a range it takes the harshest case by default (Variant
// holds the others). Where the sheet is silent it chooses, and says so here:
//   - Reset values (power-up, brown-out, soft reset): 0x00 = 0x5804, 0x03 =
//     0x4FC0, 0x04 = 0x0400, 0x05 = 0x888B, 0x07 = 0x42C6, 0x0A = 0x013F
//     (READCHAN 319, no channel of the band), every other register 0.
//   - Writable registers are 0x02..0x09; writes to the others are dropped.
//     A register takes effect when its second (low) byte arrives. For
//     kSoftResetUs after a soft reset every write is dropped.
//   - 0x10 reads run 0x0A..0x3A (0 above 0x0F), then wrap to 0x00 and go on
//     upward. 0x11 (where the variant answers it) reads and writes start at
//     the address byte and go upward; addresses above 0x0F read 0 and take
//     no writes.
//   - The crystal oscillator starts when ENABLE goes to 1 (and, by the
//     variant, on a soft reset) and runs Variant::oscillator_us later (by
//     default kOscillatorUs, the programming guide's wait). FM_READY, by the
//     variant, is never set, or reads 1 while the crystal runs (on every
//     read, or all but one read of 0x0B in kReadyDropEvery). A tune asked
//     before the crystal runs, by the variant, completes deaf (STC on time,
//     RSSI 0, FM_TRUE 0, no sound until the next tune), is lost (it never
//     completes) or waits for the crystal; an early seek likewise hears
//     nothing (and fails round the band), is lost, or waits.
//   - READCHAN while a seek runs, by the variant, holds the channel the seek
//     started from until STC, or follows the channels tried.
//   - Tune and seek work only while ENABLE is 1. A tune sets STC kTuneUs
//     after the write (or after the oscillator runs). A seek steps one
//     channel per Variant::seek_step_us and stops at the first channel whose
//     RSSI is at least 4 x SEEKTH (so SEEKTH 8 needs RSSI 32; a channel
//     without a station has kNoiseRssi). With SKMODE 0 it wraps round;
//     coming back to where it started is a failure (SF), and READCHAN then
//     holds the last channel it tried, not where it began. A seek from no
//     channel of the band (319) starts at the band's far end. With SKMODE 1 it
//     fails at the band's end (SF, READCHAN the end). After a seek CHAN
//     holds the channel reached. Writing TUNE = 1 during a seek ends the
//     seek and tunes; writing 0x03 without TUNE retunes nothing.
//   - Bands other than 00 and spacings other than 00 map channels to
//     frequencies as the sheet says; a station is on a channel whose
//     frequency equals the station's.
//   - ST and FM_TRUE are 1 on a channel with a station.
//   - VOLUME 0 mutes the output and leaves it at high impedance, as DHIZ = 0
//     does: outputs_driven() tells.
//   - A chip switched from Absent back to Present has lost power: its
//     registers return to their reset values and its oscillator stops.
//   - After power_up() (and a brown_out()) it answers no address for the
//     settle time it is given: "a few hundred milliseconds" on the sheet.
//   - Faults of real modules, off unless a test sets them: a stalled chip
//     (its crystal stopped) starts tunes and seeks and never ends them; a
//     chip may leave STC as it stood when a seek starts (the sheet says only
//     that TUNE clears it), so that STC alone does not tell a seek's end;
//     and transfers that miss their acknowledge (a glitch on long leads):
//     the address byte goes unanswered, and the registers are kept.
//   - The chip plays (audible()) only with the crystal running, a tune or
//     seek completed and not deaf, DMUTE set and the outputs driven; a tune
//     or seek under way is silent. sound() records each change in model
//     time, so that a test asks how long the radio was silent.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fmchip {

// How the chip behaves on the bus.
enum class Presence {
  Present, // answers 0x10 and 0x11
  Absent,  // answers no address (no ACK): a missing or unpowered module
  HoldBus, // holds SDA low: every start fails until the master recovers the bus
  HoldScl, // holds SCL low for good (a module stuck in a clock stretch): nothing completes
};

struct Station {
  int chan; // channel in band 00 / 100 kHz units: frequency = 87.0 MHz + chan * 0.1
  int rssi; // 0..127
};

constexpr uint8_t kSeqAddr = 0x10;         // sequential access
constexpr uint8_t kRandAddr = 0x11;        // random access
constexpr uint16_t kChipId = 0x5804;       // register 0x00
constexpr int kResetChan = 319;            // READCHAN after a reset: no channel of the band
constexpr uint64_t kTuneUs = 50000;        // TUNE = 1 to STC: the maker's sequence waits 50 ms
constexpr uint64_t kSeekStepUs = 35000;    // one channel of a seek, by default
constexpr uint64_t kOscillatorUs = 500000; // ENABLE (or a soft reset) to a running crystal
constexpr uint64_t kSoftResetUs = 1000; // writes dropped after a soft reset: drivers wait 1 ms on
constexpr int kNoiseRssi = 8;           // RSSI of a channel without a station
constexpr int kDefaultRssi = 48;        // RSSI of a parsed station
constexpr unsigned kRecoveryPulses = 9; // SCL pulses that free a held SDA

constexpr unsigned kReadyDropEvery = 4; // FmReady::Drops: one read of 0x0B in this many clears it

// What a tune (or seek) asked before the crystal runs does.
enum class EarlyTune {
  Deaf, // completes on time but hears nothing until the next tune: STC set, RSSI 0, FM_TRUE 0
  Lost, // never completes
  Late, // completes once the crystal runs
};

// How FM_READY reads.
enum class FmReady {
  Never,    // always 0, on a chip that otherwise works
  Drops,    // 1 while the crystal runs, but 0 on one read in kReadyDropEvery
  Reliable, // 1 exactly while the crystal runs
};

// Where modules sold under the chip's name differ, or where the evidence
// leaves the behaviour open. The defaults are the harshest case the
// evidence allows: a deaf early tune says STC like a good one, so only the
// status after it tells; FM_READY never set fails every firmware that
// trusts it, not only some reads; a held READCHAN shows a seek no progress
// at all. 0x11 is answered by default, as genuine parts do.
struct Variant {
  bool reset_restarts_oscillator = true;  // a soft reset starts the crystal's wait again
  EarlyTune early_tune = EarlyTune::Deaf; // a tune before the crystal runs
  bool random_access = true;              // answers 0x11 (false: 0x10 alone, as some modules)
  bool seek_shows_channel = false;        // READCHAN follows a seek (false: held until STC)
  FmReady fm_ready = FmReady::Never;      // how far FM_READY can be trusted
  uint64_t seek_step_us = kSeekStepUs;    // a seek's time for each channel tried
  uint64_t oscillator_us = kOscillatorUs; // ENABLE to a running crystal: longer on a slow one
};

// When the chip's sound came and went, in model time: it starts silent at 0.
class SoundTimeline {
public:
  struct Change {
    uint64_t at_us;
    bool audible;
  };
  void note(uint64_t at_us, bool audible); // records a change only
  const std::vector<Change> &changes() const { return changes_; }
  bool audible() const { return !changes_.empty() && changes_.back().audible; }
  // The first moment of sound, if there was one.
  std::optional<uint64_t> first_sound_us() const;
  // The longest stretch without sound within [from_us, to_us] (to_us is
  // clamped to the last moment the timeline knows, now_us).
  uint64_t longest_silence_us(uint64_t from_us, uint64_t to_us, uint64_t now_us) const;

private:
  std::vector<Change> changes_;
};

class Chip {
public:
  explicit Chip(std::vector<Station> stations = default_stations(), const Variant &variant = {});
  static std::vector<Station> default_stations();
  // Parses "99.0,101.7,104.3" (MHz, 87.0 to 108.0 in steps of 0.1) into
  // stations of kDefaultRssi; false on a bad list. An empty text is no
  // stations at all.
  static bool parse_stations(const std::string &list, std::vector<Station> &out);

  // ---- The bus, as the master drives it, one byte-level event at a time.
  bool start(uint8_t addr7, bool read); // START or repeated START + address; true = ACK
  bool write(uint8_t byte);             // true = ACK
  uint8_t read(bool ack);               // the master's ACK (more) or NACK (last) after the byte
  void stop();
  // Bus recovery: one SCL pulse generated by the master. While HoldBus, the
  // chip lets SDA go after 9 pulses (and a stop), and then behaves as Present.
  void clock_pulse();
  bool sda_held() const;
  bool scl_held() const;

  // ---- Power: VCC applied now, and the module alone losing it for a moment
  // (a brown-out, a loose wire): its registers go back to their reset values.
  void power_up(uint64_t settle_us);
  void brown_out(uint64_t settle_us);

  // ---- Model time: the master's clock; STC after a tune or a seek depends on it.
  void advance_us(uint64_t us);
  uint64_t now_us() const;

  // ---- For tests and the board's log.
  uint16_t reg(unsigned r) const; // 0x00..0x0F as the chip holds them
  void set_presence(Presence p);
  Presence presence() const;
  void set_variant(const Variant &variant);
  const Variant &variant() const;
  bool oscillating() const;    // enabled, and the crystal has had its time
  bool outputs_driven() const; // enabled, DHIZ, and VOLUME above 0
  bool audible() const;        // playing: see the list above
  void set_stalled(bool stalled);
  void set_seek_keeps_stc(bool keeps);
  // Transfers (a START or repeated START with the chip's address) that miss
  // their acknowledge while the chip keeps its registers: the next n, and
  // from now on one in one_in at random, from that random seed (0: none).
  void miss_acks(unsigned n);
  void miss_acks_at_random(unsigned one_in, uint64_t seed);
  unsigned missed_acks() const; // how many have been missed so far
  // The sound over time, and the longest silence within [from_us, to_us].
  const SoundTimeline &sound() const;
  uint64_t longest_silence_us(uint64_t from_us, uint64_t to_us) const;
  // Called with a short text a person reads, on each completed action:
  // "tuned 99.0 MHz", "seek up: 101.7 MHz", "seek down: failed at 99.0 MHz",
  // "seek up: stopped at 95.3 MHz", "volume 9", "soft reset", "powered up",
  // "powered down", "muted"/"unmuted", "bus released", "tune lost: the
  // crystal is not running yet", "writes dropped: still in its soft reset",
  // "outputs at high impedance", "tune deaf: the crystal is not running
  // yet", "sound on", "sound off".
  std::function<void(const std::string &)> on_event;

private:
  // What the bus transaction in progress does with the bytes.
  enum class Mode { Idle, SeqWrite, SeqRead, RandAddress, RandWrite, RandRead };
  enum class Job { None, Tune, Seek };

  void reset_registers();
  void store(unsigned r, uint16_t value);
  void on_reg02(uint16_t old, uint16_t now);
  void on_reg03(uint16_t now);
  void start_tune();
  void start_seek();
  bool wait_for_oscillator(const char *what);
  void seek_step();
  void finish(bool failed);
  void refresh_status();
  uint8_t next_read_byte();
  bool enabled() const;
  void start_oscillator();
  int max_chan() const;
  int freq_khz(int chan) const;
  int rssi_at(int chan) const;
  bool station_at(int chan) const;
  std::string mhz(int chan) const;
  void emit(const std::string &text) const;
  void note_sound();
  bool misses_ack();

  // ---- State: registers, the bus transaction, the job that runs in time.
  std::vector<Station> stations_; // band 00 channels with a station
  uint16_t regs_[16] = {};        // as the chip holds them; 0x0A/0x0B kept current
  Presence presence_ = Presence::Present;
  unsigned pulses_ = 0;   // recovery pulses seen while holding SDA
  bool released_ = false; // HoldBus: enough pulses, waiting for the stop
  Mode mode_ = Mode::Idle;
  uint8_t pointer_ = 0;      // register the next byte goes to or comes from
  bool low_byte_ = false;    // the next byte is a register's low byte
  uint8_t high_ = 0;         // a written high byte awaiting its low byte
  uint8_t rand_address_ = 0; // last address written to 0x11, for its reads
  bool nacked_ = false;      // the master ended the read with a NACK
  uint64_t now_ = 0;         // model time, microseconds
  uint64_t ready_at_ = 0;    // answers no address before this, after its power came
  Job job_ = Job::None;
  uint64_t due_ = 0;   // when the job's next event happens
  int chan_ = 0;       // READCHAN
  int seek_start_ = 0; // where the seek began, in the band
  int seek_from_ = 0;  // READCHAN when it began (held there, by the variant)
  bool stc_ = false, sf_ = false;
  bool stalled_ = false, seek_keeps_stc_ = false; // the faults above
  bool deaf_ = false; // the last tune or seek was asked before the crystal ran (EarlyTune::Deaf)
  Variant variant_;
  bool osc_on_ = false;       // the crystal is starting or running
  uint64_t osc_since_ = 0;    // when it started
  uint64_t reset_until_ = 0;  // writes are dropped before this, after a soft reset
  bool told_dropped_ = false; // the dropped writes of this reset are in the log
  bool tuned_ = false;        // a tune or seek has completed, and hears (not deaf)
  unsigned status_reads_ = 0; // reads of 0x0B, for FmReady::Drops
  unsigned acks_to_miss_ = 0; // transfers still to go unanswered
  unsigned miss_one_in_ = 0;  // a transfer in this many is unanswered at random (0: none)
  uint64_t rng_ = 0;          // its generator's state
  unsigned missed_ = 0;       // transfers missed so far
  SoundTimeline sound_;       // audible() over model time
};

} // namespace fmchip
