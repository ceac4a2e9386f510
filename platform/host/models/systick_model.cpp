/*
 * Simulates the SysTick timer without stepping it: a running period is a start time and a length,
 * from which val() works out the count on demand. A scheduled event ends each period, where wrap()
 * sets COUNTFLAG, pends the exception if TICKINT is set and begins the next period. Stopping or
 * restarting the counter raises generation_, so that wrap() ignores events queued earlier.
 */
#include "systick_model.h"

#include <algorithm>

#include "platform/registers.h"

namespace simchip {

namespace {

constexpr std::uint32_t kSysTickEnd = STK_CALIB + 4;  // one past the block's last register
constexpr std::uint32_t kCtrlWritable =
    STK_CTRL_ENABLE | STK_CTRL_TICKINT | STK_CTRL_CLKSOURCE;

}  // namespace

SysTickModel::SysTickModel(const ModelContext& context)
    : scheduler_(context.scheduler),
      source_(context.scheduler.add_source()),
      clocks_(context.clocks),
      core_(context.exceptions) {
  context.clocks.on_hclk_changed([this] { retime(); });
}

std::vector<AddressWindow> SysTickModel::windows() { return {{STK_BASE, kSysTickEnd, kWidth32, source_}}; }

void SysTickModel::reset() {
  broken_ = false;
  ctrl_ = load_ = 0;
  period_start_ = period_ = reload_period_ = 0;
  // Counts on instead of returning to 0, so a wrap still queued from before the reset cannot match
  // a later generation.
  ++generation_;
}

std::uint32_t SysTickModel::read(std::uint32_t address, int /*width*/, Access access) {
  switch (address) {
    case STK_CTRL: {
      const std::uint32_t value = ctrl_;
      if (access == Access::kBus) ctrl_ &= ~STK_CTRL_COUNTFLAG;  // cleared by the read
      return value;
    }
    case STK_LOAD: return load_;
    case STK_VAL: return val();
    default: return 0;  // STK_CALIB
  }
}

void SysTickModel::write(std::uint32_t address, std::uint32_t value, int /*width*/) {
  switch (address) {
    case STK_CTRL: {
      const bool was_on = ctrl_ & STK_CTRL_ENABLE;
      ctrl_ = (ctrl_ & STK_CTRL_COUNTFLAG) | (value & kCtrlWritable);
      reload_period_ = 0;  // CLKSOURCE may have changed
      // Enabling starts a period only from the off state; a write that leaves the counter on does
      // not restart it.
      if (!(ctrl_ & STK_CTRL_ENABLE)) {
        ++generation_;
        period_ = 0;
      } else if (!was_on) {
        restart();
      }
      return;
    }
    case STK_LOAD:
      // The period under way keeps its length; the next wrap or restart takes up the new value.
      load_ = value & STK_LOAD_RELOAD;
      reload_period_ = 0;
      return;
    case STK_VAL:
      ctrl_ &= ~STK_CTRL_COUNTFLAG;
      if (ctrl_ & STK_CTRL_ENABLE) restart();
      return;
    default: return;  // CALIB is read-only
  }
}

void SysTickModel::retime() {
  if (period_ != 0) restart();
}

Ticks SysTickModel::counter_cycle() const {
  const Ticks cycle = clocks_.core_cycle();
  return (ctrl_ & STK_CTRL_CLKSOURCE) ? cycle : cycle * 8;
}

// (Re)starts the counter from a cleared value: it reloads on the next cycle
// and reaches zero LOAD cycles later.
void SysTickModel::restart() {
  ++generation_;
  period_ = 0;
  if (!(ctrl_ & STK_CTRL_ENABLE) || load_ == 0 || broken_) return;
  period_start_ = scheduler_.now();
  period_ = reload_period();
  schedule_wrap();
}

void SysTickModel::wrap(std::uint64_t generation) {
  if (generation != generation_) return;
  ctrl_ |= STK_CTRL_COUNTFLAG;
  if (ctrl_ & STK_CTRL_TICKINT) core_.set_systick_pending(true);
  // The scheduler sets now to the event's own time, so periods follow each other without drift
  // even when events run late.
  period_start_ = scheduler_.now();
  period_ = reload_period();
  if (load_ != 0) schedule_wrap();
}

void SysTickModel::stop_counting() {
  // Must come before broken_ is set, after which val() returns only the stored count.
  stopped_val_ = val();
  broken_ = true;
  ++generation_;
  period_ = 0;
}

std::uint32_t SysTickModel::val() const {
  if (broken_) return stopped_val_;
  if (period_ == 0) return 0;
  const Ticks left = period_start_ + period_ - scheduler_.now();
  // Rounds down to whole counter cycles: 25 ticks left at 8 per cycle read as 3. The cap keeps the
  // count from exceeding LOAD.
  return static_cast<std::uint32_t>(std::min<Ticks>(left / counter_cycle(), load_));
}

void SysTickModel::digest(StateHash& hash) const {
  hash.value(ctrl_);
  hash.value(load_);
  hash.value(period_start_);
  hash.value(period_);
  hash.value(generation_);
  hash.value(broken_);
  hash.value(stopped_val_);
}

}  // namespace simchip
