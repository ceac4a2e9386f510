// The SysTick timer of the simulated core: CTRL, LOAD, VAL (CALIB reads 0).
//
// The counter is not stepped: each period (LOAD + 1 counter cycles, HCLK or
// HCLK / 8) is one scheduled event (source kSysTick) that sets COUNTFLAG,
// pends the SysTick exception when TICKINT is set, and schedules the next;
// VAL is worked out from the time left in the period.
#pragma once

#include <cstdint>

#include "clock_tree.h"
#include "exception_state.h"
#include "model_context.h"
#include "peripheral_model.h"
#include "scheduler.h"

namespace simchip {

class SysTickModel final : public PeripheralModel {
 public:
  // Retimed whenever HCLK changes: a running counter starts over from a
  // cleared value.
  explicit SysTickModel(const ModelContext& context);

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // Stopped, LOAD and CTRL 0.
  void reset() override;
  void digest(StateHash& hash) const override;
  // An injected fault: the counter stops where it is and wraps no more,
  // whatever the firmware writes, until a reset.
  void stop_counting();

 private:
  void retime();
  Ticks counter_cycle() const;
  // LOAD + 1 counter cycles, worked out again after a change of LOAD, CTRL
  // or the clocks (not at every wrap).
  Ticks reload_period() {
    if (reload_period_ == 0 || reload_clocks_ != clocks_.clock_changes()) {
      reload_period_ = (static_cast<Ticks>(load_) + 1) * counter_cycle();
      reload_clocks_ = clocks_.clock_changes();
    }
    return reload_period_;
  }
  void restart();
  // The end of the period that starts now (period_start_).
  void schedule_wrap() {
    scheduler_.schedule_in(period_, source_, event_of<&SysTickModel::wrap>(*this, generation_));
  }
  // The counter reaches zero (the event of the period started in `generation`).
  void wrap(std::uint64_t generation);
  std::uint32_t val() const;

  Scheduler& scheduler_;
  EventSource source_;
  const ClockTree& clocks_;
  ExceptionState& core_;

  std::uint32_t ctrl_ = 0, load_ = 0;
  Ticks period_start_ = 0;  // when the counter last reloaded
  Ticks period_ = 0;        // length of the running period, 0 when stopped
  Ticks reload_period_ = 0;  // reload_period()'s value, 0 until worked out
  std::uint64_t reload_clocks_ = 0;  // the clock tree's count of changes then
  std::uint64_t generation_ = 0;  // bumped by a restart or stop: stale events do nothing
  bool broken_ = false;           // stop_counting()
  std::uint32_t stopped_val_ = 0;  // VAL where it stopped
};

}  // namespace simchip
