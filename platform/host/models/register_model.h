// The seam between the bus of the simulated chip and its peripheral models:
// each model claims the addresses of its own registers and decodes reads and
// writes of them. The bus (chip.cpp) finds the model for an address, decodes
// the bit-band alias and reports an address that no model claims.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/chip_types.h"
#include "scheduler.h"

namespace sim {

// How a register is reached: by the firmware on the bus, or by a look from
// outside (Chip::peek32) that changes nothing and skips the clock checks.
enum class Access : std::uint8_t { kBus, kPeek };

// Who is told what the chip does on its lines (Chip::add_observer).
using Observers = std::vector<ChipObserver*>;

// Addresses first .. end - 1, and the source of the scheduled events that can
// change their registers (a repeated read of one may then skip ahead to the
// next event while one is pending).
struct AddressWindow {
  std::uint32_t first;
  std::uint32_t end;
  EventSource changed_by = EventSource::kNone;
};

class RegisterModel {
 public:
  RegisterModel() = default;
  RegisterModel(const RegisterModel&) = delete;
  RegisterModel& operator=(const RegisterModel&) = delete;

  // The address ranges this model decodes; the bus hands it every access
  // that falls in one of them and asks no other model.
  virtual std::vector<AddressWindow> windows() const = 0;

  // A read or write of an address in the windows, `width` bytes (1, 2 or 4). Throws
  // BusFault for a width or alignment the register does not take, for an
  // address of the block with no register, and for a block whose clock is off.
  virtual std::uint32_t read(std::uint32_t address, int width, Access access) = 0;
  virtual void write(std::uint32_t address, std::uint32_t value, int width) = 0;

  // The word value a bit-band alias write modifies, at a word in the windows: by
  // default what a 32-bit read gives. A register with no stored value (an
  // input data register) or with a read side effect answers otherwise.
  virtual std::uint32_t bit_write_base(std::uint32_t word) { return read(word, 4, Access::kBus); }

 protected:
  ~RegisterModel() = default;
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

}  // namespace sim
