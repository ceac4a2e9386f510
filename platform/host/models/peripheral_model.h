// The seam between the bus of the simulated chip and its peripheral models.
// A model declares the address windows of its registers (their valid access
// widths, the source of the events that can change them, and a register that
// reads may take on a quick path), decodes the reads and writes the bus hands
// it, and puts its registers back to their reset values on a reset. The chip
// builds its bus, its reset fan-out and its event sources from its table of
// models (peripherals.h); the bus decodes the bit-band alias and reports an
// address that no model claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/chip_types.h"
#include "platform/host/state_hash.h"
#include "scheduler.h"

namespace simchip {

// How a register is reached: by the firmware on the bus, or by a look from
// outside (Chip::peek32) that changes nothing and skips the clock checks.
enum class Access : std::uint8_t { kBus, kPeek };

// Who is told what the chip does on its lines (Chip::add_observer).
using Observers = std::vector<ChipObserver*>;

// Valid access widths of a window, as a mask of the widths in bytes.
inline constexpr std::uint8_t kWidth8 = 1, kWidth16 = 2, kWidth32 = 4;

// A register whose bus reads need none of the model's decode: read(model)
// gives what the model's read() gives for a 32-bit bus read of it, side
// effects and faults included. Polls of a status register and pin reads
// through the bit-band alias take it.
struct QuickRead {
  std::uint32_t address = 0;
  std::uint32_t (*read)(void* model) = nullptr;  // null: the window has none
  void* model = nullptr;
  // Its bits are read through the bit-band alias too, on the same path (the
  // bus maps the alias words of the register as a window of their own).
  bool through_alias = false;
};

// A QuickRead of the register at `address` that calls `Member` on `model`.
template <auto Member, typename Model>
QuickRead quick_read_of(Model& model, std::uint32_t address, bool through_alias = false) {
  return QuickRead{address, [](void* context) { return (static_cast<Model*>(context)->*Member)(); }, &model,
                   through_alias};
}

// Addresses first .. end - 1: the widths they take (an access of another
// width, or not aligned to its own, is a fault the bus raises), the source of
// the scheduled events that can change their registers (a repeated read of
// one may then skip ahead to the next event while one is pending), and the
// register, if any, that reads take on the quick path.
struct AddressWindow {
  std::uint32_t first;
  std::uint32_t end;
  std::uint8_t widths = kWidth32;
  EventSource changed_by = EventSource::kNone;
  QuickRead quick{};
};

class PeripheralModel {
 public:
  PeripheralModel() = default;
  PeripheralModel(const PeripheralModel&) = delete;
  PeripheralModel& operator=(const PeripheralModel&) = delete;
  virtual ~PeripheralModel() = default;

  // The address ranges this model decodes; the bus hands it every access
  // that falls in one of them, at a width the window takes, and asks no
  // other model.
  virtual std::vector<AddressWindow> windows() = 0;

  // A read or write of an address in the windows, at a width its window
  // takes, aligned. Throws BusFault for an address of the block with no
  // register and for a block whose clock is off.
  virtual std::uint32_t read(std::uint32_t address, int width, Access access) = 0;
  virtual void write(std::uint32_t address, std::uint32_t value, int width) = 0;

  // The word value a bit-band alias write modifies, at a word in the windows: by
  // default what a 32-bit read gives. A register with no stored value (an
  // input data register) or with a read side effect answers otherwise.
  virtual std::uint32_t bit_write_base(std::uint32_t word) { return read(word, 4, Access::kBus); }

  // Every register back to its reset value (a power-on or a system reset):
  // what the model has scheduled is dropped; what the outside world does to
  // the chip's lines (a driven pin, bytes arriving) goes on.
  virtual void reset() = 0;

  // Adds every register and every other member that is state (pending
  // event times, generations, queued bytes) to `hash`.
  virtual void digest(StateHash& hash) const = 0;
};

// "0x4000_5000" written as "0x40005000", as faults name addresses.
std::string hex(std::uint32_t value);

// The fault of an access no register answers: "unmapped read32 at 0x40005000".
[[noreturn]] void unmapped(const char* op, std::uint32_t address, int width);

// The fault of a width or alignment a register does not take.
[[noreturn]] void unsupported(const char* op, std::uint32_t address, int width);

// Throws "unsupported <op><bits> at <address>" unless `width` (1, 2 or 4) is
// one of the widths in `allowed_widths` (a mask of 1, 2 and 4) and `address`
// is aligned to it.
inline void check_width(std::uint32_t address, int width, int allowed_widths, const char* op) {
  if (!(allowed_widths & width) || (address & (static_cast<std::uint32_t>(width) - 1)) != 0) [[unlikely]] {
    unsupported(op, address, width);
  }
}

}  // namespace simchip
