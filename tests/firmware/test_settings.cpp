// The settings record in a model of the EEPROM that can lose power in the
// middle of any byte of a save: after the power comes back the receiver
// starts from the old setting or the new one, never from anything else.
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern "C" {
#include "platform.h"
#include "settings.h"
#include "storage.h"
}

namespace {

// ---- State: the memory, and the power that fails after some writes.
struct Memory {
  std::array<uint8_t, STORAGE_SIZE> bytes;
  long writes_left = -1; // -1: the power holds
  int torn_value = -1;   // what the byte being written when it fails holds; -1: its old value
  std::vector<uint16_t> written;
} memory;

void erase() {
  memory.bytes.fill(0xFF);
  memory.writes_left = -1;
  memory.written.clear();
}

} // namespace

extern "C" {
uint8_t storage_read(uint16_t address) {
  return address < STORAGE_SIZE ? memory.bytes[address] : 0xFF;
}

void storage_write(uint16_t address, uint8_t byte) {
  if (address >= STORAGE_SIZE || memory.bytes[address] == byte) return;
  if (memory.writes_left == 0) return; // the power is gone
  memory.written.push_back(address);
  if (memory.writes_left > 0 && --memory.writes_left == 0) {
    if (memory.torn_value >= 0) memory.bytes[address] = static_cast<uint8_t>(memory.torn_value);
    return;
  }
  memory.bytes[address] = byte;
}
}

namespace {

struct Setting {
  int channel, volume;
  bool operator==(const Setting &) const = default;
};

std::string show(const Setting &s) {
  return std::to_string(s.channel) + "/" + std::to_string(s.volume);
}

// What a start reads: the setting, or {-1, -1} for none.
Setting load() {
  uint8_t channel = 0, volume = 0;
  if (!settings_load(&channel, &volume)) return {-1, -1};
  return {channel, volume};
}

void save(Setting s) {
  settings_save(static_cast<uint8_t>(s.channel), static_cast<uint8_t>(s.volume));
}

TEST(Settings, AFreshMemoryHoldsNothingAndEachSaveIsLoaded) {
  erase();
  EXPECT_EQ(load(), (Setting{-1, -1}));
  // Past the sequence number's wrap, and back and forth between copies.
  for (int i = 0; i < 600; ++i) {
    Setting s{i % 211, i % 16};
    save(s);
    ASSERT_EQ(load(), s) << "save " << i;
  }
  // Nothing of it near address 0.
  for (uint16_t address : memory.written)
    EXPECT_GE(address, 0x10);
}

TEST(Settings, APowerFailAtAnyByteOfASaveLeavesTheOldSettingOrTheNew) {
  const Setting before{120, 8}, after{150, 9};
  // The byte being written when the power fails: not yet changed, erased,
  // or half programmed (some of its zero bits written).
  for (int torn : {-1, 0xFF, 0x00, 0x55, 0xAA}) {
    // Saves before this one: from a fresh memory, then as the copies alternate.
    for (int history = 1; history <= 4; ++history) {
      for (long at = 1; at <= 5; ++at) {
        SCOPED_TRACE("torn " + std::to_string(torn) + ", after " + std::to_string(history) +
                     " saves, at write " + std::to_string(at));
        erase();
        for (int h = 0; h < history; ++h)
          save(h + 1 == history ? before : Setting{h, h % 16});
        memory.writes_left = at;
        memory.torn_value = torn;
        save(after);
        memory.writes_left = -1;
        Setting got = load();
        EXPECT_TRUE(got == before || got == after) << show(got);
        // The next save after the power comes back is whole.
        save({7, 3});
        EXPECT_EQ(load(), (Setting{7, 3}));
      }
    }
  }
}

TEST(Settings, OneSpoiledCopyLeavesTheOtherBothLeaveNothing) {
  erase();
  save({100, 5});
  save({101, 6});
  // Spoil each byte of the newer copy in turn: the older one is taken.
  for (uint16_t at = 0; at < STORAGE_SIZE; ++at) {
    if (memory.bytes[at] == 0xFF) continue;
    SCOPED_TRACE("byte " + std::to_string(at));
    auto kept = memory.bytes;
    memory.bytes[at] ^= 0x10;
    Setting got = load();
    EXPECT_TRUE(got == (Setting{100, 5}) || got == (Setting{101, 6})) << show(got);
    memory.bytes = kept;
  }
  // Values out of range are never taken, even with a check that holds.
  erase();
  memory.bytes.fill(0x00);
  EXPECT_EQ(load(), (Setting{-1, -1}));
}

TEST(Settings, TheFirstLayoutIsCarriedOverOnce) {
  const struct {
    std::array<uint8_t, 3> first; // channel, volume, check at address 0
    Setting expected;
  } cases[] = {
      {{120, 8, 120 ^ 8 ^ 0xA5}, {120, 8}}, {{0, 15, 0 ^ 15 ^ 0xA5}, {0, 15}},
      {{120, 8, 0x00}, {-1, -1}},           // its check fails
      {{250, 8, 250 ^ 8 ^ 0xA5}, {-1, -1}}, // not a channel
      {{0xFF, 0xFF, 0xFF}, {-1, -1}},       // never written
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(show(c.expected));
    erase();
    std::copy(c.first.begin(), c.first.end(), memory.bytes.begin());
    EXPECT_EQ(load(), c.expected);
    // Carried over: the old bytes no longer matter, and a save wins.
    memory.bytes[0] ^= 0xFF;
    EXPECT_EQ(load(), c.expected);
    save({33, 4});
    EXPECT_EQ(load(), (Setting{33, 4}));
  }
  // A memory that holds both: the new layout's copy wins.
  erase();
  save({60, 2});
  memory.bytes[0] = 120, memory.bytes[1] = 8, memory.bytes[2] = 120 ^ 8 ^ 0xA5;
  EXPECT_EQ(load(), (Setting{60, 2}));
}

} // namespace
