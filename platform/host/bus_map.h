// The bus decode of the simulated chip: which window claims an address.
//
// A page table of 256-byte pages (a first level by the address's top twelve
// bits, a second level made only where a window lies) names the window that
// lies in a page; a page that holds more than one window is searched. The
// window found last is remembered: a run of accesses to one peripheral skips
// the table. Windows never move once added, so a window found stays valid
// while handlers run and find others.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "models/peripheral_model.h"
#include "platform/registers.h"

namespace simchip {

inline bool in_bit_band_alias(std::uint32_t address) {
  return address >= PERIPH_BB_BASE && address < PERIPH_BB_BASE + PERIPH_SIZE * 32;
}

class BusMap {
 public:
  // A window as the bus keeps it: its addresses and widths, the model that
  // decodes them, the source of the events that can change them and its
  // quick read. An alias window holds the bit-band alias words of its quick
  // register: a read of one gives that word's bit of the register.
  struct Window {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    PeripheralModel* model = nullptr;
    EventSource changed_by = EventSource::kNone;
    std::uint8_t widths = 0;
    bool alias = false;
    QuickRead quick{};
  };

  BusMap() = default;
  BusMap(const BusMap&) = delete;
  BusMap& operator=(const BusMap&) = delete;

  // Adds a model's window, and the alias window of its quick register when
  // that is read through the alias; windows must not overlap.
  void add(const AddressWindow& window, PeripheralModel* model) {
    insert(Window{window.first, window.end - window.first, model, window.changed_by, window.widths, false,
                  window.quick});
    if (window.quick.read != nullptr && window.quick.through_alias) {
      QuickRead bits = window.quick;
      bits.address = 0;  // the alias words are not the register itself
      insert(Window{bitband(window.quick.address, 0), 32 * 4, model, EventSource::kNone, kWidth32, true, bits});
    }
  }

  // The window that holds `address`, or null.
  [[gnu::always_inline]] const Window* find(std::uint32_t address) {
    if (address - last_->first < last_->size) return last_;
    return find_in_table(address);
  }

 private:
  static constexpr int kPageBits = 8;
  static constexpr int kSecondLevelBits = 12;
  static constexpr std::uint32_t kSecondLevelMask = (1u << kSecondLevelBits) - 1;
  static constexpr std::uint16_t kSeveral = 0xFFFF;  // more than one window in the page

  using SecondLevel = std::array<std::uint16_t, std::size_t{1} << kSecondLevelBits>;  // window index + 1, 0 none

  void insert(const Window& window) {
    windows_.push_back(window);
    const auto index = static_cast<std::uint16_t>(windows_.size());
    const std::uint64_t end = std::uint64_t{window.first} + window.size;
    for (std::uint64_t page = window.first >> kPageBits; page <= (end - 1) >> kPageBits; ++page) {
      auto& table = tables_[page >> kSecondLevelBits];
      if (!table) table = std::make_unique<SecondLevel>();
      std::uint16_t& slot = (*table)[page & kSecondLevelMask];
      slot = slot == 0 ? index : kSeveral;
    }
  }

  [[gnu::noinline]] const Window* find_in_table(std::uint32_t address) {
    const auto& table = tables_[address >> (kPageBits + kSecondLevelBits)];
    if (!table) return nullptr;
    const std::uint16_t slot = (*table)[(address >> kPageBits) & kSecondLevelMask];
    if (slot == 0) return nullptr;
    if (slot != kSeveral) return claim(windows_[slot - 1u], address);
    for (const Window& window : windows_) {
      if (const Window* found = claim(window, address)) return found;
    }
    return nullptr;
  }

  const Window* claim(const Window& window, std::uint32_t address) {
    if (address - window.first >= window.size) return nullptr;
    last_ = &window;
    return last_;
  }

  std::deque<Window> windows_;  // never move: last_ and callers point into it
  std::array<std::unique_ptr<SecondLevel>, std::size_t{1} << (32 - kPageBits - kSecondLevelBits)> tables_;
  Window none_;  // claims nothing (size 0): last_ before the first find
  const Window* last_ = &none_;
};

}  // namespace simchip
