#include "chip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <queue>

#include "platform/registers.h"
#include "platform/system_clock.h"

extern "C" {
// Linked in by the firmware where it has them.
__attribute__((weak)) void SysTick_Handler();
__attribute__((weak)) void USART3_IRQHandler();
}

namespace sim {

namespace {

// Cost model of the core, in core clock cycles.
constexpr Ticks kAccessCycles = 4;     // one bus access and the code around it
constexpr Ticks kIrqEntryCycles = 12;  // exception entry (stacking, vector fetch)
constexpr Ticks kIrqExitCycles = 10;   // exception return (unstacking)

constexpr std::uint32_t kThreadPriority = 1u << NVIC_PRIO_BITS;  // below every exception
constexpr std::uint32_t kPriorityShift = 8 - NVIC_PRIO_BITS;
constexpr std::uint32_t kExceptionCount = EXTERNAL_INTERRUPT_BASE + MEDIUM_DENSITY_IRQ_COUNT;
constexpr std::uint32_t kNvicWords = 8;

constexpr std::uint32_t kRccCrReset = 0x00000083;  // HSI on and ready, trim at mid-scale
constexpr std::uint32_t kRccAhbenrReset = 0x00000014;
constexpr std::uint32_t kRccCsrReset = 0x0C000000;
constexpr std::uint32_t kFlashAcrReset = 0x00000030;
constexpr std::uint32_t kFlashAcrPrftbs = 1u << 5;
constexpr std::uint32_t kMaxHzPerWaitState = 24'000'000;
constexpr std::uint32_t kGpioCrReset = 0x44444444;
constexpr std::uint32_t kCpuid = 0x411FC231;  // Cortex-M3 r1p1
constexpr std::uint32_t kAircrVectKey = 0x05FA;
constexpr std::uint32_t kAircrVectKeyStat = 0xFA05;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kCcrReset = 0x00000200;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
constexpr std::uint32_t kIcsrPendStClr = 1u << 25;
constexpr std::uint32_t kShpBytes = 12;
constexpr int kUsartCount = 3;
constexpr int kPortCount = 3;
constexpr int kPinsPerPort = 16;

// Thrown at the end of a run's virtual time; caught by run() and run_code().
struct RunEnded {};

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

Ticks ticks_per_cycle(std::uint32_t hz, const char* what) {
  if (hz == 0 || kTicksPerSecond % hz != 0) {
    throw BusFault(std::string("clock ") + what + " of " + std::to_string(hz) +
                   " Hz cannot be timed by the simulation");
  }
  return kTicksPerSecond / hz;
}

Chip* g_current = nullptr;

}  // namespace

std::string Pin::name() const {
  return std::string("P") + static_cast<char>('A' + static_cast<int>(port)) + std::to_string(number);
}

// ---------------------------------------------------------------------------
struct Chip::Impl {
  // What an event can change: host actions, or one peripheral's registers.
  enum Source : std::uint8_t { kHost, kRcc, kSysTick, kUsart1, kUsart2, kUsart3, kSourceCount };

  struct Event {
    Ticks at;
    std::uint64_t seq;
    Source source;
    std::function<void()> action;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.at != b.at ? a.at > b.at : a.seq > b.seq;
    }
  };

  struct Usart {
    int number = 0;  // 1..3
    std::uint32_t base = 0;
    std::uint16_t sr = USART_SR_RESET, rdr = 0, tdr = 0, brr = 0, cr1 = 0, cr2 = 0, cr3 = 0,
                  gtpr = 0;
    bool sr_read = false;  // SR read since the last DR read: a DR read then clears ORE
    bool shifting = false;
    std::uint64_t generation = 0;  // bumped by a reset: stale events do nothing
    Ticks rx_line_free = 0;
    std::size_t rx_pending = 0;
  };

  struct Gpio {
    std::uint32_t base = 0;
    std::uint32_t crl = kGpioCrReset, crh = kGpioCrReset, odr = 0;
    std::array<std::optional<bool>, kPinsPerPort> external{};
    std::array<bool, kPinsPerPort> reported{};  // last output level told to observers
  };

  struct SysTick {
    std::uint32_t ctrl = 0, load = 0;
    Ticks period_start = 0;  // when the counter last reloaded
    Ticks period = 0;        // length of the running period, 0 when stopped
    std::uint64_t generation = 0;
    bool pending = false;
  };

  explicit Impl(Chip& chip, ChipConfig cfg) : self(chip), config(cfg) { power_on_reset(); }

  Chip& self;
  ChipConfig config;
  Ticks now = 0;
  Ticks deadline = kNever;
  std::priority_queue<Event, std::vector<Event>, Later> events;
  std::array<std::size_t, kSourceCount> pending_by_source{};
  std::uint64_t next_seq = 0;
  std::vector<ChipObserver*> observers;
  std::array<void (*)(), kExceptionCount> handlers{};

  // Core
  std::uint32_t exec_priority = kThreadPriority;
  std::uint32_t active_exception = 0;
  Ticks handler_ticks = 0;
  std::uint64_t accesses = 0;
  std::array<std::uint64_t, kExceptionCount> taken{};
  bool last_was_read = false;
  std::uint32_t last_read_address = 0;
  int last_read_width = 0;

  // Peripherals
  std::uint32_t rcc_cr = kRccCrReset, rcc_cfgr = 0, rcc_cir = 0, rcc_apb2rstr = 0,
                rcc_apb1rstr = 0, rcc_ahbenr = kRccAhbenrReset, rcc_apb2enr = 0, rcc_apb1enr = 0,
                rcc_bdcr = 0, rcc_csr = kRccCsrReset;
  std::uint64_t hse_generation = 0, pll_generation = 0;
  std::uint32_t flash_acr = kFlashAcrReset;
  std::array<Gpio, kPortCount> gpio{};
  std::array<Usart, kUsartCount> usart{};
  SysTick systick;
  std::array<std::uint32_t, kNvicWords> nvic_enabled{}, nvic_pending{};
  std::array<std::uint8_t, MEDIUM_DENSITY_IRQ_COUNT> nvic_priority{};
  std::uint32_t vtor = 0, aircr_prigroup = 0, scr = 0, ccr = kCcrReset;
  std::array<std::uint8_t, kShpBytes> shp{};
  bool inspecting = false;  // a peek: no side effects, no clock checks

  void power_on_reset() {
    gpio[0].base = GPIOA_BASE;
    gpio[1].base = GPIOB_BASE;
    gpio[2].base = GPIOC_BASE;
    const std::uint32_t usart_bases[kUsartCount] = {USART1_BASE, USART2_BASE, USART3_BASE};
    for (int i = 0; i < kUsartCount; ++i) {
      usart[i].number = i + 1;
      usart[i].base = usart_bases[i];
    }
    handlers.fill(nullptr);
    if (&SysTick_Handler != nullptr) handlers[SysTick_EXCEPTION] = &SysTick_Handler;
    if (&USART3_IRQHandler != nullptr) {
      handlers[EXTERNAL_INTERRUPT_BASE + USART3_IRQn] = &USART3_IRQHandler;
    }
  }

  // ---- time ----------------------------------------------------------------
  void schedule(Ticks at, Source source, std::function<void()> action) {
    events.push(Event{std::max(at, now), next_seq++, source, std::move(action)});
    ++pending_by_source[source];
  }

  Ticks core_cycle() const { return ticks_per_cycle(clocks().hclk, "HCLK"); }

  // Runs every event that is due, then takes pending interrupts.
  void service() {
    while (!events.empty() && events.top().at <= now) {
      Event event = events.top();
      events.pop();
      --pending_by_source[event.source];
      const Ticks resume = now;
      now = event.at;
      event.action();
      now = std::max(now, resume);
    }
    take_interrupts();
  }

  void check_deadline() {
    if (now >= deadline) {
      now = deadline;
      throw RunEnded{};
    }
  }

  // One bus access worth of core time.
  void step() {
    now += kAccessCycles * core_cycle();
    check_deadline();
    ++accesses;
    service();
  }

  // The register block at `address` can change by a scheduled event.
  bool may_change(std::uint32_t address) const {
    Source source = kHost;
    if (address >= RCC_BASE && address < RCC_BASE + 0x28) source = kRcc;
    if (address >= SysTick_BASE && address < SysTick_BASE + 0x10) source = kSysTick;
    for (const Usart& u : usart) {
      if (address >= u.base && address < u.base + 0x1C) source = static_cast<Source>(kUsart1 + u.number - 1);
    }
    return source != kHost && pending_by_source[source] > 0;
  }

  // The firmware polls a register whose value a scheduled event will change:
  // nothing the firmware can see happens before the next event, so jump to it.
  // A register that no event can change is polled at the core's own pace (a
  // bounded wait for a crystal that never starts takes its full count).
  void poll_idle(std::uint32_t address) {
    if (may_change(address)) skip_to_next_event();
    service();
  }

  void skip_to_next_event() {
    if (!events.empty() && events.top().at > now) {
      now = std::min(events.top().at, deadline);
      check_deadline();
    }
  }

  // The firmware waits on memory (cpu_relax): only an event can end the wait.
  void relax() {
    if (events.empty()) {
      if (deadline == kNever) {
        throw BusFault("the firmware waits with nothing scheduled that could end the wait");
      }
      now = deadline;
      check_deadline();
    }
    skip_to_next_event();
    service();
  }

  void advance_to(Ticks at) {
    while (!events.empty() && events.top().at <= at) {
      now = std::max(now, events.top().at);
      check_deadline();
      service();
    }
    now = std::max(now, at);
    check_deadline();
    service();
  }

  // ---- interrupts ------------------------------------------------------------
  std::uint32_t priority_of(std::uint32_t exception) const {
    if (exception == SysTick_EXCEPTION) return shp[SysTick_SHP_INDEX] >> kPriorityShift;
    return nvic_priority[exception - EXTERNAL_INTERRUPT_BASE] >> kPriorityShift;
  }

  bool irq_enabled(std::uint32_t irq) const { return (nvic_enabled[irq / 32] >> (irq % 32)) & 1u; }

  bool usart_line(const Usart& u) const {
    const bool rx = (u.cr1 & USART_CR1_RXNEIE) && (u.sr & (USART_SR_RXNE | USART_SR_ORE));
    const bool tx = (u.cr1 & USART_CR1_TXEIE) && (u.sr & USART_SR_TXE);
    const bool tc = (u.cr1 & USART_CR1_TCIE) && (u.sr & USART_SR_TC);
    const bool idle_line = (u.cr1 & USART_CR1_IDLEIE) && (u.sr & USART_SR_IDLE);
    return (u.cr1 & USART_CR1_UE) && (rx || tx || tc || idle_line);
  }

  bool irq_pending(std::uint32_t irq) const {
    if ((nvic_pending[irq / 32] >> (irq % 32)) & 1u) return true;
    for (const Usart& u : usart) {
      if (irq == static_cast<std::uint32_t>(USART1_IRQn + u.number - 1)) return usart_line(u);
    }
    return false;
  }

  void take_interrupts() {
    for (;;) {
      std::uint32_t best = 0;
      std::uint32_t best_priority = exec_priority;
      if (systick.pending && priority_of(SysTick_EXCEPTION) < best_priority) {
        best = SysTick_EXCEPTION;
        best_priority = priority_of(SysTick_EXCEPTION);
      }
      for (std::uint32_t irq = 0; irq < MEDIUM_DENSITY_IRQ_COUNT; ++irq) {
        if (nvic_enabled[irq / 32] == 0) {
          irq += 31 - irq % 32;  // no interrupt of this word is enabled
          continue;
        }
        const std::uint32_t exception = EXTERNAL_INTERRUPT_BASE + irq;
        if (exception == active_exception || !irq_enabled(irq) || !irq_pending(irq)) continue;
        if (priority_of(exception) < best_priority) {
          best = exception;
          best_priority = priority_of(exception);
        }
      }
      if (best == 0) return;
      enter(best, best_priority);
    }
  }

  void enter(std::uint32_t exception, std::uint32_t priority) {
    if (exception == SysTick_EXCEPTION) {
      systick.pending = false;
    } else {
      const std::uint32_t irq = exception - EXTERNAL_INTERRUPT_BASE;
      nvic_pending[irq / 32] &= ~(1u << (irq % 32));
    }
    void (*handler)() = handlers[exception];
    if (handler == nullptr) {
      throw BusFault("exception " + std::to_string(exception) +
                     " taken without a handler (the chip would hang in its default loop)");
    }
    const std::uint32_t saved_priority = exec_priority;
    const std::uint32_t saved_active = active_exception;
    const Ticks started = now;
    exec_priority = priority;
    active_exception = exception;
    ++taken[exception];
    now += kIrqEntryCycles * core_cycle();
    last_was_read = false;
    handler();
    now += kIrqExitCycles * core_cycle();
    last_was_read = false;
    exec_priority = saved_priority;
    active_exception = saved_active;
    if (saved_priority == kThreadPriority) handler_ticks += now - started;
  }

  // ---- clocks ------------------------------------------------------------------
  Clocks clocks() const {
    std::uint32_t sys = HSI_VALUE;
    switch ((rcc_cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) {
      case 1: sys = HSE_VALUE; break;
      case 2: sys = pll_output(); break;
      default: break;
    }
    static constexpr std::uint32_t kAhb[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
    static constexpr std::uint32_t kApb[8] = {1, 1, 1, 1, 2, 4, 8, 16};
    const std::uint32_t hclk = sys / kAhb[(rcc_cfgr & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
    return Clocks{sys, hclk, hclk / kApb[(rcc_cfgr & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos],
                  hclk / kApb[(rcc_cfgr & RCC_CFGR_PPRE2) >> RCC_CFGR_PPRE2_Pos]};
  }

  std::uint32_t pll_output() const {
    const std::uint32_t field = std::min<std::uint32_t>(
        (rcc_cfgr & RCC_CFGR_PLLMULL) >> RCC_CFGR_PLLMULL_Pos, 14);
    std::uint32_t input = HSI_VALUE / 2;
    if (rcc_cfgr & RCC_CFGR_PLLSRC) {
      input = (rcc_cfgr & RCC_CFGR_PLLXTPRE) ? HSE_VALUE / 2 : HSE_VALUE;
    }
    return input * (field + 2);
  }

  bool pll_source_ready() const {
    return !(rcc_cfgr & RCC_CFGR_PLLSRC) || (rcc_cr & RCC_CR_HSERDY);
  }

  void write_rcc_cr(std::uint32_t value) {
    constexpr std::uint32_t kWritable =
        RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_HSEBYP | RCC_CR_CSSON | RCC_CR_PLLON | 0xF8u;
    const std::uint32_t old = rcc_cr;
    rcc_cr = (rcc_cr & ~kWritable) | (value & kWritable);
    if ((rcc_cr & RCC_CR_HSEON) && !(old & RCC_CR_HSEON) && config.crystal_present) {
      const std::uint64_t gen = ++hse_generation;
      schedule(now + config.crystal_startup, kRcc, [this, gen] {
        if (gen == hse_generation && (rcc_cr & RCC_CR_HSEON)) rcc_cr |= RCC_CR_HSERDY;
      });
    }
    if (!(rcc_cr & RCC_CR_HSEON)) {
      ++hse_generation;
      rcc_cr &= ~RCC_CR_HSERDY;
    }
    if ((rcc_cr & RCC_CR_PLLON) && !(old & RCC_CR_PLLON)) {
      const std::uint64_t gen = ++pll_generation;
      schedule(now + config.pll_lock, kRcc, [this, gen] {
        if (gen == pll_generation && (rcc_cr & RCC_CR_PLLON) && pll_source_ready()) {
          rcc_cr |= RCC_CR_PLLRDY;
        }
      });
    }
    if (!(rcc_cr & RCC_CR_PLLON)) {
      ++pll_generation;
      rcc_cr &= ~RCC_CR_PLLRDY;
    }
    if (!(rcc_cr & RCC_CR_HSION) && ((rcc_cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) == 0) {
      rcc_cr |= RCC_CR_HSION;  // the running clock source cannot be switched off
    }
  }

  void write_rcc_cfgr(std::uint32_t value) {
    const Clocks before = clocks();
    rcc_cfgr = (rcc_cfgr & RCC_CFGR_SWS) | (value & ~RCC_CFGR_SWS);
    // The switch takes effect at once when the selected source runs.
    const std::uint32_t sw = rcc_cfgr & RCC_CFGR_SW;
    bool ready = false;
    if (sw == RCC_CFGR_SW_HSI) ready = true;
    if (sw == RCC_CFGR_SW_HSE) ready = rcc_cr & RCC_CR_HSERDY;
    if (sw == RCC_CFGR_SW_PLL) ready = rcc_cr & RCC_CR_PLLRDY;
    if (ready) rcc_cfgr = (rcc_cfgr & ~RCC_CFGR_SWS) | (sw << RCC_CFGR_SWS_Pos);
    const Clocks after = clocks();
    if (after.sysclk > kMaxHzPerWaitState * ((flash_acr & FLASH_ACR_LATENCY) + 1)) {
      throw BusFault("SYSCLK of " + std::to_string(after.sysclk) + " Hz with " +
                     std::to_string(flash_acr & FLASH_ACR_LATENCY) +
                     " flash wait states: flash reads would fail");
    }
    if (after.hclk != before.hclk) retime_systick();
  }

  void write_reset_register(std::uint32_t& reg, std::uint32_t value, bool apb2) {
    reg = value;
    for (Usart& u : usart) {
      const bool on_apb2 = u.number == 1;
      if (on_apb2 != apb2) continue;
      const std::uint32_t bit = u.number == 1   ? RCC_APB2RSTR_USART1RST
                                : u.number == 2 ? RCC_APB1RSTR_USART2RST
                                                : RCC_APB1RSTR_USART3RST;
      if (value & bit) reset_usart(u);
    }
  }

  bool usart_clocked(const Usart& u) const {
    switch (u.number) {
      case 1: return rcc_apb2enr & RCC_APB2ENR_USART1EN;
      case 2: return rcc_apb1enr & RCC_APB1ENR_USART2EN;
      default: return rcc_apb1enr & RCC_APB1ENR_USART3EN;
    }
  }

  bool gpio_clocked(int port) const {
    static constexpr std::uint32_t kBits[kPortCount] = {RCC_APB2ENR_IOPAEN, RCC_APB2ENR_IOPBEN,
                                                        RCC_APB2ENR_IOPCEN};
    return rcc_apb2enr & kBits[port];
  }

  // ---- GPIO --------------------------------------------------------------------
  static std::uint32_t pin_config(const Gpio& g, int pin) {
    const std::uint32_t reg = pin < 8 ? g.crl : g.crh;
    return (reg >> ((pin % 8) * GPIO_PIN_CONFIG_BITS)) & GPIO_PIN_CONFIG_MASK;
  }

  static bool is_gp_output(std::uint32_t config) {
    return (config & 0x3) != GPIO_MODE_INPUT && (config & GPIO_CNF_AF_PUSHPULL) == 0;
  }

  bool pin_level(const Gpio& g, int pin) const {
    const std::uint32_t config = pin_config(g, pin);
    const bool odr = (g.odr >> pin) & 1u;
    if ((config & 0x3) != GPIO_MODE_INPUT) {
      if (config & GPIO_CNF_AF_PUSHPULL) return true;  // a peripheral drives it; idle high
      if ((config & GPIO_CNF_OUTPUT_OPENDRAIN) && odr) return g.external[pin].value_or(true);
      return odr;
    }
    if (config == (GPIO_MODE_INPUT | GPIO_CNF_INPUT_ANALOG)) return false;  // reads 0
    if (g.external[pin]) return *g.external[pin];
    if (config == (GPIO_MODE_INPUT | GPIO_CNF_INPUT_PULL)) return odr;  // 1: pull-up
    return false;  // floating and undriven
  }

  std::uint32_t gpio_idr(const Gpio& g) const {
    std::uint32_t idr = 0;
    for (int pin = 0; pin < kPinsPerPort; ++pin) idr |= static_cast<std::uint32_t>(pin_level(g, pin)) << pin;
    return idr;
  }

  void report_outputs(int port) {
    Gpio& g = gpio[port];
    for (int pin = 0; pin < kPinsPerPort; ++pin) {
      if (!is_gp_output(pin_config(g, pin))) continue;
      const bool level = (g.odr >> pin) & 1u;
      if (level == g.reported[pin]) continue;
      g.reported[pin] = level;
      const Pin which{static_cast<Port>(port), static_cast<std::uint8_t>(pin)};
      for (ChipObserver* o : observers) o->on_output(which, level, now);
    }
  }

  // ---- USART -------------------------------------------------------------------
  void reset_usart(Usart& u) {
    u.sr = USART_SR_RESET;
    u.rdr = u.tdr = u.brr = u.cr1 = u.cr2 = u.cr3 = u.gtpr = 0;
    u.sr_read = false;
    u.shifting = false;
    ++u.generation;
  }

  std::uint32_t usart_bus_hz(const Usart& u) const {
    const Clocks c = clocks();
    return u.number == 1 ? c.pclk2 : c.pclk1;
  }

  Ticks usart_bit_time(const Usart& u) const {
    if (u.brr == 0) {
      throw BusFault("USART" + std::to_string(u.number) + " ("+ hex(u.base) +
                     ") transmits with BRR 0");
    }
    return u.brr * ticks_per_cycle(usart_bus_hz(u), "PCLK");
  }

  // Length of one frame in half bits: start, data (8 or 9), stop (0.5 to 2).
  static Ticks frame_half_bits(const Usart& u) {
    static constexpr Ticks kStopHalfBits[4] = {2, 1, 4, 3};
    const Ticks data = (u.cr1 & USART_CR1_M) ? 9 : 8;
    return 2 * (1 + data) + kStopHalfBits[(u.cr2 & USART_CR2_STOP) >> 12];
  }

  void start_shift(Usart& u) {
    const std::uint8_t value = static_cast<std::uint8_t>(u.tdr);
    u.shifting = true;
    u.sr |= USART_SR_TXE;
    const Ticks bit = usart_bit_time(u);
    const SerialByte byte{value, now, now + bit * frame_half_bits(u) / 2, bit};
    const std::uint64_t gen = u.generation;
    const int index = u.number - 1;
    schedule(byte.end, static_cast<Source>(kUsart1 + index), [this, index, gen, byte] {
      Usart& v = usart[index];
      if (v.generation != gen) return;
      v.shifting = false;
      for (ChipObserver* o : observers) o->on_serial_tx(v.number, byte);
      if (!(v.sr & USART_SR_TXE)) {
        start_shift(v);
      } else {
        v.sr |= USART_SR_TC;
      }
    });
  }

  void write_usart_dr(Usart& u, std::uint16_t value) {
    if (!((u.cr1 & USART_CR1_UE) && (u.cr1 & USART_CR1_TE))) {
      throw BusFault("USART" + std::to_string(u.number) + ": byte written to DR (" +
                     hex(USART_DR(u.base)) + ") while the transmitter is off");
    }
    u.tdr = value;
    u.sr &= static_cast<std::uint16_t>(~(USART_SR_TXE | USART_SR_TC));
    if (!u.shifting) start_shift(u);
  }

  // The receiver samples each bit in the middle of its own bit time, so a
  // sender at another rate is read as the chip would read it.
  void receive_byte(int index, const SerialByte& sent) {
    Usart& u = usart[index];
    for (ChipObserver* o : observers) o->on_serial_rx(u.number, sent);
    if (u.rx_pending > 0) --u.rx_pending;
    if (!usart_clocked(u) || !(u.cr1 & USART_CR1_UE) || !(u.cr1 & USART_CR1_RE) || u.brr == 0) return;
    const Ticks rx_bit = u.brr * ticks_per_cycle(usart_bus_hz(u), "PCLK");
    auto sample = [&](int k) {
      const Ticks offset = static_cast<Ticks>(k) * rx_bit + rx_bit / 2;
      const Ticks index_bit = offset / sent.bit_time;
      if (index_bit == 0) return false;
      if (index_bit >= 9) return true;
      return ((sent.value >> (index_bit - 1)) & 1u) != 0;
    };
    std::uint8_t value = 0;
    for (int k = 1; k <= 8; ++k) value |= static_cast<std::uint8_t>(sample(k) << (k - 1));
    if (u.sr & USART_SR_RXNE) {
      u.sr |= USART_SR_ORE;  // the byte in DR was not read in time: the new one is lost
      return;
    }
    u.rdr = value;
    u.sr |= USART_SR_RXNE;
    if (!sample(9)) u.sr |= USART_SR_FE;
  }

  void send_serial(int number, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
    Usart& u = usart_of(number);
    const Ticks bit = (kTicksPerSecond + baud / 2) / baud;
    for (std::uint8_t value : bytes) {
      const Ticks start = std::max(now, u.rx_line_free);
      const SerialByte byte{value, start, start + 10 * bit, bit};
      u.rx_line_free = byte.end;
      ++u.rx_pending;
      const int index = number - 1;
      schedule(byte.end, static_cast<Source>(kUsart1 + index), [this, index, byte] { receive_byte(index, byte); });
    }
  }

  Usart& usart_of(int number) {
    if (number < 1 || number > kUsartCount) throw BusFault("no USART" + std::to_string(number));
    return usart[number - 1];
  }

  // ---- SysTick -----------------------------------------------------------------
  Ticks systick_cycle() const {
    const Ticks cycle = core_cycle();
    return (systick.ctrl & SysTick_CTRL_CLKSOURCE_Msk) ? cycle : cycle * 8;
  }

  // (Re)starts the counter from a cleared value: it reloads on the next cycle
  // and reaches zero LOAD cycles later.
  void restart_systick() {
    ++systick.generation;
    systick.period = 0;
    if (!(systick.ctrl & SysTick_CTRL_ENABLE_Msk) || systick.load == 0) return;
    systick.period_start = now;
    systick.period = (static_cast<Ticks>(systick.load) + 1) * systick_cycle();
    schedule_wrap();
  }

  void schedule_wrap() {
    const std::uint64_t gen = systick.generation;
    schedule(systick.period_start + systick.period, kSysTick, [this, gen] {
      if (gen != systick.generation) return;
      systick.ctrl |= SysTick_CTRL_COUNTFLAG_Msk;
      if (systick.ctrl & SysTick_CTRL_TICKINT_Msk) systick.pending = true;
      systick.period_start = now;
      systick.period = (static_cast<Ticks>(systick.load) + 1) * systick_cycle();
      if (systick.load != 0) schedule_wrap();
    });
  }

  void retime_systick() {
    if (systick.period != 0) restart_systick();
  }

  std::uint32_t systick_val() const {
    if (systick.period == 0) return 0;
    const Ticks left = systick.period_start + systick.period - now;
    return static_cast<std::uint32_t>(std::min<Ticks>(left / systick_cycle(), systick.load));
  }

  // ---- bus decode --------------------------------------------------------------
  [[noreturn]] void unmapped(const char* op, std::uint32_t address, int width) const {
    throw BusFault(std::string("unmapped ") + op + std::to_string(width * 8) + " at " + hex(address));
  }

  void check_width(std::uint32_t address, int width, int allowed_mask, const char* op) const {
    if (!(allowed_mask & width) || (address % static_cast<std::uint32_t>(width)) != 0) {
      throw BusFault(std::string("unsupported ") + op + std::to_string(width * 8) + " at " + hex(address));
    }
  }

  std::uint32_t read_register(std::uint32_t address, int width) {
    // Peripheral bit-band alias: one bit of a register word.
    if (address >= PERIPH_BB_BASE && address < PERIPH_BB_BASE + PERIPH_SIZE * 32) {
      check_width(address, width, 4, "read");
      const std::uint32_t offset = address - PERIPH_BB_BASE;
      const std::uint32_t byte = PERIPH_BASE + offset / 32;
      const std::uint32_t bit = (offset % 32) / 4 + (byte & 3u) * 8;
      return (read_register(byte & ~3u, 4) >> bit) & 1u;
    }
    if (address >= RCC_BASE && address < RCC_BASE + 0x28) {
      check_width(address, width, 4, "read");
      switch (address) {
        case RCC_CR: return rcc_cr;
        case RCC_CFGR: return rcc_cfgr;
        case RCC_CIR: return rcc_cir;
        case RCC_APB2RSTR: return rcc_apb2rstr;
        case RCC_APB1RSTR: return rcc_apb1rstr;
        case RCC_AHBENR: return rcc_ahbenr;
        case RCC_APB2ENR: return rcc_apb2enr;
        case RCC_APB1ENR: return rcc_apb1enr;
        case RCC_BDCR: return rcc_bdcr;
        default: return rcc_csr;
      }
    }
    if (address == FLASH_ACR) {
      check_width(address, width, 4, "read");
      return (flash_acr & ~kFlashAcrPrftbs) | ((flash_acr & FLASH_ACR_PRFTBE) ? kFlashAcrPrftbs : 0);
    }
    for (int port = 0; port < kPortCount; ++port) {
      Gpio& g = gpio[port];
      if (address < g.base || address >= g.base + 0x1C) continue;
      check_width(address, width, 4, "read");
      require_gpio_clock(port, address);
      switch (address - g.base) {
        case 0x00: return g.crl;
        case 0x04: return g.crh;
        case 0x08: return gpio_idr(g);
        case 0x0C: return g.odr;
        default: return 0;  // BSRR and BRR read as 0, LCKR unused
      }
    }
    for (Usart& u : usart) {
      if (address < u.base || address >= u.base + 0x1C) continue;
      check_width(address, width, 2 | 4, "read");
      require_usart_clock(u, address);
      switch (address - u.base) {
        case 0x00: if (!inspecting) u.sr_read = true; return u.sr;
        case 0x04: {
          if (inspecting) return u.rdr;
          u.sr &= static_cast<std::uint16_t>(~USART_SR_RXNE);
          if (u.sr_read) {
            u.sr &= static_cast<std::uint16_t>(~(USART_SR_ORE | USART_SR_FE | USART_SR_NE | USART_SR_PE | USART_SR_IDLE));
          }
          u.sr_read = false;
          return u.rdr;
        }
        case 0x08: return u.brr;
        case 0x0C: return u.cr1;
        case 0x10: return u.cr2;
        case 0x14: return u.cr3;
        default: return u.gtpr;
      }
    }
    if (address >= SysTick_BASE && address < SysTick_BASE + 0x10) {
      check_width(address, width, 4, "read");
      switch (address) {
        case SysTick_CTRL: {
          const std::uint32_t value = systick.ctrl;
          if (!inspecting) systick.ctrl &= ~SysTick_CTRL_COUNTFLAG_Msk;  // cleared by the read
          return value;
        }
        case SysTick_LOAD: return systick.load;
        case SysTick_VAL: return systick_val();
        default: return 0;
      }
    }
    if (address >= NVIC_ISER_BASE && address < NVIC_ISER_BASE + 0x400) {
      if (address >= NVIC_IPR_BASE) {
        const std::uint32_t first = address - NVIC_IPR_BASE;
        if (first + static_cast<std::uint32_t>(width) > MEDIUM_DENSITY_IRQ_COUNT + 1) unmapped("read", address, width);
        check_width(address, width, 1 | 4, "read");
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
          if (first + i < MEDIUM_DENSITY_IRQ_COUNT) value |= static_cast<std::uint32_t>(nvic_priority[first + i]) << (8 * i);
        }
        return value;
      }
      check_width(address, width, 4, "read");
      const std::uint32_t word = (address % 0x80) / 4;
      if (word >= kNvicWords) unmapped("read", address, width);
      switch ((address - NVIC_ISER_BASE) / 0x80) {
        case 0: case 1: return nvic_enabled[word];
        case 2: case 3: {
          std::uint32_t value = nvic_pending[word];
          for (std::uint32_t bit = 0; bit < 32; ++bit) {
            const std::uint32_t irq = word * 32 + bit;
            if (irq < MEDIUM_DENSITY_IRQ_COUNT && irq_pending(irq)) value |= 1u << bit;
          }
          return value;
        }
        case 4: {
          const std::uint32_t irq = active_exception - EXTERNAL_INTERRUPT_BASE;
          return active_exception >= EXTERNAL_INTERRUPT_BASE && irq / 32 == word ? 1u << (irq % 32) : 0;
        }
        default: unmapped("read", address, width);
      }
    }
    if (address >= SCB_SHP_BASE && address < SCB_SHP_BASE + kShpBytes) {
      check_width(address, width, 1 | 4, "read");
      std::uint32_t value = 0;
      for (int i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(shp[address - SCB_SHP_BASE + i]) << (8 * i);
      return value;
    }
    check_width(address, width, 4, "read");
    switch (address) {
      case SCB_CPUID: return kCpuid;
      case SCB_ICSR: return active_exception | (systick.pending ? kIcsrPendStSet : 0);
      case SCB_VTOR: return vtor;
      case SCB_AIRCR: return (kAircrVectKeyStat << 16) | (aircr_prigroup << SCB_AIRCR_PRIGROUP_Pos);
      case SCB_BASE + 0x10: return scr;
      case SCB_BASE + 0x14: return ccr;
      default: unmapped("read", address, width);
    }
  }

  void write_register(std::uint32_t address, std::uint32_t value, int width) {
    if (address >= PERIPH_BB_BASE && address < PERIPH_BB_BASE + PERIPH_SIZE * 32) {
      check_width(address, width, 4, "write");
      const std::uint32_t offset = address - PERIPH_BB_BASE;
      const std::uint32_t byte = PERIPH_BASE + offset / 32;
      const std::uint32_t bit = (offset % 32) / 4 + (byte & 3u) * 8;
      const std::uint32_t word = byte & ~3u;
      // The alias write is a read-modify-write of the whole register word; a
      // GPIO port's IDR bits are not written back into ODR.
      std::uint32_t current = read_register_quiet(word);
      current = (value & 1u) ? (current | (1u << bit)) : (current & ~(1u << bit));
      write_register(word, current, 4);
      return;
    }
    if (address >= RCC_BASE && address < RCC_BASE + 0x28) {
      check_width(address, width, 4, "write");
      switch (address) {
        case RCC_CR: write_rcc_cr(value); return;
        case RCC_CFGR: write_rcc_cfgr(value); return;
        case RCC_CIR: rcc_cir = value & 0x00001F00; return;  // enables kept; flag clears act at once
        case RCC_APB2RSTR: write_reset_register(rcc_apb2rstr, value, true); return;
        case RCC_APB1RSTR: write_reset_register(rcc_apb1rstr, value, false); return;
        case RCC_AHBENR: rcc_ahbenr = value; return;
        case RCC_APB2ENR: rcc_apb2enr = value; return;
        case RCC_APB1ENR: rcc_apb1enr = value; return;
        case RCC_BDCR: rcc_bdcr = value; return;
        default: rcc_csr = value; return;
      }
    }
    if (address == FLASH_ACR) {
      check_width(address, width, 4, "write");
      flash_acr = value & (FLASH_ACR_LATENCY | FLASH_ACR_PRFTBE | (1u << 3));
      return;
    }
    for (int port = 0; port < kPortCount; ++port) {
      Gpio& g = gpio[port];
      if (address < g.base || address >= g.base + 0x1C) continue;
      check_width(address, width, 4, "write");
      require_gpio_clock(port, address);
      switch (address - g.base) {
        case 0x00: g.crl = value; break;
        case 0x04: g.crh = value; break;
        case 0x08: return;  // IDR is read-only
        case 0x0C: g.odr = value & 0xFFFF; break;
        case 0x10: g.odr = (g.odr | (value & 0xFFFF)) & ~(value >> 16); break;
        case 0x14: g.odr &= ~(value & 0xFFFF); break;
        default: return;
      }
      report_outputs(port);
      return;
    }
    for (Usart& u : usart) {
      if (address < u.base || address >= u.base + 0x1C) continue;
      check_width(address, width, 2 | 4, "write");
      require_usart_clock(u, address);
      const auto v = static_cast<std::uint16_t>(value);
      switch (address - u.base) {
        case 0x00: {  // RXNE, TC (and LBD, CTS) clear when written 0
          constexpr std::uint16_t kClearable = USART_SR_RXNE | USART_SR_TC | 0x0300;
          u.sr = static_cast<std::uint16_t>(u.sr & (~kClearable | v));
          return;
        }
        case 0x04: write_usart_dr(u, v); return;
        case 0x08: u.brr = v; return;
        case 0x0C: u.cr1 = v & 0x3FFF; return;
        case 0x10: u.cr2 = v & 0x7F7F; return;
        case 0x14: u.cr3 = v & 0x07FF; return;
        default: u.gtpr = v; return;
      }
    }
    if (address >= SysTick_BASE && address < SysTick_BASE + 0x10) {
      check_width(address, width, 4, "write");
      switch (address) {
        case SysTick_CTRL: {
          const bool was_on = systick.ctrl & SysTick_CTRL_ENABLE_Msk;
          systick.ctrl = (systick.ctrl & SysTick_CTRL_COUNTFLAG_Msk) | (value & 0x7);
          if (!(systick.ctrl & SysTick_CTRL_ENABLE_Msk)) {
            ++systick.generation;
            systick.period = 0;
          } else if (!was_on) {
            restart_systick();
          }
          return;
        }
        case SysTick_LOAD: systick.load = value & SysTick_LOAD_RELOAD_Msk; return;
        case SysTick_VAL:
          systick.ctrl &= ~SysTick_CTRL_COUNTFLAG_Msk;
          if (systick.ctrl & SysTick_CTRL_ENABLE_Msk) restart_systick();
          return;
        default: return;  // CALIB is read-only
      }
    }
    if (address >= NVIC_ISER_BASE && address < NVIC_ISER_BASE + 0x400) {
      if (address >= NVIC_IPR_BASE) {
        const std::uint32_t first = address - NVIC_IPR_BASE;
        if (first + static_cast<std::uint32_t>(width) > MEDIUM_DENSITY_IRQ_COUNT + 1) unmapped("write", address, width);
        check_width(address, width, 1 | 4, "write");
        for (int i = 0; i < width; ++i) {
          if (first + i < MEDIUM_DENSITY_IRQ_COUNT) {
            // Only the implemented top bits of a priority byte hold a value.
            nvic_priority[first + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0);
          }
        }
        return;
      }
      check_width(address, width, 4, "write");
      const std::uint32_t word = (address % 0x80) / 4;
      if (word >= kNvicWords) unmapped("write", address, width);
      switch ((address - NVIC_ISER_BASE) / 0x80) {
        case 0: nvic_enabled[word] |= value; return;
        case 1: nvic_enabled[word] &= ~value; return;
        case 2: nvic_pending[word] |= value; return;
        case 3: nvic_pending[word] &= ~value; return;
        default: return;  // IABR is read-only
      }
    }
    if (address >= SCB_SHP_BASE && address < SCB_SHP_BASE + kShpBytes) {
      check_width(address, width, 1 | 4, "write");
      for (int i = 0; i < width; ++i) {
        shp[address - SCB_SHP_BASE + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0);
      }
      return;
    }
    check_width(address, width, 4, "write");
    switch (address) {
      case SCB_ICSR:
        if (value & kIcsrPendStSet) systick.pending = true;
        if (value & kIcsrPendStClr) systick.pending = false;
        return;
      case SCB_VTOR: vtor = value & 0x3FFFFF80; return;
      case SCB_AIRCR:
        if ((value >> 16) != kAircrVectKey) return;  // writes without the key are ignored
        if (value & kAircrSysResetReq) throw BusFault("system reset requested through AIRCR");
        aircr_prigroup = (value & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_Pos;
        return;
      case SCB_BASE + 0x10: scr = value; return;
      case SCB_BASE + 0x14: ccr = value; return;
      default: unmapped("write", address, width);
    }
  }

  // The word a bit-band write modifies: GPIO IDR has no stored value.
  std::uint32_t read_register_quiet(std::uint32_t word) {
    for (const Gpio& g : gpio) {
      if (word == GPIO_IDR(g.base)) return 0;
    }
    for (Usart& u : usart) {
      if (word == USART_SR(u.base)) return u.sr;
      if (word == USART_DR(u.base)) throw BusFault("bit-band write to USART data register " + hex(word));
    }
    return read_register(word, 4);
  }

  void require_gpio_clock(int port, std::uint32_t address) const {
    if (!inspecting && !gpio_clocked(port)) {
      throw BusFault(std::string("GPIO") + static_cast<char>('A' + port) + " accessed at " +
                     hex(address) + " while its clock is off");
    }
  }

  void require_usart_clock(const Usart& u, std::uint32_t address) const {
    if (!inspecting && !usart_clocked(u)) {
      throw BusFault("USART" + std::to_string(u.number) + " accessed at " + hex(address) +
                     " while its clock is off");
    }
  }

  // ---- the access primitives ----------------------------------------------------
  std::uint32_t read(std::uint32_t address, int width) {
    if (last_was_read && address == last_read_address && width == last_read_width) poll_idle(address);
    step();
    const std::uint32_t value = read_register(address, width);
    last_was_read = true;
    last_read_address = address;
    last_read_width = width;
    return value;
  }

  void write(std::uint32_t address, std::uint32_t value, int width) {
    step();
    last_was_read = false;
    write_register(address, value, width);
  }

  std::uint32_t peek(std::uint32_t address) {
    inspecting = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{inspecting};
    return read_register(address, 4);
  }
};

// ---------------------------------------------------------------------------
namespace {

// Makes a chip the one the access primitives reach, for a scope.
class OnBus {
 public:
  explicit OnBus(Chip* chip) : saved_(g_current) { g_current = chip; }
  ~OnBus() { g_current = saved_; }
  OnBus(const OnBus&) = delete;
  OnBus& operator=(const OnBus&) = delete;

 private:
  Chip* saved_;
};

}  // namespace

Chip::Chip(ChipConfig config) : impl_(std::make_unique<Impl>(*this, config)) {
  if (g_current == nullptr) g_current = this;
}

Chip::~Chip() {
  if (g_current == this) g_current = nullptr;
}

Chip* Chip::current() { return g_current; }

void Chip::clock_setup() {
  OnBus bus(this);
  SystemInit();
}

void Chip::run(int (*entry)(), Ticks until) {
  OnBus bus(this);
  impl_->deadline = until;
  try {
    SystemInit();
    entry();
    throw BusFault("the firmware's main returned");
  } catch (const RunEnded&) {
  }
  impl_->deadline = kNever;
}

bool Chip::run_code(const std::function<void()>& body, Ticks until) {
  OnBus bus(this);
  impl_->deadline = until;
  bool finished = true;
  try {
    body();
  } catch (const RunEnded&) {
    finished = false;
  }
  impl_->deadline = kNever;
  return finished;
}

void Chip::set_handler(std::uint32_t exception, void (*handler)()) {
  if (exception >= kExceptionCount) throw BusFault("no exception " + std::to_string(exception));
  impl_->handlers[exception] = handler;
}

Ticks Chip::now() const { return impl_->now; }

void Chip::schedule(Ticks at, std::function<void()> action) {
  impl_->schedule(at, Impl::kHost, std::move(action));
}

void Chip::advance_to(Ticks at) {
  OnBus bus(this);
  impl_->advance_to(at);
}

void Chip::add_observer(ChipObserver* observer) { impl_->observers.push_back(observer); }

void Chip::drive(Pin pin, bool level) { impl_->gpio[static_cast<int>(pin.port)].external[pin.number] = level; }

void Chip::release(Pin pin) { impl_->gpio[static_cast<int>(pin.port)].external[pin.number].reset(); }

bool Chip::level(Pin pin) const {
  return impl_->pin_level(impl_->gpio[static_cast<int>(pin.port)], pin.number);
}

void Chip::send_serial(int usart, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
  impl_->send_serial(usart, bytes, baud);
}

std::size_t Chip::serial_rx_pending(int usart) const {
  if (usart < 1 || usart > kUsartCount) throw BusFault("no USART" + std::to_string(usart));
  return impl_->usart[usart - 1].rx_pending;
}

double Chip::serial_baud(int usart) const {
  if (usart < 1 || usart > kUsartCount) throw BusFault("no USART" + std::to_string(usart));
  const auto& u = impl_->usart[usart - 1];
  if (!(u.cr1 & USART_CR1_UE) || u.brr == 0) return 0.0;
  return static_cast<double>(impl_->usart_bus_hz(u)) / u.brr;
}

std::uint32_t Chip::peek32(std::uint32_t address) const { return impl_->peek(address); }

Clocks Chip::clocks() const { return impl_->clocks(); }

bool Chip::crystal_running() const { return impl_->rcc_cr & RCC_CR_HSERDY; }

std::uint64_t Chip::bus_accesses() const { return impl_->accesses; }

std::uint64_t Chip::interrupts_taken(std::uint32_t exception) const {
  return exception < kExceptionCount ? impl_->taken[exception] : 0;
}

Ticks Chip::handler_ticks() const { return impl_->handler_ticks; }

std::uint32_t Chip::read(std::uint32_t address, int width) { return impl_->read(address, width); }

void Chip::write(std::uint32_t address, std::uint32_t value, int width) {
  impl_->write(address, value, width);
}

void Chip::relax() { impl_->relax(); }

}  // namespace sim
