// The clock tree of the simulated chip: the RCC registers (oscillators, PLL,
// system clock switch, bus prescalers, peripheral clock enables and resets)
// and the FLASH access control register whose wait states bound SYSCLK.
//
// The crystal and the PLL report ready after the times of the ChipConfig,
// through scheduled events (of the clock tree's own source); a crystal that is not present never
// does. A clock switch takes effect at once when the selected source runs.
// A crystal may also fail while it runs (fail_crystal()): the system clock
// stops with it unless it runs from the internal oscillator or the clock
// security system switches it there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/host/chip_types.h"
#include "peripheral_model.h"
#include "scheduler.h"

namespace simchip {

enum class ApbBus : std::uint8_t { kApb1, kApb2 };

// Simulation ticks per cycle of a clock of `hz`; throws BusFault naming the
// clock (`what`) when the rate does not divide the tick rate.
Ticks ticks_per_cycle(std::uint32_t hz, const char* what);

class ClockTree final : public PeripheralModel {
 public:
  ClockTree(Scheduler& scheduler, const ChipConfig& config);

  std::vector<AddressWindow> windows() override;
  std::uint32_t read(std::uint32_t address, int width, Access access) override;
  void write(std::uint32_t address, std::uint32_t value, int width) override;
  // Every register at its reset value: the internal oscillator drives the
  // core, the crystal, the PLL and the low-speed oscillator are off. The
  // reset flags of RCC_CSR stay (only power-on, or a write of RMVF, clears
  // them; flag_reset() adds the cause); listeners stay.
  void reset() override;
  void digest(StateHash& hash) const override;
  // Sets the flag of `cause` in RCC_CSR.
  void flag_reset(ResetCause cause);

  // The internal low-speed oscillator (LSI, RCC_CSR): started by LSION or
  // by start_lsi() (a peripheral that forces it on), ready lsi_startup of
  // the ChipConfig later.
  void start_lsi();
  bool lsi_running() const;
  // The LSI's frequency (ChipConfig::lsi_hz, then set_lsi_hz()): a physical
  // property of the oscillator, which no reset changes.
  std::uint32_t lsi_hz() const { return lsi_hz_; }
  void set_lsi_hz(std::uint32_t hz);
  // The LSI's frequency changed (after the change).
  void on_lsi_changed(std::function<void()> listener) { lsi_listeners_.push_back(std::move(listener)); }

  // ---- listeners (a model subscribes in its constructor) --------------------
  // A write to APBnRSTR of `bus` has these reset bits set.
  void on_reset_asserted(std::function<void(ApbBus bus, std::uint32_t bits)> listener) {
    reset_listeners_.push_back(std::move(listener));
  }
  // A clock switch or prescaler write changed HCLK (after the write).
  void on_hclk_changed(std::function<void()> listener) { hclk_listeners_.push_back(std::move(listener)); }
  // The clocks or the flash wait states may have changed: called whenever
  // they are worked out again (core_clock_timed() may answer false then).
  void on_clocks_changed(std::function<void()> listener) { clock_listeners_.push_back(std::move(listener)); }

  Clocks clocks() const { return clocks_; }
  // Ticks per core (HCLK) cycle; throws BusFault for a rate it cannot time.
  Ticks core_cycle() const {
    if (core_cycle_ == 0) untimed_core_clock();
    return core_cycle_;
  }
  // True when core_cycle() answers (HCLK can be timed).
  bool core_clock_timed() const { return core_cycle_ != 0; }
  // Ticks per core cycle, 0 while HCLK cannot be timed.
  Ticks core_cycle_or_zero() const { return core_cycle_; }
  // The flash wait states FLASH_ACR sets (LATENCY).
  std::uint32_t flash_wait_states() const;
  // Counts the changes of the clocks: a value worked out from them holds
  // while the count stands (a refused switch, a fault, changes them too).
  std::uint64_t clock_changes() const { return clock_changes_; }
  // The clock of an APB bus, in Hz.
  std::uint32_t bus_hz(ApbBus bus) const { return bus == ApbBus::kApb2 ? clocks_.pclk2 : clocks_.pclk1; }
  // Ticks per cycle of an APB bus's clock; throws BusFault for a rate it cannot time.
  Ticks bus_cycle(ApbBus bus) const {
    const Ticks cycle = bus_cycle_[bus == ApbBus::kApb2 ? 1 : 0];
    return cycle != 0 ? cycle : ticks_per_cycle(bus_hz(bus), "PCLK");
  }
  // True when `enable_bit` of the bus's clock enable register is set.
  bool clock_enabled(ApbBus bus, std::uint32_t enable_bit) const {
    return ((bus == ApbBus::kApb2 ? apb2enr_ : apb1enr_) & enable_bit) != 0;
  }
  bool crystal_running() const;

  // The crystal stops, for good (no reset starts it again): HSERDY clears,
  // and a PLL fed from it loses its input (PLLRDY clears). With the clock
  // security system on (CSSON) and the crystal running, CSSF sets, the
  // crystal oscillator is switched off and a system clock taken from it goes
  // back to the internal oscillator (the PLL off when it ran from the
  // crystal); the NMI the chip raises then is not modelled. Otherwise a
  // system clock from the crystal, or from the PLL fed by it, stops: the
  // core, SysTick and the bus clocks stand still until a reset, while the
  // LSI (and the watchdog) runs on. True when the system clock stopped.
  bool fail_crystal();
  // True when fail_crystal() now would stop the system clock.
  bool crystal_failure_stops_system_clock() const;
  // False from a fail_crystal() that stopped the system clock until the next
  // reset.
  bool system_clock_running() const { return system_clock_running_; }

 private:
  std::uint32_t sysclk() const;
  std::uint32_t hclk() const;
  std::uint32_t pll_output() const;
  // SWS selects the crystal, or the PLL fed from it.
  bool system_clock_from_crystal() const;
  bool pll_source_ready() const;
  void write_cr(std::uint32_t value);
  void write_cfgr(std::uint32_t value);
  void write_csr(std::uint32_t value);
  void lsi_ready(std::uint64_t generation);
  void update_clocks();
  [[noreturn]] void untimed_core_clock() const;
  // The events of a start begun in `generation`.
  void crystal_ready(std::uint64_t generation);
  void pll_locked(std::uint64_t generation);

  Scheduler& scheduler_;
  ChipConfig config_;
  EventSource source_;
  std::vector<std::function<void(ApbBus, std::uint32_t)>> reset_listeners_;
  std::vector<std::function<void()>> hclk_listeners_, clock_listeners_, lsi_listeners_;
  std::uint32_t lsi_hz_;
  bool crystal_present_;  // ChipConfig::crystal_present until fail_crystal()
  bool system_clock_running_ = true;

  std::uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0, ahbenr_ = 0, apb2enr_ = 0,
                apb1enr_ = 0, bdcr_ = 0, csr_ = 0;
  std::uint64_t hse_generation_ = 0, pll_generation_ = 0, lsi_generation_ = 0;  // bumped by a stop: stale events do nothing
  std::uint32_t flash_acr_ = 0;
  Clocks clocks_{};
  Ticks core_cycle_ = 0;  // 0: HCLK cannot be timed
  std::uint64_t clock_changes_ = 0;
  std::array<Ticks, 2> bus_cycle_{};  // PCLK1, PCLK2; 0: cannot be timed
};

}  // namespace simchip
