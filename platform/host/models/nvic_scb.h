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

#include "exception_state.h"
#include "register_model.h"

namespace sim {

class NvicModel final : public RegisterModel {
 public:
  explicit NvicModel(ExceptionState& core) : core_(core) {}

  std::vector<AddressWindow> windows() const override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;

 private:
  ExceptionState& core_;
};

class ScbModel final : public RegisterModel {
 public:
  explicit ScbModel(ExceptionState& core) : core_(core) {}

  std::vector<AddressWindow> windows() const override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;

 private:
  ExceptionState& core_;
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = SCB_CCR_RESET;
};

}  // namespace sim
