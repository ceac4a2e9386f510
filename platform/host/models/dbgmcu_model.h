// The debug control register of the simulated chip (DBGMCU_CR). No debugger
// halts the simulated core, so its bits only hold their value (DBG_IWDG_STOP
// would stop the watchdog while one did).
#pragma once

#include <cstdint>

#include "model_context.h"
#include "platform/registers.h"
#include "peripheral_model.h"

namespace simchip {

class DbgmcuModel final : public PeripheralModel {
 public:
  explicit DbgmcuModel(const ModelContext& /*context*/) {}

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // Kept: only a power-on clears the register (0, a new chip), not a system reset.
  void reset() override {}
  void digest(StateHash& hash) const override;

  bool watchdog_stops_in_debug() const { return cr_ & DBGMCU_CR_DBG_IWDG_STOP; }

 private:
  std::uint32_t cr_ = 0;
};

}  // namespace simchip
