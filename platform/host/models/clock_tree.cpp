/*
 * Turns register writes into clock rates, ready flags and calls to listeners. write() hands
 * RCC_CR, RCC_CFGR and RCC_CSR to their own handlers; starting an oscillator or the PLL there
 * schedules an event that later sets the ready flag. Each such event carries the generation of its
 * start and counts only while that generation stands, so a stop or a reset cancels it without
 * touching the scheduler. A change of CFGR goes through update_clocks(), which keeps the rates and
 * ticks per cycle that the getters return and then calls the listeners.
 */
#include "clock_tree.h"

#include <algorithm>
#include <string>

#include "platform/registers.h"

namespace simchip {

namespace {

constexpr std::uint32_t kRccEnd = RCC_CSR + 4;  // one past the block's last register

constexpr std::uint32_t kRccCirReadyInterruptEnables =
    RCC_CIR_LSIRDYIE | RCC_CIR_LSERDYIE | RCC_CIR_HSIRDYIE | RCC_CIR_HSERDYIE | RCC_CIR_PLLRDYIE;

// Scaled by LATENCY + 1 in write_cfgr(): no wait states allow 24 MHz, two allow 72 MHz.
constexpr std::uint32_t kMaxHzPerWaitState = 24'000'000;

// RCC_CIR: the clock security system's flag and the bit that clears it.
constexpr std::uint32_t kRccCirCssf = 1u << 7;
constexpr std::uint32_t kRccCirCssc = 1u << 23;

}  // namespace

Ticks ticks_per_cycle(std::uint32_t hz, const char* what) {
  // Zero is tested first because the remainder by zero is undefined. A rate that leaves a
  // remainder is refused, as a rounded cycle would drift from the tick count.
  if (hz == 0 || kTicksPerSecond % hz != 0) {
    throw BusFault(std::string("clock ") + what + " of " + std::to_string(hz) +
                   " Hz cannot be timed by the simulation");
  }
  return kTicksPerSecond / hz;
}

// csr_ starts from its reset value so that the reset flags in it survive the mask in reset(). The
// listener lists are still empty when reset() works out the first clocks.
ClockTree::ClockTree(Scheduler& scheduler, const ChipConfig& config)
    : scheduler_(scheduler), config_(config), source_(scheduler.add_source()), lsi_hz_(config.lsi_hz),
      crystal_present_(config.crystal_present), csr_(RCC_CSR_RESET) {
  if (lsi_hz_ == 0) throw BusFault("an LSI of 0 Hz");
  reset();
}

void ClockTree::reset() {
  cr_ = RCC_CR_RESET;
  cfgr_ = cir_ = apb2rstr_ = apb1rstr_ = apb2enr_ = apb1enr_ = bdcr_ = 0;
  ahbenr_ = RCC_AHBENR_RESET;
  // Drops LSION and LSIRDY along with everything else that is not a reset flag.
  csr_ &= RCC_CSR_RESET_FLAGS;
  flash_acr_ = FLASH_ACR_RESET;
  // Ready events already scheduled before the reset now carry an old generation and do nothing.
  ++hse_generation_;
  ++pll_generation_;
  ++lsi_generation_;
  system_clock_running_ = true;
  update_clocks();
}

std::vector<AddressWindow> ClockTree::windows() {
  return {{RCC_BASE, kRccEnd, kWidth32, source_}, {FLASH_ACR, FLASH_ACR + 4}};
}

std::uint32_t ClockTree::flash_wait_states() const { return flash_acr_ & FLASH_ACR_LATENCY; }

std::uint32_t ClockTree::read(std::uint32_t address, int /*width*/, Access /*access*/) {
  if (address == FLASH_ACR) {
    // The prefetch status bit is not stored; it follows the enable bit on each read.
    return (flash_acr_ & ~FLASH_ACR_PRFTBS) | ((flash_acr_ & FLASH_ACR_PRFTBE) ? FLASH_ACR_PRFTBS : 0);
  }
  switch (address) {
    case RCC_CR: return cr_;
    case RCC_CFGR: return cfgr_;
    case RCC_CIR: return cir_;
    case RCC_APB2RSTR: return apb2rstr_;
    case RCC_APB1RSTR: return apb1rstr_;
    case RCC_AHBENR: return ahbenr_;
    case RCC_APB2ENR: return apb2enr_;
    case RCC_APB1ENR: return apb1enr_;
    case RCC_BDCR: return bdcr_;
    default: return csr_;  // RCC_CSR, the last aligned word of the block
  }
}

void ClockTree::write(std::uint32_t address, std::uint32_t value, int /*width*/) {
  if (address == FLASH_ACR) {
    flash_acr_ = value & (FLASH_ACR_LATENCY | FLASH_ACR_PRFTBE | FLASH_ACR_HLFCYA);
    // No rate changes here, so clock_changes_ stands; the listeners are called for the wait
    // states.
    for (const auto& listener : clock_listeners_) listener();
    return;
  }
  switch (address) {
    case RCC_CR: write_cr(value); return;
    case RCC_CFGR: write_cfgr(value); return;
    case RCC_CIR:  // the ready flags' clears act at once; CSSF stays until CSSC clears it
      cir_ = (value & kRccCirReadyInterruptEnables) | ((value & kRccCirCssc) ? 0 : cir_ & kRccCirCssf);
      return;
    case RCC_APB2RSTR:
      apb2rstr_ = value;
      // Listeners get the whole written value, not just the newly set bits: a bit held at 1 over
      // two writes is reported twice, and a write of 0 calls them too.
      for (const auto& listener : reset_listeners_) listener(ApbBus::kApb2, value);
      return;
    case RCC_APB1RSTR:
      apb1rstr_ = value;
      for (const auto& listener : reset_listeners_) listener(ApbBus::kApb1, value);
      return;
    case RCC_AHBENR: ahbenr_ = value; return;
    case RCC_APB2ENR: apb2enr_ = value; return;
    case RCC_APB1ENR: apb1enr_ = value; return;
    case RCC_BDCR: bdcr_ = value; return;
    default: write_csr(value); return;  // RCC_CSR
  }
}

// Follows SWS, the source in use, rather than SW, the one asked for; the two differ while a
// requested source is not ready.
std::uint32_t ClockTree::sysclk() const {
  switch ((cfgr_ & RCC_CFGR_SWS) >> RCC_CFGR_SWS_SHIFT) {
    case 1: return HSE_VALUE;
    case 2: return pll_output();
    default: return HSI_VALUE;
  }
}

std::uint32_t ClockTree::hclk() const {
  // HPRE below 8 does not divide; 8 halves, and the step from 11 to 12 goes from 16 to 64, as
  // there is no division by 32.
  static constexpr std::uint32_t kAhb[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
  return sysclk() / kAhb[(cfgr_ & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_SHIFT];
}

// The clocks follow from CFGR alone; they are worked out when it is written.
void ClockTree::update_clocks() {
  static constexpr std::uint32_t kApb[8] = {1, 1, 1, 1, 2, 4, 8, 16};
  const std::uint32_t hclk_hz = hclk();
  clocks_ = Clocks{sysclk(), hclk_hz, hclk_hz / kApb[(cfgr_ & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_SHIFT],
                   hclk_hz / kApb[(cfgr_ & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_SHIFT]};
  // Gives 0 instead of throwing, so firmware may pass through a rate that cannot be timed; the
  // fault comes when core_cycle() or bus_cycle() is asked for it.
  auto cycle = [](std::uint32_t hz) { return (hz != 0 && kTicksPerSecond % hz == 0) ? kTicksPerSecond / hz : 0; };
  core_cycle_ = cycle(hclk_hz);
  ++clock_changes_;
  bus_cycle_ = {cycle(clocks_.pclk1), cycle(clocks_.pclk2)};
  // Called last, so a listener that reads the clocks, the cycles or the change count sees the new
  // values.
  for (const auto& listener : clock_listeners_) listener();
}

void ClockTree::untimed_core_clock() const {
  ticks_per_cycle(clocks_.hclk, "HCLK");  // throws: the rate is one it cannot time
  // Keeps the [[noreturn]] promise, since ticks_per_cycle() is declared as a function that can
  // return.
  throw BusFault("clock HCLK cannot be timed by the simulation");
}

bool ClockTree::crystal_running() const { return cr_ & RCC_CR_HSERDY; }

std::uint32_t ClockTree::pll_output() const {
  // The factor is the field plus 2, so 7 multiplies by 9; 14 and 15 both give 16 through the cap.
  const std::uint32_t field =
      std::min<std::uint32_t>((cfgr_ & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_SHIFT, 14);
  std::uint32_t input = HSI_VALUE / 2;
  if (cfgr_ & RCC_CFGR_PLLSRC) {
    input = (cfgr_ & RCC_CFGR_PLLXTPRE) ? HSE_VALUE / 2 : HSE_VALUE;
  }
  return input * (field + 2);
}

bool ClockTree::pll_source_ready() const {
  return !(cfgr_ & RCC_CFGR_PLLSRC) || (cr_ & RCC_CR_HSERDY);
}

void ClockTree::write_cr(std::uint32_t value) {
  constexpr std::uint32_t kWritable =
      RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON | RCC_CR_HSITRIM;
  const std::uint32_t old = cr_;
  // The ready flags are outside the mask, so a write cannot set or clear them directly.
  cr_ = (cr_ & ~kWritable) | (value & kWritable);
  // Only the change of HSEON from 0 to 1 starts the crystal; writing it as 1 again does not
  // restart the wait. Without a crystal HSEON still reads as set, but no event is scheduled.
  if ((cr_ & RCC_CR_HSEON) && !(old & RCC_CR_HSEON) && crystal_present_) {
    scheduler_.schedule(scheduler_.now() + config_.crystal_startup, source_,
                        event_of<&ClockTree::crystal_ready>(*this, ++hse_generation_));
  }
  if (!(cr_ & RCC_CR_HSEON)) {
    ++hse_generation_;
    cr_ &= ~RCC_CR_HSERDY;
  }
  // The PLL's input is not tested here but in pll_locked(), when the lock time has passed.
  if ((cr_ & RCC_CR_PLLON) && !(old & RCC_CR_PLLON)) {
    scheduler_.schedule(scheduler_.now() + config_.pll_lock, source_,
                        event_of<&ClockTree::pll_locked>(*this, ++pll_generation_));
  }
  if (!(cr_ & RCC_CR_PLLON)) {
    ++pll_generation_;
    cr_ &= ~RCC_CR_PLLRDY;
  }
  if (!(cr_ & RCC_CR_HSION) && ((cfgr_ & RCC_CFGR_SWS) >> RCC_CFGR_SWS_SHIFT) == 0) {
    cr_ |= RCC_CR_HSION;  // the running clock source cannot be switched off
  }
}

void ClockTree::write_csr(std::uint32_t value) {
  if (value & RCC_CSR_RMVF) csr_ &= ~RCC_CSR_RESET_FLAGS;
  if (value & RCC_CSR_LSION) {
    start_lsi();
  } else {
    ++lsi_generation_;
    csr_ &= ~(RCC_CSR_LSION | RCC_CSR_LSIRDY);
  }
}

void ClockTree::start_lsi() {
  // A repeated write of LSION keeps the first start's deadline and generation.
  if (csr_ & RCC_CSR_LSION) return;
  csr_ |= RCC_CSR_LSION;
  scheduler_.schedule(scheduler_.now() + config_.lsi_startup, source_,
                      event_of<&ClockTree::lsi_ready>(*this, ++lsi_generation_));
}

void ClockTree::lsi_ready(std::uint64_t generation) {
  if (generation == lsi_generation_ && (csr_ & RCC_CSR_LSION)) csr_ |= RCC_CSR_LSIRDY;
}

bool ClockTree::lsi_running() const { return csr_ & RCC_CSR_LSIRDY; }

void ClockTree::set_lsi_hz(std::uint32_t hz) {
  if (hz == 0) throw BusFault("an LSI of 0 Hz");
  lsi_hz_ = hz;
  for (const auto& listener : lsi_listeners_) listener();
}

void ClockTree::flag_reset(ResetCause cause) {
  // Indexed by the numeric value of the cause, so the order must match ResetCause. The first entry
  // sets both the power-on and the pin flag.
  static constexpr std::uint32_t kFlags[] = {RCC_CSR_PORRSTF | RCC_CSR_PINRSTF, RCC_CSR_PINRSTF, RCC_CSR_SFTRSTF,
                                             RCC_CSR_IWDGRSTF, RCC_CSR_WWDGRSTF, RCC_CSR_LPWRRSTF};
  csr_ |= kFlags[static_cast<std::size_t>(cause)];
}

// If a start takes generation 2, a stop moves it to 3 and a restart to 4, the event carrying 2 is
// ignored and only the one carrying 4 sets HSERDY.
void ClockTree::crystal_ready(std::uint64_t generation) {
  if (generation == hse_generation_ && (cr_ & RCC_CR_HSEON)) cr_ |= RCC_CR_HSERDY;
}

bool ClockTree::system_clock_from_crystal() const {
  const std::uint32_t sws = cfgr_ & RCC_CFGR_SWS;
  return sws == RCC_CFGR_SWS_HSE || (sws == RCC_CFGR_SWS_PLL && (cfgr_ & RCC_CFGR_PLLSRC));
}

bool ClockTree::crystal_failure_stops_system_clock() const {
  return crystal_running() && !(cr_ & RCC_CR_CSSON) && system_clock_from_crystal();
}

bool ClockTree::fail_crystal() {
  // These three answers are taken before anything changes, because the steps below clear the
  // HSERDY and SWS bits they depend on.
  const bool stops = crystal_failure_stops_system_clock();
  const bool security_switch = crystal_running() && (cr_ & RCC_CR_CSSON);
  const bool from_crystal = system_clock_from_crystal();
  crystal_present_ = false;
  ++hse_generation_;
  cr_ &= ~RCC_CR_HSERDY;
  if (cfgr_ & RCC_CFGR_PLLSRC) {
    // Also cancels a lock still on its way, which would otherwise set PLLRDY later.
    ++pll_generation_;
    cr_ &= ~RCC_CR_PLLRDY;
  }
  if (security_switch) {
    cir_ |= kRccCirCssf;
    cr_ &= ~RCC_CR_HSEON;
    if (from_crystal) {
      if ((cfgr_ & RCC_CFGR_SWS) == RCC_CFGR_SWS_PLL) cr_ &= ~RCC_CR_PLLON;
      cr_ |= RCC_CR_HSION;
      const std::uint32_t hclk_before = clocks_.hclk;
      // Zero in SW and SWS selects the internal oscillator, switched on just above; the prescalers
      // stay as they were.
      cfgr_ &= ~(RCC_CFGR_SW | RCC_CFGR_SWS);
      update_clocks();
      if (clocks_.hclk != hclk_before) {
        for (const auto& listener : hclk_listeners_) listener();
      }
    }
  }
  // The stored rates keep their last values; this flag alone tells that the clock stands still.
  if (stops) system_clock_running_ = false;
  return stops;
}

void ClockTree::pll_locked(std::uint64_t generation) {
  if (generation == pll_generation_ && (cr_ & RCC_CR_PLLON) && pll_source_ready()) cr_ |= RCC_CR_PLLRDY;
}

void ClockTree::write_cfgr(std::uint32_t value) {
  const Clocks before = clocks();
  // SWS is read-only to firmware, so the old bits are kept. The prescalers and PLL settings apply
  // first with the old source, and a switch then works out the clocks a second time.
  cfgr_ = (cfgr_ & RCC_CFGR_SWS) | (value & ~RCC_CFGR_SWS);
  update_clocks();
  // The switch takes effect at once when the selected source runs.
  const std::uint32_t sw = cfgr_ & RCC_CFGR_SW;
  // Stays false for a source that is not ready and for SW value 3, leaving SWS where it was.
  bool ready = false;
  if (sw == RCC_CFGR_SW_HSI) ready = true;
  if (sw == RCC_CFGR_SW_HSE) ready = cr_ & RCC_CR_HSERDY;
  if (sw == RCC_CFGR_SW_PLL) ready = cr_ & RCC_CR_PLLRDY;
  if (ready) {
    cfgr_ = (cfgr_ & ~RCC_CFGR_SWS) | (sw << RCC_CFGR_SWS_SHIFT);
    update_clocks();
  }
  const Clocks after = clocks();
  // Tested after the new clocks are stored, so a refused switch leaves them changed, and the HCLK
  // listeners are not called.
  if (after.sysclk > kMaxHzPerWaitState * ((flash_acr_ & FLASH_ACR_LATENCY) + 1)) {
    throw BusFault("SYSCLK of " + std::to_string(after.sysclk) + " Hz with " +
                   std::to_string(flash_acr_ & FLASH_ACR_LATENCY) +
                   " flash wait states: flash reads would fail");
  }
  // Compares the rates before and after the whole write, so listeners hear once even when the
  // clocks were worked out twice.
  if (after.hclk != before.hclk) {
    for (const auto& listener : hclk_listeners_) listener();
  }
}

void ClockTree::digest(StateHash& hash) const {
  hash.value(crystal_present_);
  hash.value(system_clock_running_);
  hash.value(lsi_hz_);
  for (const std::uint32_t v : {cr_, cfgr_, cir_, apb2rstr_, apb1rstr_, ahbenr_, apb2enr_, apb1enr_, bdcr_, csr_, flash_acr_}) {
    hash.value(v);
  }
  // The generations belong to the state, as they decide whether a scheduled ready event still
  // counts.
  for (const std::uint64_t v : {hse_generation_, pll_generation_, lsi_generation_, clock_changes_}) hash.value(v);
  for (const std::uint32_t v : {clocks_.sysclk, clocks_.hclk, clocks_.pclk1, clocks_.pclk2}) hash.value(v);
  hash.value(core_cycle_);
  hash.values(std::span<const Ticks>(bus_cycle_));
}

}  // namespace simchip
