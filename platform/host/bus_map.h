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
  // A window as the bus keeps it: its addresses, the model that decodes
  // them and the source of the events that can change them.
  struct Window {
    std::uint32_t first = 0;
    std::uint32_t size = 0;
    RegisterModel* model = nullptr;
    EventSource changed_by = EventSource::kNone;
  };

  // Adds a window; windows must not overlap.
  void add(const AddressWindow& window, RegisterModel* model) {
    windows_.push_back(Window{window.first, window.end - window.first, model, window.changed_by});
    const auto index = static_cast<std::uint16_t>(windows_.size());
    for (std::uint64_t page = window.first >> kPageBits; page <= (std::uint64_t{window.end} - 1) >> kPageBits; ++page) {
      auto& table = tables_[page >> kSecondLevelBits];
      if (!table) table = std::make_unique<SecondLevel>();
      std::uint16_t& slot = (*table)[page & kSecondLevelMask];
      slot = slot == 0 ? index : kSeveral;
    }
  }

  // The window that holds `address`, or null; valid until the next find.
  const Window* find_window(std::uint32_t address) {
    if (address - last_.first < last_.size) return &last_;
    return find_in_table(address);
  }

  // The model whose window holds `address`, or null.
  RegisterModel* find(std::uint32_t address) {
    const Window* window = find_window(address);
    return window != nullptr ? window->model : nullptr;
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

  using SecondLevel = std::array<std::uint16_t, std::size_t{1} << kSecondLevelBits>;  // window index + 1, 0 none

  const Window* find_in_table(std::uint32_t address) {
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
    last_ = window;
    return &last_;
  }

  std::vector<Window> windows_;
  std::array<std::unique_ptr<SecondLevel>, std::size_t{1} << (32 - kPageBits - kSecondLevelBits)> tables_;
  Window last_;
};

}  // namespace sim
