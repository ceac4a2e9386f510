// The NVIC and the system control block of the simulated core: the register
// views of the exception state the core keeps (core.h), plus the SCB
// registers that only hold a value here (VTOR, AIRCR's PRIGROUP, SCR, CCR).
//
// NVIC: ISER, ICER, ISPR, ICPR, IABR (8 words each) and one priority byte per
// interrupt; the pending registers show the peripherals' request lines too.
// SCB: CPUID, ICSR (VECTACTIVE, PENDSTSET, PENDSTCLR), VTOR, AIRCR (a write
// with SYSRESETREQ stops the run), SCR, CCR and the system handler priorities.
#pragma once

#include <cstdint>

#include "core.h"
#include "register_model.h"

namespace sim {

class NvicModel final : public RegisterModel {
 public:
  explicit NvicModel(Core& core) : core_(core) {}

  std::vector<AddressWindow> windows() const override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;

 private:
  Core& core_;
};

class ScbModel final : public RegisterModel {
 public:
  explicit ScbModel(Core& core) : core_(core) {}

  std::vector<AddressWindow> windows() const override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;

 private:
  static constexpr std::uint32_t kCcrReset = 0x00000200;  // STKALIGN

  Core& core_;
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = kCcrReset;
};

}  // namespace sim
