#include "dbgmcu_model.h"

namespace simchip {

namespace {

// DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE and the stop bits
// of the medium-density chip's watchdogs, timers, I2C and CAN.
constexpr std::uint32_t kWritable = 0x0001FF27;

}  // namespace

std::vector<AddressWindow> DbgmcuModel::windows() { return {{DBGMCU_CR, DBGMCU_CR + 4}}; }

std::uint32_t DbgmcuModel::read(std::uint32_t /*address*/, int /*width*/, Access /*access*/) { return cr_; }

void DbgmcuModel::write(std::uint32_t /*address*/, std::uint32_t value, int /*width*/) { cr_ = value & kWritable; }

void DbgmcuModel::digest(StateHash& hash) const { hash.value(cr_); }

}  // namespace simchip
