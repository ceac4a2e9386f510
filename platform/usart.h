// Serial port set-up and byte input and output.
#pragma once

#include <cstdint>

#include "platform/access.h"
#include "platform/registers.h"
#include "platform/types.h"

// A port, named by its base address (never dereferenced).
struct USART_TypeDef;
#define USART1 (reinterpret_cast<USART_TypeDef*>(USART1_BASE))
#define USART2 (reinterpret_cast<USART_TypeDef*>(USART2_BASE))
#define USART3 (reinterpret_cast<USART_TypeDef*>(USART3_BASE))

// Field values are the register bits they select.
inline constexpr std::uint16_t USART_WordLength_8b = 0;
inline constexpr std::uint16_t USART_WordLength_9b = USART_CR1_M;
inline constexpr std::uint16_t USART_StopBits_1 = 0x0000;
inline constexpr std::uint16_t USART_StopBits_0_5 = 0x1000;
inline constexpr std::uint16_t USART_StopBits_2 = 0x2000;
inline constexpr std::uint16_t USART_StopBits_1_5 = 0x3000;
inline constexpr std::uint16_t USART_Parity_No = 0;
inline constexpr std::uint16_t USART_Parity_Even = USART_CR1_PCE;
inline constexpr std::uint16_t USART_Parity_Odd = USART_CR1_PCE | USART_CR1_PS;
inline constexpr std::uint16_t USART_Mode_Rx = USART_CR1_RE;
inline constexpr std::uint16_t USART_Mode_Tx = USART_CR1_TE;
inline constexpr std::uint16_t USART_HardwareFlowControl_None = 0;
inline constexpr std::uint16_t USART_HardwareFlowControl_RTS = USART_CR3_RTSE;
inline constexpr std::uint16_t USART_HardwareFlowControl_CTS = USART_CR3_CTSE;
inline constexpr std::uint16_t USART_HardwareFlowControl_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

inline constexpr std::uint16_t USART_Clock_Disable = 0;
inline constexpr std::uint16_t USART_Clock_Enable = USART_CR2_CLKEN;
inline constexpr std::uint16_t USART_CPOL_Low = 0;
inline constexpr std::uint16_t USART_CPOL_High = USART_CR2_CPOL;
inline constexpr std::uint16_t USART_CPHA_1Edge = 0;
inline constexpr std::uint16_t USART_CPHA_2Edge = USART_CR2_CPHA;
inline constexpr std::uint16_t USART_LastBit_Disable = 0;
inline constexpr std::uint16_t USART_LastBit_Enable = USART_CR2_LBCL;

// Interrupt selectors: bits 4..0 the enable bit's position, bits 7..5 its
// control register (1: CR1, 2: CR2, 3: CR3), bits 11..8 the status flag's position.
inline constexpr std::uint16_t USART_IT_TXE = 0x0727;
inline constexpr std::uint16_t USART_IT_TC = 0x0626;
inline constexpr std::uint16_t USART_IT_RXNE = 0x0525;
inline constexpr std::uint16_t USART_IT_IDLE = 0x0424;

inline constexpr std::uint16_t USART_FLAG_ORE = USART_SR_ORE;
inline constexpr std::uint16_t USART_FLAG_RXNE = USART_SR_RXNE;
inline constexpr std::uint16_t USART_FLAG_TC = USART_SR_TC;
inline constexpr std::uint16_t USART_FLAG_TXE = USART_SR_TXE;

struct USART_InitTypeDef {
  std::uint32_t USART_BaudRate;
  std::uint16_t USART_WordLength;
  std::uint16_t USART_StopBits;
  std::uint16_t USART_Parity;
  std::uint16_t USART_Mode;
  std::uint16_t USART_HardwareFlowControl;
};

struct USART_ClockInitTypeDef {
  std::uint16_t USART_Clock;
  std::uint16_t USART_CPOL;
  std::uint16_t USART_CPHA;
  std::uint16_t USART_LastBit;
};

// Puts the port's registers back to their reset values (through its reset line).
void USART_DeInit(USART_TypeDef* usart);

// Defaults: 9600 baud, 8 data bits, 1 stop bit, no parity, receiver and
// transmitter, no hardware flow control.
void USART_StructInit(USART_InitTypeDef* init);

// Sets the frame format and the divisor, computed from the port's bus clock
// at the time of the call (PCLK2 for USART1, PCLK1 for the others) rounded to
// the nearest sixteenth. Leaves the port switched off or on as it was.
void USART_Init(USART_TypeDef* usart, const USART_InitTypeDef* init);

// Defaults: all zero (no synchronous clock output).
void USART_ClockStructInit(USART_ClockInitTypeDef* init);
void USART_ClockInit(USART_TypeDef* usart, const USART_ClockInitTypeDef* init);

// Switches the port on (ENABLE) or off.
void USART_Cmd(USART_TypeDef* usart, FunctionalState state);

// Enables or disables one interrupt source (USART_IT_...).
void USART_ITConfig(USART_TypeDef* usart, std::uint16_t it, FunctionalState state);

// SET while the status flag (USART_FLAG_...) is set.
FlagStatus USART_GetFlagStatus(USART_TypeDef* usart, std::uint16_t flag);

// Hands one byte (nine bits) to the transmitter; does not wait.
void USART_SendData(USART_TypeDef* usart, std::uint16_t data);

// ---- The status test and the data read, inline --------------------------------
// The receive interrupt calls them with constant arguments: defined here, each
// compiles to its register accesses alone, with no call and no stack frame.

namespace platform::usart_detail {

inline std::uint32_t base_of(USART_TypeDef* usart) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(usart));
}

inline constexpr std::uint16_t kDataMask = 0x01FF;  // nine data bits

// Decoding of the USART_IT_... selectors.
inline constexpr std::uint16_t kItBitMask = 0x1F;
inline constexpr std::uint16_t kItRegShift = 5;
inline constexpr std::uint16_t kItRegMask = 0x7;
inline constexpr std::uint16_t kItFlagShift = 8;
inline constexpr std::uint16_t kItFlagMask = 0xF;
inline constexpr std::uint16_t kItRegCr2 = 2;
inline constexpr std::uint16_t kItRegCr3 = 3;

// The control register that holds the enable bit of an interrupt selector.
inline std::uint32_t it_control_register(std::uint32_t base, std::uint16_t it) {
  switch ((it >> kItRegShift) & kItRegMask) {
    case kItRegCr2: return USART_CR2(base);
    case kItRegCr3: return USART_CR3(base);
    default: return USART_CR1(base);
  }
}

// The enable bit and the status flag an interrupt selector names.
inline std::uint16_t it_enable_mask(std::uint16_t it) {
  return static_cast<std::uint16_t>(1u << (it & kItBitMask));
}
inline std::uint16_t it_flag_mask(std::uint16_t it) {
  return static_cast<std::uint16_t>(1u << ((it >> kItFlagShift) & kItFlagMask));
}

}  // namespace platform::usart_detail

// SET while the interrupt source is enabled and its status flag is set.
inline ITStatus USART_GetITStatus(USART_TypeDef* usart, std::uint16_t it) {
  using namespace platform::usart_detail;
  const std::uint32_t base = base_of(usart);
  const bool enabled = (platform::read16(it_control_register(base, it)) & it_enable_mask(it)) != 0;
  const bool flagged = (platform::read16(USART_SR(base)) & it_flag_mask(it)) != 0;
  return enabled && flagged ? SET : RESET;
}

// The received byte in the low bits; reading it clears the receive flag.
inline std::uint16_t USART_ReceiveData(USART_TypeDef* usart) {
  using namespace platform::usart_detail;
  return static_cast<std::uint16_t>(platform::read16(USART_DR(base_of(usart))) & kDataMask);
}
