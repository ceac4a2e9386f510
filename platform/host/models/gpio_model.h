// One GPIO port of the simulated chip: CRL, CRH, IDR, ODR, BSRR, BRR (LCKR
// reads 0 and ignores writes). A pin reads what its configuration and the
// outside world make of it: an output its ODR bit, an input the level the
// plant drives, else its pull (ODR 1: up) or 0 when floating. Observers hear
// of every change of a general-purpose output's level.
#pragma once

#include <cstdint>

#include "platform/host/chip_types.h"
#include "platform/registers.h"
#include "clock_tree.h"
#include "model_context.h"
#include "scheduler.h"

namespace simchip {

inline constexpr int kPinsPerPort = 16;

class GpioModel final : public PeripheralModel {
 public:
  // The port at `base`, clocked by `enable_bit` of APB2ENR.
  GpioModel(const ModelContext& context, Port port, std::uint32_t base, std::uint32_t enable_bit);

  // IDR is read on the quick path, through the bit-band alias too (the
  // firmware reads its input pins that way, far more often than anything else).
  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  std::uint32_t bit_write_base(std::uint32_t word) override;
  // Every pin a floating input, ODR 0; what drives the pins from outside stays.
  void reset() override;
  void digest(StateHash& hash) const override;

  // The outside world: drives a pin (0..15) or lets it go.
  void drive(int pin, bool level) {
    driven_ |= 1u << pin;
    driven_level_ = level ? driven_level_ | (1u << pin) : driven_level_ & ~(1u << pin);
    update_idr();
  }
  void release(int pin) {
    driven_ &= ~(1u << pin);
    driven_level_ &= ~(1u << pin);
    update_idr();
  }
  // The level the pin shows in IDR.
  bool level(int pin) const;

 private:
  // IDR as a bus read of it gives it: read() without the decode of the address.
  std::uint32_t read_idr() const {
    require_clock(GPIO_IDR(base_), Access::kBus);
    return idr_;
  }
  std::uint32_t pin_config(int pin) const;
  // IDR from the pins' kinds, ODR and the outside world, kept up to date by
  // every change of them (read far more often than they change).
  void update_idr();
  // The pins of each kind, from CRL and CRH (PinKinds).
  void update_pin_kinds();
  void require_clock(std::uint32_t address, Access access) const {
    if (access == Access::kBus && !clocks_.clock_enabled(ApbBus::kApb2, enable_bit_)) [[unlikely]] clock_off(address);
  }
  [[noreturn]] void clock_off(std::uint32_t address) const;
  void report_outputs();

  Port port_;
  std::uint32_t base_;
  std::uint32_t enable_bit_;
  const ClockTree& clocks_;
  const Scheduler& scheduler_;
  const Observers& observers_;

  std::uint32_t crl_ = GPIO_CR_RESET, crh_ = GPIO_CR_RESET, odr_ = 0;
  std::uint32_t driven_ = 0, driven_level_ = 0;  // pins the outside world drives, and their levels
  // Pins by what their configuration makes of IDR: an alternate function
  // output (reads 1), an open-drain and a push-pull general output, an input
  // that is not analog, and an input with pull.
  struct PinKinds {
    std::uint32_t alternate = 0, open_drain = 0, push_pull = 0, digital_input = 0, pull = 0;
  } kinds_;
  std::uint32_t reported_ = 0;  // by pin: the output level last told to observers
  std::uint32_t idr_ = 0;       // update_idr()
};

}  // namespace simchip
