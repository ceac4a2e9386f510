// The table of peripherals of the simulated chip (platform/host/peripherals.h):
// the windows its models declare, their quick reads and their reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/host/models/clock_tree.h"
#include "platform/host/models/exception_state.h"
#include "platform/host/models/model_context.h"
#include "platform/host/models/peripheral_model.h"
#include "platform/host/models/scheduler.h"
#include "platform/host/peripherals.h"
#include "platform/registers.h"

namespace {

// The models of the table with what they are made with, no chip around them.
struct Models {
  simchip::Observers observers;
  simchip::Scheduler scheduler;
  simchip::ExceptionState exceptions{scheduler};
  simchip::ClockTree clocks{scheduler, simchip::ChipConfig{}};
  std::function<void(simchip::ResetCause)> request_system_reset = [](simchip::ResetCause) {
    throw simchip::BusFault("system reset requested");
  };
  simchip::ModelContext context{scheduler, exceptions, clocks, observers, request_system_reset};
  simchip::Peripherals peripherals{context};

  simchip::PeripheralModel& owner(std::uint32_t address) {
    for (simchip::PeripheralModel* model : peripherals.all()) {
      for (const simchip::AddressWindow& window : model->windows()) {
        if (address >= window.first && address < window.end) return *model;
      }
    }
    throw simchip::BusFault("no model claims " + simchip::hex(address));
  }
  void write(std::uint32_t address, std::uint32_t value) { owner(address).write(address, value, 4); }

  // Every aligned word of every window as a look from outside shows it
  // (nullopt: a word with no register).
  std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> snapshot() {
    std::vector<std::pair<std::uint32_t, std::optional<std::uint32_t>>> words;
    for (simchip::PeripheralModel* model : peripherals.all()) {
      for (const simchip::AddressWindow& window : model->windows()) {
        for (std::uint32_t address = window.first; address < window.end; address += 4) {
          std::optional<std::uint32_t> value;
          try {
            value = model->read(address, 4, simchip::Access::kPeek);
          } catch (const simchip::BusFault&) {
          }
          words.emplace_back(address, value);
        }
      }
    }
    return words;
  }
};

// Windows that overlap would hand one address to two models; two models
// sharing an event source would let a poll of one skip ahead to the other's
// events; a source given out that no window names would leave the registers
// its events change polled at the core's pace.
TEST(Peripherals, windows_do_not_overlap_and_name_every_event_source_once) {
  Models m;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  std::set<simchip::EventSource> sources;
  for (simchip::PeripheralModel* model : m.peripherals.all()) {
    std::set<simchip::EventSource> own;
    for (const simchip::AddressWindow& window : model->windows()) {
      EXPECT_LT(window.first, window.end);
      EXPECT_NE(window.widths, 0);
      ranges.emplace_back(window.first, window.end);
      if (window.changed_by != simchip::EventSource::kNone) own.insert(window.changed_by);
    }
    for (simchip::EventSource source : own) {
      EXPECT_NE(source, simchip::EventSource::kHost);
      EXPECT_LT(static_cast<std::size_t>(source), m.scheduler.source_count());
      EXPECT_TRUE(sources.insert(source).second) << "event source " << static_cast<int>(source) << " shared";
    }
  }
  EXPECT_EQ(sources.size() + 2, m.scheduler.source_count()) << "a source no window names (besides kHost, kNone)";
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i - 1].second, ranges[i].first) << simchip::hex(ranges[i].first) << " overlaps the window before";
  }
}

// A quick read stands in for the model's own read of its register: the same
// value, the same fault while the block's clock is off.
TEST(Peripherals, a_quick_read_answers_what_the_models_read_answers) {
  for (const bool clocked : {false, true}) {
    SCOPED_TRACE(clocked ? "clock on" : "clock off");
    Models m;
    if (clocked) {
      m.write(RCC_APB2ENR, 0xFFFFFFFF);
      m.write(RCC_APB1ENR, 0xFFFFFFFF);
      m.write(GPIO_CRL(GPIOA_BASE), 0x88883333);  // outputs and inputs with pull
      m.write(GPIO_ODR(GPIOA_BASE), 0x00A5);
      m.write(USART_CR1(USART2_BASE), USART_CR1_UE | USART_CR1_TE);
    }
    int quick_reads = 0;
    for (simchip::PeripheralModel* model : m.peripherals.all()) {
      for (const simchip::AddressWindow& window : model->windows()) {
        const simchip::QuickRead& quick = window.quick;
        if (quick.read == nullptr) continue;
        ++quick_reads;
        SCOPED_TRACE(simchip::hex(quick.address));
        if (clocked) {
          EXPECT_EQ(quick.read(quick.model), model->read(quick.address, 4, simchip::Access::kBus));
        } else {
          EXPECT_THROW(quick.read(quick.model), simchip::BusFault);
          EXPECT_THROW(model->read(quick.address, 4, simchip::Access::kBus), simchip::BusFault);
        }
      }
    }
    EXPECT_GE(quick_reads, 6);  // three ports' IDR, three USARTs' SR
  }
}

// A system reset goes through every model's reset(): each register of each
// window must come back to its power-on value, whatever was written, but the
// ones only a power-on resets (DBGMCU_CR; RCC_CSR's reset flags, tested with
// the clock tree).
TEST(Peripherals, reset_puts_every_register_back_to_its_power_on_value) {
  Models m;
  const auto power_on = m.snapshot();
  m.write(IWDG_KR, IWDG_KR_UNLOCK);  // lets PR and RLR be written
  const std::pair<std::uint32_t, std::uint32_t> writes[] = {
      {RCC_APB2ENR, 0x0000FFFF},
      {RCC_APB1ENR, 0xFFFFFFFF},
      {RCC_CR, RCC_CR_HSION | RCC_CR_HSEON | RCC_CR_PLLON},
      {RCC_CFGR, RCC_CFGR_PPRE1_DIV2 | RCC_CFGR_PLLMULL9},
      {RCC_CIR, RCC_CIR_PLLRDYIE},
      {RCC_BDCR, 1},
      {RCC_CSR, RCC_CSR_LSION},
      {FLASH_ACR, FLASH_ACR_LATENCY_2},
      {GPIO_CRL(GPIOA_BASE), 0x33333333},
      {GPIO_ODR(GPIOA_BASE), 0x00FF},
      {GPIO_CRH(GPIOC_BASE), 0x88888888},
      {USART_BRR(USART2_BASE), 0x271},
      {USART_CR1(USART2_BASE), USART_CR1_UE | USART_CR1_TE | USART_CR1_RE | USART_CR1_RXNEIE},
      {USART_CR2(USART2_BASE), USART_CR2_STOP},
      {USART_CR3(USART3_BASE), USART_CR3_CTSE},
      {STK_LOAD, 71'999},
      {STK_CTRL, STK_CTRL_ENABLE | STK_CTRL_TICKINT | STK_CTRL_CLKSOURCE},
      {NVIC_ISER(USART3_IRQ), 1u << (USART3_IRQ % 32)},
      {NVIC_IPR(USART3_IRQ) & ~3u, 0x50505050},
      {SCB_VTOR, 0x08000000},
      {SCB_SHP(SYSTICK_SHP_INDEX) & ~3u, 0xF0000000},
      {SCB_AIRCR, (SCB_AIRCR_VECTKEY << SCB_AIRCR_VECTKEY_SHIFT) | (5u << SCB_AIRCR_PRIGROUP_SHIFT)},
      {SCB_SCR, 0x4},
      {SCB_CCR, SCB_CCR_DIV_0_TRP | SCB_CCR_UNALIGN_TRP},
      {SCB_SHCSR, SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA},
      {IWDG_PR, 6},
      {IWDG_RLR, 0x123},
  };
  for (const auto& [address, value] : writes) m.write(address, value);
  m.write(IWDG_KR, IWDG_KR_START);
  m.write(DBGMCU_CR, DBGMCU_CR_DBG_IWDG_STOP);
  m.scheduler.move_to(simchip::from_ms(2));
  m.scheduler.run_due();  // the crystal and the PLL report ready, the tick counts
  const auto written = m.snapshot();
  for (const auto& write : writes) {
    const std::uint32_t address = write.first;
    const auto at = std::find_if(written.begin(), written.end(), [&](const auto& word) { return word.first == address; });
    const auto was = std::find_if(power_on.begin(), power_on.end(), [&](const auto& word) { return word.first == address; });
    EXPECT_NE(at->second, was->second) << simchip::hex(address) << ": the write changed nothing, so reset is not tested there";
  }
  m.peripherals.reset_all();
  EXPECT_EQ(m.owner(DBGMCU_CR).read(DBGMCU_CR, 4, simchip::Access::kPeek), DBGMCU_CR_DBG_IWDG_STOP);
  m.write(DBGMCU_CR, 0);
  EXPECT_EQ(m.snapshot(), power_on);
  m.scheduler.move_to(simchip::from_ms(60'000));
  m.scheduler.run_due();  // the watchdog stopped: no reset requested
}

// A reset makes every pin an input: an output that was high stops driving its
// line, which the board's pull-downs hold low, and observers are told at once.
TEST(Peripherals, reset_lets_the_outputs_that_were_high_go_low) {
  struct Lines : simchip::ChipObserver {
    std::vector<std::pair<simchip::Pin, bool>> changes;
    void on_output(simchip::Pin pin, bool level, simchip::Ticks) override { changes.emplace_back(pin, level); }
  } lines;
  Models m;
  m.observers.push_back(&lines);
  m.write(RCC_APB2ENR, RCC_APB2ENR_IOPBEN);
  m.write(GPIO_CRL(GPIOB_BASE), 0x33444444);  // PB6 and PB7 push-pull outputs
  m.write(GPIO_BSRR(GPIOB_BASE), 1u << 6);
  ASSERT_EQ(lines.changes.size(), 1u);
  m.peripherals.reset_all();
  ASSERT_EQ(lines.changes.size(), 2u);
  EXPECT_EQ(lines.changes[1].first, (simchip::Pin{simchip::Port::B, 6}));
  EXPECT_FALSE(lines.changes[1].second);
  // Configured as an output again with ODR 0, the line stays low: nothing new to tell.
  m.write(RCC_APB2ENR, RCC_APB2ENR_IOPBEN);
  m.write(GPIO_CRL(GPIOB_BASE), 0x33444444);
  EXPECT_EQ(lines.changes.size(), 2u);
}

}  // namespace
