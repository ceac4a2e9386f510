/*
 * Sets up and drives the serial ports through their registers. The caller fills a settings struct,
 * by hand or from the defaults, passes it to USART_Init and switches the port on with USART_Cmd.
 * No state is kept in memory between calls: it lives in the registers, and each set-up call
 * changes just the fields it owns.
 */
#include "platform/usart.h"

#include "platform/access.h"
#include "platform/rcc.h"

using platform::usart_detail::base_of;
using platform::usart_detail::it_control_register;
using platform::usart_detail::it_enable_mask;
using platform::usart_detail::kDataMask;

namespace {

constexpr std::uint32_t kDefaultBaud = 9600;

}  // namespace

// Raises the port's reset line and drops it again; without the second call the port would stay
// held in reset. A handle that is none of the three ports does nothing.
void USART_DeInit(USART_TypeDef* usart) {
  switch (base_of(usart)) {
    case USART1_BASE:
      RCC_APB2PeriphResetCmd(RCC_APB2RSTR_USART1RST, ENABLE);
      RCC_APB2PeriphResetCmd(RCC_APB2RSTR_USART1RST, DISABLE);
      break;
    case USART2_BASE:
      RCC_APB1PeriphResetCmd(RCC_APB1RSTR_USART2RST, ENABLE);
      RCC_APB1PeriphResetCmd(RCC_APB1RSTR_USART2RST, DISABLE);
      break;
    case USART3_BASE:
      RCC_APB1PeriphResetCmd(RCC_APB1RSTR_USART3RST, ENABLE);
      RCC_APB1PeriphResetCmd(RCC_APB1RSTR_USART3RST, DISABLE);
      break;
    default:
      break;
  }
}

void USART_StructInit(USART_InitTypeDef* init) {
  init->USART_BaudRate = kDefaultBaud;
  init->USART_WordLength = USART_WordLength_8b;
  init->USART_StopBits = USART_StopBits_1;
  init->USART_Parity = USART_Parity_No;
  init->USART_Mode = USART_Mode_Rx | USART_Mode_Tx;
  init->USART_HardwareFlowControl = USART_HardwareFlowControl_None;
}

void USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init) {
  const std::uint32_t base = base_of(usart);

  // The old field must be cleared first: 1.5 stop bits (0x3000) changed to 2 (0x2000) by OR alone
  // would stay 0x3000.
  std::uint16_t cr2 = platform::read16(USART_CR2(base));
  cr2 = static_cast<std::uint16_t>((cr2 & ~USART_CR2_STOP) | init->USART_StopBits);
  platform::write16(USART_CR2(base), cr2);

  std::uint16_t cr1 = platform::read16(USART_CR1(base));
  // UE and the interrupt enables are not in the mask and keep their values.
  cr1 &= static_cast<std::uint16_t>(
      ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE));
  cr1 |= static_cast<std::uint16_t>(init->USART_WordLength | init->USART_Parity | init->USART_Mode);
  platform::write16(USART_CR1(base), cr1);

  std::uint16_t cr3 = platform::read16(USART_CR3(base));
  cr3 &= static_cast<std::uint16_t>(~(USART_CR3_RTSE | USART_CR3_CTSE));
  cr3 |= init->USART_HardwareFlowControl;
  platform::write16(USART_CR3(base), cr3);

  RCC_ClocksTypeDef clocks;
  RCC_GetClocksFreq(&clocks);
  const std::uint32_t bus = base == USART1_BASE ? clocks.PCLK2_Frequency : clocks.PCLK1_Frequency;
  // With 16-fold oversampling BRR holds bus clock / baud in sixteenths of
  // the divider: mantissa in bits 15..4, fraction in bits 3..0. Rounding the
  // whole quotient keeps a fraction that rounds up to 16 carried into the mantissa.
  const std::uint32_t brr = (bus + init->USART_BaudRate / 2) / init->USART_BaudRate;
  // A 36 MHz bus at 9600 baud gives 36004800 / 9600 = 3750 (0xEA6): mantissa 234, fraction 6. The
  // baud rate must not be 0, and the quotient must fit 16 bits.
  platform::write16(USART_BRR(base), static_cast<std::uint16_t>(brr));
}

void USART_ClockStructInit(USART_ClockInitTypeDef* init) {
  init->USART_Clock = USART_Clock_Disable;
  init->USART_CPOL = USART_CPOL_Low;
  init->USART_CPHA = USART_CPHA_1Edge;
  init->USART_LastBit = USART_LastBit_Disable;
}

// Changes other bits of CR2 than USART_Init does, so the two may be called in either order.
void USART_ClockInit(USART_TypeDef* usart, const USART_ClockInitTypeDef* init) {
  const std::uint32_t base = base_of(usart);
  std::uint16_t cr2 = platform::read16(USART_CR2(base));
  cr2 &= static_cast<std::uint16_t>(
      ~(USART_CR2_CLKEN | USART_CR2_CPOL | USART_CR2_CPHA | USART_CR2_LBCL));
  cr2 |= static_cast<std::uint16_t>(init->USART_Clock | init->USART_CPOL | init->USART_CPHA |
                                    init->USART_LastBit);
  platform::write16(USART_CR2(base), cr2);
}

void USART_Cmd(USART_TypeDef* usart, FunctionalState state) {
  const std::uint32_t cr1 = USART_CR1(base_of(usart));
  if (state != DISABLE) {
    platform::set_bits16(cr1, USART_CR1_UE);
  } else {
    platform::clear_bits16(cr1, USART_CR1_UE);
  }
}

void USART_ITConfig(USART_TypeDef* usart, std::uint16_t it, FunctionalState state) {
  // USART_IT_RXNE (0x0525) gives register 1, CR1, and bit 5, mask 0x20.
  const std::uint32_t reg = it_control_register(base_of(usart), it);
  const std::uint16_t mask = it_enable_mask(it);
  if (state != DISABLE) {
    platform::set_bits16(reg, mask);
  } else {
    platform::clear_bits16(reg, mask);
  }
}

// Takes a status register mask, not a USART_IT_... selector; with several flags, one set is
// enough.
FlagStatus USART_GetFlagStatus(USART_TypeDef* usart, std::uint16_t flag) {
  return (platform::read16(USART_SR(base_of(usart))) & flag) != 0 ? SET : RESET;
}

// The caller waits for USART_FLAG_TXE first, or the value may overwrite one still waiting.
void USART_SendData(USART_TypeDef* usart, std::uint16_t data) {
  platform::write16(USART_DR(base_of(usart)), static_cast<std::uint16_t>(data & kDataMask));
}
