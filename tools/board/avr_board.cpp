#include "avr_board.h"
#include "ihex.h"

#include <simavr/avr_eeprom.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace board {

namespace {

constexpr const char *kMcu = "atmega328p";
constexpr size_t kEepromSize = 1024; // the ATmega328P's

AvrBoard *current = nullptr; // the board the simulator's logger speaks of (one per process)

// The library's messages without their colour escapes and line end.
std::string plain(const char *format, va_list ap) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, ap);
  std::string out;
  for (const char *p = buf; *p; p++) {
    if (*p == '\x1b') {
      while (*p && *p != 'm')
        p++;
      if (!*p) break;
      continue;
    }
    if (*p != '\n') out += *p;
  }
  return out;
}

// What the ELF reader allocated; the part keeps copies of code and data,
// and the symbols themselves only in a library built for tracing.
void free_firmware(const avr_t *avr, elf_firmware_t &fw) {
  free(fw.flash);
  free(fw.eeprom);
  free(fw.fuse);
  free(fw.lockbits);
  if (!avr->trace_data)
    for (uint32_t i = 0; i < fw.symbolcount; i++)
      free(fw.symbol[i]);
  free(static_cast<void *>(fw.symbol));
}

// What a firmware file holds, told from its first bytes rather than its
// name: the library's ELF reader takes a folder, a text file or a short
// junk file for an empty flash and runs it.
enum class Format { Elf, Hex };

constexpr size_t kElfHeader = 52;       // an ELF32 file's header
constexpr uint8_t kElfClass32 = 1;      // e_ident[EI_CLASS]
constexpr uint8_t kElfLittleEndian = 1; // e_ident[EI_DATA]
constexpr uint16_t kElfMachineAvr = 83; // e_machine: EM_AVR

// Why the board cannot run the file at `path` ("" when it can), and its format.
std::string check_firmware(const std::string &path, Format &format) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": " + strerror(errno);
  if (S_ISDIR(st.st_mode)) return path + ": a folder, not a firmware file";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + ": " + strerror(errno);
  unsigned char head[kElfHeader];
  ssize_t n = read(fd, head, sizeof head);
  int read_errno = errno;
  close(fd);
  if (n < 0) return path + ": " + strerror(read_errno);
  size_t got = static_cast<size_t>(n);
  if (got >= 4 && memcmp(head,
                         "\x7f"
                         "ELF",
                         4) == 0) {
    format = Format::Elf;
    if (got < kElfHeader || head[4] != kElfClass32 || head[5] != kElfLittleEndian ||
        (head[18] | head[19] << 8) != kElfMachineAvr)
      return path + ": an ELF file, but not an AVR program";
    return "";
  }
  format = Format::Hex;
  size_t first = 0;
  while (first < got && (head[first] == '\r' || head[first] == '\n')) // blank lines, as read_hex
    first++;
  if (first == got || head[first] != ':')
    return path + ": neither an ELF file nor Intel HEX, not a firmware";
  return "";
}

// The owner paces the part against the wall clock itself.
void no_sleep(avr_t *, avr_cycle_count_t) {}

} // namespace

// Our module on the simulator's IO list: only for its reset hook.
struct AvrBoard::Io {
  avr_io_t io{};
  AvrBoard *board = nullptr;
};

AvrBoard::AvrBoard(TwiBus *bus, BoardEvents events)
    : events_(std::move(events)), avr_(make_part(this)),
      twi_(avr_, bus, [this](const std::string &what) { report(what); }),
      uart_(avr_, events_.uart_sent, events_.uart_received), system_(avr_),
      io_(std::make_unique<Io>()) {
  io_->board = this;
  io_->io.kind = "quelta-board";
  io_->io.reset = reset_hook;
  avr_register_io(avr_, &io_->io);
  reset();
}

AvrBoard::~AvrBoard() {
  avr_terminate(avr_);
  free(avr_); // allocated by the part's maker with malloc; terminate leaves it
  if (current == this) current = nullptr;
}

// A library without the part is a broken installation: nothing can run.
avr_t *AvrBoard::make_part(AvrBoard *board) {
  current = board;
  avr_global_logger_set(logger);
  avr_t *avr = avr_make_mcu_by_name(kMcu);
  if (!avr) {
    fprintf(stderr, "quelta-board: the simulator has no %s\n", kMcu);
    exit(1);
  }
  avr_init(avr);
  avr->frequency = kCpuHz;
  avr->log = LOG_ERROR;
  avr->sleep = no_sleep;
  return avr;
}

void AvrBoard::reset_hook(avr_io_t *io) {
  reinterpret_cast<Io *>(io)->board->reset();
}

void AvrBoard::reset() {
  ResetCause cause = !powered_                  ? ResetCause::PowerOn
                     : external_reset_          ? ResetCause::External
                     : system_.watchdog_fired() ? ResetCause::Watchdog
                                                : ResetCause::External;
  powered_ = true;
  external_reset_ = false;
  // A bootloader leaves through the watchdog; a firmware's is a fault.
  if (cause == ResetCause::Watchdog && !system_.bootloader_watchdog()) report("watchdog reset");
  twi_.reset();
  uart_.reset();
  system_.reset(cause);
  if (events_.reset) events_.reset(cause);
}

void AvrBoard::reset_external() {
  external_reset_ = true;
  avr_reset(avr_);
}

// The library's errors, in words; its crash note is left to run_until,
// which knows the state the part stopped in.
void AvrBoard::logger(avr_t *avr, const int level, const char *format, va_list ap) {
  if (!current || level > LOG_ERROR || (avr && avr != current->avr_)) return;
  std::string text = plain(format, ap);
  unsigned pc, sp, opcode;
  if (text.find("sadly_crashed") != std::string::npos) return;
  if (sscanf(text.c_str(), "CORE: *** %x: Invalid Opcode SP=%x O=%x", &pc, &sp, &opcode) == 3) {
    char words[64];
    snprintf(words, sizeof words, "undefined instruction 0x%04x at 0x%04x", opcode, pc);
    text = words;
  }
  current->report(text);
}

void AvrBoard::report(const std::string &what) {
  if (events_.fault) events_.fault(what);
}

std::vector<uint8_t> AvrBoard::eeprom() const {
  std::vector<uint8_t> bytes(kEepromSize);
  avr_eeprom_desc_t d{bytes.data(), 0, kEepromSize};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_GET, &d); // simavr 1.6 answers -1 even when it copied
  return bytes;
}

void AvrBoard::set_eeprom(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), kEepromSize));
  if (copy.empty()) return;
  avr_eeprom_desc_t d{copy.data(), 0, static_cast<uint32_t>(copy.size())};
  avr_ioctl(avr_, AVR_IOCTL_EEPROM_SET, &d);
}

std::string AvrBoard::load_bootloader(const std::string &path, uint32_t start) {
  auto chunks = read_hex(path);
  if (!chunks) return "cannot read " + path + " as Intel HEX";
  for (const HexChunk &c : *chunks)
    if (c.address < start || c.address + c.bytes.size() > avr_->flashend + 1)
      return path + " does not fit in the boot section";
  for (HexChunk &c : *chunks)
    avr_loadcode(avr_, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.address);
  avr_->codeend = avr_->flashend;
  avr_->reset_pc = start;
  avr_->pc = start; // the part is at its power-on reset still
  system_.set_boot_section(start);
  return "";
}

std::string AvrBoard::load(const std::string &path) {
  Format format = Format::Elf;
  if (std::string why = check_firmware(path, format); !why.empty()) return why;
  if (format == Format::Hex) {
    auto chunks = read_hex(path);
    if (!chunks) return path + ": not a whole Intel HEX file (a bad record, or no end record)";
    for (HexChunk &c : *chunks) {
      if (c.address + c.bytes.size() > avr_->flashend + 1)
        return path + " does not fit in the flash";
      avr_loadcode(avr_, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.address);
    }
    avr_->codeend = avr_->flashend;
  } else {
    elf_firmware_t fw{};
    if (elf_read_firmware(path.c_str(), &fw) != 0) return "cannot read " + path + " as ELF";
    fw.frequency = kCpuHz;
    avr_load_firmware(avr_, &fw);
    avr_->frequency = kCpuHz;
    free_firmware(avr_, fw);
  }
  return "";
}

uint64_t AvrBoard::cycle() const {
  return avr_->cycle;
}

double AvrBoard::seconds() const {
  return static_cast<double>(avr_->cycle) / kCpuHz;
}

bool AvrBoard::sleeping() const {
  return avr_->state == cpu_Sleeping;
}

bool AvrBoard::run_until(uint64_t cycle) {
  while (avr_->cycle < cycle) {
    if (system_.starting_up()) {
      system_.start_up(std::min(cycle, system_.start_up_until()));
      continue;
    }
    int state = avr_run(avr_);
    system_.after_run();
    if (state == cpu_Crashed) {
      char pc[32];
      snprintf(pc, sizeof pc, "0x%04x", avr_->pc);
      report(std::string("firmware crashed (pc ") + pc + ")");
      return false;
    }
    if (state == cpu_Done) {
      report("firmware stopped: it sleeps with interrupts off, nothing can wake it");
      return false;
    }
  }
  return true;
}

} // namespace board
