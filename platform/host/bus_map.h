// The bus decode of the simulated chip: which model claims an address.
//
// A page table of 256-byte pages (a first level by the address's top twelve
// bits, a second level made only where a window lies) names the window that
// lies in a page; a page that holds more than one window is searched. The
// window found last is remembered: a run of accesses to one peripheral skips
// the table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "models/register_model.h"

namespace sim {

class BusMap {
 public:
  // Adds a window; windows must not overlap.
  void add(const AddressWindow& window, RegisterModel* model) {
    entries_.push_back(Entry{window.first, window.end - window.first, model});
    const auto index = static_cast<std::uint16_t>(entries_.size());
    for (std::uint64_t page = window.first >> kPageBits; page <= (std::uint64_t{window.end} - 1) >> kPageBits; ++page) {
      auto& table = tables_[page >> kSecondLevelBits];
      if (!table) table = std::make_unique<SecondLevel>();
      std::uint16_t& slot = (*table)[page & kSecondLevelMask];
      slot = slot == 0 ? index : kSeveral;
    }
  }

  // The model whose window holds `address`, or null.
  RegisterModel* find(std::uint32_t address) {
    if (RegisterModel* model = find_last(address)) return model;
    return find_in_table(address);
  }

  // The model of the window found last when it holds `address`, else null.
  RegisterModel* find_last(std::uint32_t address) const {
    return address - last_.first < last_.size ? last_.model : nullptr;
  }

 private:
  static constexpr int kPageBits = 8;
  static constexpr int kSecondLevelBits = 12;
  static constexpr std::uint32_t kSecondLevelMask = (1u << kSecondLevelBits) - 1;
  static constexpr std::uint16_t kSeveral = 0xFFFF;  // more than one window in the page

  struct Entry {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    RegisterModel* model = nullptr;
  };
  using SecondLevel = std::array<std::uint16_t, std::size_t{1} << kSecondLevelBits>;  // entry index + 1, 0 none

  RegisterModel* find_in_table(std::uint32_t address) {
    const auto& table = tables_[address >> (kPageBits + kSecondLevelBits)];
    if (!table) return nullptr;
    const std::uint16_t slot = (*table)[(address >> kPageBits) & kSecondLevelMask];
    if (slot == 0) return nullptr;
    if (slot != kSeveral) return claim(entries_[slot - 1u], address);
    for (const Entry& entry : entries_) {
      if (RegisterModel* model = claim(entry, address)) return model;
    }
    return nullptr;
  }

  RegisterModel* claim(const Entry& entry, std::uint32_t address) {
    if (address - entry.first >= entry.size) return nullptr;
    last_ = entry;
    return entry.model;
  }

  std::vector<Entry> entries_;
  std::array<std::unique_ptr<SecondLevel>, std::size_t{1} << (32 - kPageBits - kSecondLevelBits)> tables_;
  Entry last_;
};

}  // namespace sim
