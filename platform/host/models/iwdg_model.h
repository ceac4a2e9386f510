// The independent watchdog of the simulated chip: KR, PR, RLR, SR.
//
// The key 0x5555 lets PR and RLR be written (any other key locks them again),
// 0xAAAA reloads the counter from RLR, 0xCCCC starts it (and the LSI). A
// write of PR or RLR sets SR's PVU or RVU for the few LSI periods the
// chip's low-speed domain takes to take it over; the new value counts from
// the next reload. Started, the counter counts down at LSI / (4 * 2^PR); at 0
// it asks the chip for a system reset (IWDGRSTF). Nothing but a reset stops it.
//
// The counter is not stepped: one scheduled event (source of its own) lies at
// or before the expiry. A reload only moves the expiry later, so a KR write
// costs no scheduling; the event, when it finds the expiry moved, waits again.
#pragma once

#include <cstdint>
#include <functional>

#include "clock_tree.h"
#include "model_context.h"
#include "peripheral_model.h"
#include "scheduler.h"

namespace simchip {

class IwdgModel final : public PeripheralModel {
 public:
  explicit IwdgModel(const ModelContext& context);

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // Stopped, PR 0, RLR 0xFFF, locked, no update in progress.
  void reset() override;
  void digest(StateHash& hash) const override;

  bool running() const { return running_; }
  // The counter's value now (RLR's reset value while stopped and never reloaded).
  std::uint32_t counter() const;

 private:
  void reload();
  // LSI periods per count at the prescaler now.
  std::uint32_t divider() const { return 4u << (pr_ > 6 ? 6 : pr_); }
  // The time `lsi_cycles` LSI periods take at the LSI's frequency now.
  Ticks lsi_time(std::uint64_t lsi_cycles) const;
  void lsi_changed();
  void schedule_expiry();
  void expiry(std::uint64_t generation);
  void update_done(std::uint64_t bits);

  Scheduler& scheduler_;
  EventSource source_;
  ClockTree& clocks_;
  const std::function<void(ResetCause)>& request_system_reset_;
  std::uint32_t lsi_hz_;              // the LSI's frequency the count runs at (the clock tree's, once told)

  std::uint32_t pr_ = 0, rlr_ = IWDG_RLR_MAX, sr_ = 0;
  std::uint32_t prescale_ = 4;        // LSI periods per count, taken at the last reload
  std::uint32_t counter_at_reload_ = IWDG_RLR_MAX;
  bool unlocked_ = false, running_ = false;
  Ticks reloaded_at_ = 0;           // the count runs from counter_at_reload_ then
  Ticks expires_at_ = kNever;       // the counter reaches 0 (kNever while stopped)
  Ticks event_at_ = kNever;         // the scheduled event's time, kNever if none
  std::uint64_t generation_ = 0;    // bumped by a reset or a new expiry event: stale ones do nothing
  std::uint64_t resets_ = 0;        // bumped by a reset: a stale update's end does nothing
};

}  // namespace simchip
