/*
 * Sets interrupt priorities and enables, and starts the system tick. Both functions shift a
 * four-bit priority to the top of its byte and write it before the enabling write. The grouping is
 * read at each NVIC_Init call, so changing it later does not re-encode priorities already written.
 */
#include "platform/nvic.h"

#include "platform/access.h"

namespace {

constexpr std::uint32_t kPriorityLevels = 1u << NVIC_PRIO_BITS;
constexpr std::uint32_t kLowestPriority = kPriorityLevels - 1;
// Priorities sit in the upper bits of each priority byte.
constexpr std::uint32_t kBitsPerByte = 8;
constexpr std::uint32_t kPriorityShift = kBitsPerByte - NVIC_PRIO_BITS;
constexpr std::uint32_t kPrigroupMax = 7;
constexpr std::uint32_t kIrqBitsPerRegister = 32;

}  // namespace

void NVIC_Init(const NVIC_InitTypeDef* init) {
  const std::uint32_t irq = init->NVIC_IRQChannel;
  const std::uint32_t bit = 1u << (irq % kIrqBitsPerRegister);
  // Zeros written to ICER or ISER change nothing, so other interrupts keep their state.
  if (init->NVIC_IRQChannelCmd == DISABLE) {
    platform::write32(NVIC_ICER(irq), bit);
    return;
  }
  // PRIGROUP g leaves 7 - g bits of the byte's top for the pre-emption
  // priority; of our four implemented bits that is `pre_bits`.
  const std::uint32_t group =
      (platform::read32(SCB_AIRCR) & SCB_AIRCR_PRIGROUP) >> SCB_AIRCR_PRIGROUP_SHIFT;
  std::uint32_t pre_bits = kPrigroupMax - group;
  if (pre_bits > NVIC_PRIO_BITS) pre_bits = NVIC_PRIO_BITS;
  const std::uint32_t sub_bits = NVIC_PRIO_BITS - pre_bits;
  // With PRIGROUP 5 both parts get two bits: pre-emption 1 and sub-priority 2 give 6, stored as
  // 0x60.
  std::uint32_t priority = std::uint32_t{init->NVIC_IRQChannelPreemptionPriority} << sub_bits;
  priority |= init->NVIC_IRQChannelSubPriority & ((1u << sub_bits) - 1);
  priority &= kLowestPriority;
  platform::write8(NVIC_IPR(irq), static_cast<std::uint8_t>(priority << kPriorityShift));
  platform::write32(NVIC_ISER(irq), bit);
}

std::uint32_t SysTick_Config(std::uint32_t ticks) {
  // Zero ticks wrap to 0xFFFFFFFF here and are refused too.
  if (ticks - 1 > STK_LOAD_RELOAD) return 1;
  platform::write32(STK_LOAD, ticks - 1);
  platform::write8(SCB_SHP(SYSTICK_SHP_INDEX),
                   static_cast<std::uint8_t>(kLowestPriority << kPriorityShift));
  // Any write clears the counter, so the first period starts from LOAD.
  platform::write32(STK_VAL, 0);
  platform::write32(STK_CTRL, STK_CTRL_CLKSOURCE | STK_CTRL_TICKINT |
                                      STK_CTRL_ENABLE);
  return 0;
}
