// One GPIO port of the simulated chip: CRL, CRH, IDR, ODR, BSRR, BRR (LCKR
// reads 0 and ignores writes). A pin reads what its configuration and the
// outside world make of it: an output its ODR bit, an input the level the
// plant drives, else its pull (ODR 1: up) or 0 when floating. Observers hear
// of every change of a general-purpose output's level.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/host/chip.h"
#include "clock_tree.h"
#include "register_model.h"
#include "scheduler.h"

namespace sim {

inline constexpr int kPinsPerPort = 16;

class GpioModel final : public RegisterModel {
 public:
  // The port at `base`, clocked by `enable_bit` of APB2ENR.
  GpioModel(Port port, std::uint32_t base, std::uint32_t enable_bit, const ClockTree& clocks,
            const Scheduler& scheduler, const Observers& observers);

  std::vector<AddressWindow> windows() const override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  std::uint32_t bit_write_base(std::uint32_t word) override;

  // The outside world: drives a pin (0..15) or lets it go.
  void drive(int pin, bool level) { external_[pin] = level; }
  void release(int pin) { external_[pin].reset(); }
  // The level the pin shows in IDR.
  bool level(int pin) const;

 private:
  std::uint32_t pin_config(int pin) const;
  std::uint32_t idr() const;
  void require_clock(std::uint32_t address, Access access) const;
  void report_outputs();

  Port port_;
  std::uint32_t base_;
  std::uint32_t enable_bit_;
  const ClockTree& clocks_;
  const Scheduler& scheduler_;
  const Observers& observers_;

  std::uint32_t crl_, crh_, odr_ = 0;
  std::array<std::optional<bool>, kPinsPerPort> external_{};
  std::array<bool, kPinsPerPort> reported_{};  // last output level told to observers
};

}  // namespace sim
