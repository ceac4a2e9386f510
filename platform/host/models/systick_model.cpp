#include "systick_model.h"

#include <algorithm>

#include "platform/registers.h"

namespace sim {

namespace {

constexpr std::uint32_t kSysTickEnd = SysTick_CALIB + 4;  // one past the block's last register
constexpr std::uint32_t kCtrlWritable =
    SysTick_CTRL_ENABLE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_CLKSOURCE_Msk;

}  // namespace

SysTickModel::SysTickModel(Scheduler& scheduler, const ClockTree& clocks, Core& core)
    : scheduler_(scheduler), clocks_(clocks), core_(core) {}

std::vector<AddressWindow> SysTickModel::windows() const {
  return {{SysTick_BASE, kSysTickEnd, EventSource::kSysTick}};
}

std::uint32_t SysTickModel::read(std::uint32_t address, int width, Access access) {
  check_width(address, width, 4, "read");
  switch (address) {
    case SysTick_CTRL: {
      const std::uint32_t value = ctrl_;
      if (access == Access::kBus) ctrl_ &= ~SysTick_CTRL_COUNTFLAG_Msk;  // cleared by the read
      return value;
    }
    case SysTick_LOAD: return load_;
    case SysTick_VAL: return val();
    default: return 0;  // SysTick_CALIB
  }
}

void SysTickModel::write(std::uint32_t address, std::uint32_t value, int width) {
  check_width(address, width, 4, "write");
  switch (address) {
    case SysTick_CTRL: {
      const bool was_on = ctrl_ & SysTick_CTRL_ENABLE_Msk;
      ctrl_ = (ctrl_ & SysTick_CTRL_COUNTFLAG_Msk) | (value & kCtrlWritable);
      reload_period_ = 0;  // CLKSOURCE may have changed
      if (!(ctrl_ & SysTick_CTRL_ENABLE_Msk)) {
        ++generation_;
        period_ = 0;
      } else if (!was_on) {
        restart();
      }
      return;
    }
    case SysTick_LOAD:
      load_ = value & SysTick_LOAD_RELOAD_Msk;
      reload_period_ = 0;
      return;
    case SysTick_VAL:
      ctrl_ &= ~SysTick_CTRL_COUNTFLAG_Msk;
      if (ctrl_ & SysTick_CTRL_ENABLE_Msk) restart();
      return;
    default: return;  // CALIB is read-only
  }
}

void SysTickModel::retime() {
  if (period_ != 0) restart();
}

Ticks SysTickModel::counter_cycle() const {
  const Ticks cycle = clocks_.core_cycle();
  return (ctrl_ & SysTick_CTRL_CLKSOURCE_Msk) ? cycle : cycle * 8;
}

// (Re)starts the counter from a cleared value: it reloads on the next cycle
// and reaches zero LOAD cycles later.
void SysTickModel::restart() {
  ++generation_;
  period_ = 0;
  if (!(ctrl_ & SysTick_CTRL_ENABLE_Msk) || load_ == 0) return;
  period_start_ = scheduler_.now();
  period_ = reload_period();
  schedule_wrap();
}

void SysTickModel::wrap(std::uint64_t generation) {
  if (generation != generation_) return;
  ctrl_ |= SysTick_CTRL_COUNTFLAG_Msk;
  if (ctrl_ & SysTick_CTRL_TICKINT_Msk) core_.set_systick_pending(true);
  period_start_ = scheduler_.now();
  period_ = reload_period();
  if (load_ != 0) schedule_wrap();
}

std::uint32_t SysTickModel::val() const {
  if (period_ == 0) return 0;
  const Ticks left = period_start_ + period_ - scheduler_.now();
  return static_cast<std::uint32_t>(std::min<Ticks>(left / counter_cycle(), load_));
}

}  // namespace sim
