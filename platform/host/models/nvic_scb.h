// The NVIC and the system control block of the simulated core: the register
// views of the exception state the core keeps (exception_state.h), plus the SCB
// registers that only hold a value here (VTOR, AIRCR's PRIGROUP, SCR, CCR).
//
// NVIC: ISER, ICER, ISPR, ICPR, IABR (8 words each) and one priority byte per
// interrupt; the pending registers show the peripherals' request lines too.
// SCB: CPUID, ICSR (VECTACTIVE, PENDSTSET/CLR, PENDSVSET/CLR), VTOR, AIRCR (a write
// with SYSRESETREQ asks the chip for a system reset), SCR, CCR, the system
// handler priorities, and the fault registers (SHCSR's enables, CFSR, HFSR,
// DFSR, MMFAR, BFAR) the core's fault status holds.
#pragma once

#include <cstdint>
#include <functional>

#include "exception_state.h"
#include "model_context.h"
#include "peripheral_model.h"

namespace simchip {

class NvicModel final : public PeripheralModel {
 public:
  explicit NvicModel(const ModelContext& context) : core_(context.exceptions) {}

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // Nothing enabled, pending or active, every priority 0 (the peripherals'
  // request lines stay as they drive them).
  void reset() override { core_.reset(); }
  void digest(StateHash& hash) const override;

 private:
  ExceptionState& core_;
};

class ScbModel final : public PeripheralModel {
 public:
  explicit ScbModel(const ModelContext& context)
      : core_(context.exceptions), request_system_reset_(context.request_system_reset) {}

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // VTOR, PRIGROUP, SCR 0, CCR as after reset (the system handler priorities
  // are the exception state's, which the NVIC resets).
  void reset() override {
    vtor_ = aircr_prigroup_ = scr_ = 0;
    ccr_ = SCB_CCR_RESET;
  }
  void digest(StateHash& hash) const override;

 private:
  ExceptionState& core_;
  const std::function<void(ResetCause)>& request_system_reset_;
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = SCB_CCR_RESET;
};

}  // namespace simchip
