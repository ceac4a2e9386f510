// Register map of the STM32F103 (medium density) and its Cortex-M3 core, as far
// as this firmware uses it. Names follow the chip's reference manual; every
// address and bit is defined here once. Per-instance registers (GPIO, USART)
// are functions of the block's base address, e.g. GPIO_ODR(GPIOB_BASE).
#pragma once

#include <cstdint>

// ---- Memory map -----------------------------------------------------------
inline constexpr std::uint32_t FLASH_BASE = 0x08000000;
inline constexpr std::uint32_t PERIPH_BASE = 0x40000000;
inline constexpr std::uint32_t PERIPH_BB_BASE = 0x42000000;
inline constexpr std::uint32_t PERIPH_SIZE = 0x00100000;  // the bit-band region

// Bit-band alias word of bit `bit` of the peripheral register at `reg`.
constexpr std::uint32_t bitband(std::uint32_t reg, std::uint32_t bit) {
  return PERIPH_BB_BASE + (reg - PERIPH_BASE) * 32u + bit * 4u;
}

// ---- Clocks of the board --------------------------------------------------
inline constexpr std::uint32_t HSI_VALUE = 8000000;  // internal RC oscillator
inline constexpr std::uint32_t HSE_VALUE = 8000000;  // the board's crystal

// ---- RCC: reset and clock control ----------------------------------------
inline constexpr std::uint32_t RCC_BASE = 0x40021000;
inline constexpr std::uint32_t RCC_CR = RCC_BASE + 0x00;
inline constexpr std::uint32_t RCC_CFGR = RCC_BASE + 0x04;
inline constexpr std::uint32_t RCC_CIR = RCC_BASE + 0x08;
inline constexpr std::uint32_t RCC_APB2RSTR = RCC_BASE + 0x0C;
inline constexpr std::uint32_t RCC_APB1RSTR = RCC_BASE + 0x10;
inline constexpr std::uint32_t RCC_AHBENR = RCC_BASE + 0x14;
inline constexpr std::uint32_t RCC_APB2ENR = RCC_BASE + 0x18;
inline constexpr std::uint32_t RCC_APB1ENR = RCC_BASE + 0x1C;
inline constexpr std::uint32_t RCC_BDCR = RCC_BASE + 0x20;
inline constexpr std::uint32_t RCC_CSR = RCC_BASE + 0x24;

inline constexpr std::uint32_t RCC_CR_HSION = 1u << 0;
inline constexpr std::uint32_t RCC_CR_HSIRDY = 1u << 1;
inline constexpr std::uint32_t RCC_CR_HSITRIM_SHIFT = 3;
inline constexpr std::uint32_t RCC_CR_HSITRIM = 0x1Fu << 3;
inline constexpr std::uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr std::uint32_t RCC_CR_HSERDY = 1u << 17;
inline constexpr std::uint32_t RCC_CR_HSEBYP = 1u << 18;
inline constexpr std::uint32_t RCC_CR_CSSON = 1u << 19;
inline constexpr std::uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr std::uint32_t RCC_CR_PLLRDY = 1u << 25;
inline constexpr std::uint32_t RCC_CR_RESET = RCC_CR_HSION | RCC_CR_HSIRDY | (16u << RCC_CR_HSITRIM_SHIFT);

inline constexpr std::uint32_t RCC_CFGR_SW = 3u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_HSI = 0u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_HSE = 1u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_PLL = 2u << 0;
inline constexpr std::uint32_t RCC_CFGR_SWS_SHIFT = 2;
inline constexpr std::uint32_t RCC_CFGR_SWS = 3u << 2;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSE = 1u << 2;
inline constexpr std::uint32_t RCC_CFGR_SWS_PLL = 2u << 2;
inline constexpr std::uint32_t RCC_CFGR_HPRE_SHIFT = 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE = 0xFu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV1 = 0u << 4;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_SHIFT = 8;
inline constexpr std::uint32_t RCC_CFGR_PPRE1 = 7u << 8;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV2 = 4u << 8;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_SHIFT = 11;
inline constexpr std::uint32_t RCC_CFGR_PPRE2 = 7u << 11;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV1 = 0u << 11;
inline constexpr std::uint32_t RCC_CFGR_ADCPRE_SHIFT = 14;
inline constexpr std::uint32_t RCC_CFGR_ADCPRE = 3u << 14;
inline constexpr std::uint32_t RCC_CFGR_PLLSRC = 1u << 16;  // 1: HSE (through PLLXTPRE)
inline constexpr std::uint32_t RCC_CFGR_PLLXTPRE = 1u << 17;  // 1: HSE / 2
inline constexpr std::uint32_t RCC_CFGR_PLLMULL_SHIFT = 18;
inline constexpr std::uint32_t RCC_CFGR_PLLMULL = 0xFu << 18;
inline constexpr std::uint32_t RCC_CFGR_PLLMULL9 = 7u << 18;  // field value n means x(n + 2)
inline constexpr std::uint32_t RCC_CFGR_USBPRE = 1u << 22;
inline constexpr std::uint32_t RCC_CFGR_MCO = 7u << 24;

inline constexpr std::uint32_t RCC_CIR_CLEAR_ALL = 0x009F0000;  // all ready flags cleared, no interrupt
inline constexpr std::uint32_t RCC_CIR_LSIRDYIE = 1u << 8;
inline constexpr std::uint32_t RCC_CIR_LSERDYIE = 1u << 9;
inline constexpr std::uint32_t RCC_CIR_HSIRDYIE = 1u << 10;
inline constexpr std::uint32_t RCC_CIR_HSERDYIE = 1u << 11;
inline constexpr std::uint32_t RCC_CIR_PLLRDYIE = 1u << 12;

inline constexpr std::uint32_t RCC_AHBENR_SRAMEN = 1u << 2;
inline constexpr std::uint32_t RCC_AHBENR_FLITFEN = 1u << 4;
inline constexpr std::uint32_t RCC_AHBENR_RESET = RCC_AHBENR_SRAMEN | RCC_AHBENR_FLITFEN;

inline constexpr std::uint32_t RCC_APB2ENR_AFIOEN = 1u << 0;
inline constexpr std::uint32_t RCC_APB2ENR_IOPAEN = 1u << 2;
inline constexpr std::uint32_t RCC_APB2ENR_IOPBEN = 1u << 3;
inline constexpr std::uint32_t RCC_APB2ENR_IOPCEN = 1u << 4;
inline constexpr std::uint32_t RCC_APB2ENR_USART1EN = 1u << 14;
inline constexpr std::uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
inline constexpr std::uint32_t RCC_APB1ENR_USART3EN = 1u << 18;
inline constexpr std::uint32_t RCC_APB2RSTR_USART1RST = 1u << 14;
inline constexpr std::uint32_t RCC_APB1RSTR_USART2RST = 1u << 17;
inline constexpr std::uint32_t RCC_APB1RSTR_USART3RST = 1u << 18;

inline constexpr std::uint32_t RCC_CSR_LSION = 1u << 0;
inline constexpr std::uint32_t RCC_CSR_LSIRDY = 1u << 1;
inline constexpr std::uint32_t RCC_CSR_RMVF = 1u << 24;
inline constexpr std::uint32_t RCC_CSR_PINRSTF = 1u << 26;
inline constexpr std::uint32_t RCC_CSR_PORRSTF = 1u << 27;
inline constexpr std::uint32_t RCC_CSR_SFTRSTF = 1u << 28;
inline constexpr std::uint32_t RCC_CSR_IWDGRSTF = 1u << 29;
inline constexpr std::uint32_t RCC_CSR_WWDGRSTF = 1u << 30;
inline constexpr std::uint32_t RCC_CSR_LPWRRSTF = 1u << 31;
inline constexpr std::uint32_t RCC_CSR_RESET_FLAGS = RCC_CSR_PINRSTF | RCC_CSR_PORRSTF | RCC_CSR_SFTRSTF |
                                                     RCC_CSR_IWDGRSTF | RCC_CSR_WWDGRSTF | RCC_CSR_LPWRRSTF;
inline constexpr std::uint32_t RCC_CSR_RESET = RCC_CSR_PINRSTF | RCC_CSR_PORRSTF;  // after power-on

// ---- FLASH interface ------------------------------------------------------
inline constexpr std::uint32_t FLASH_R_BASE = 0x40022000;
inline constexpr std::uint32_t FLASH_ACR = FLASH_R_BASE + 0x00;
inline constexpr std::uint32_t FLASH_ACR_LATENCY = 7u << 0;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_2 = 2u << 0;  // two wait states, 48 to 72 MHz
inline constexpr std::uint32_t FLASH_ACR_PRFTBE = 1u << 4;
inline constexpr std::uint32_t FLASH_ACR_HLFCYA = 1u << 3;
inline constexpr std::uint32_t FLASH_ACR_PRFTBS = 1u << 5;
inline constexpr std::uint32_t FLASH_ACR_RESET = FLASH_ACR_PRFTBE | FLASH_ACR_PRFTBS;

// ---- GPIO ports -----------------------------------------------------------
inline constexpr std::uint32_t GPIOA_BASE = 0x40010800;
inline constexpr std::uint32_t GPIOB_BASE = 0x40010C00;
inline constexpr std::uint32_t GPIOC_BASE = 0x40011000;

constexpr std::uint32_t GPIO_CRL(std::uint32_t port) { return port + 0x00; }
constexpr std::uint32_t GPIO_CRH(std::uint32_t port) { return port + 0x04; }
constexpr std::uint32_t GPIO_IDR(std::uint32_t port) { return port + 0x08; }
constexpr std::uint32_t GPIO_ODR(std::uint32_t port) { return port + 0x0C; }
constexpr std::uint32_t GPIO_BSRR(std::uint32_t port) { return port + 0x10; }
constexpr std::uint32_t GPIO_BRR(std::uint32_t port) { return port + 0x14; }
constexpr std::uint32_t GPIO_LCKR(std::uint32_t port) { return port + 0x18; }
inline constexpr std::uint32_t GPIO_PINS = 0xFFFF;  // the sixteen pins of a port in IDR, ODR, BSRR, BRR

// A pin's four configuration bits: MODE in the low two, CNF in the high two.
inline constexpr std::uint32_t GPIO_MODE_INPUT = 0x0;
inline constexpr std::uint32_t GPIO_MODE_OUTPUT_10MHZ = 0x1;
inline constexpr std::uint32_t GPIO_MODE_OUTPUT_2MHZ = 0x2;
inline constexpr std::uint32_t GPIO_MODE_OUTPUT_50MHZ = 0x3;
inline constexpr std::uint32_t GPIO_MODE_MASK = 0x3;
inline constexpr std::uint32_t GPIO_CNF_INPUT_ANALOG = 0x0 << 2;
inline constexpr std::uint32_t GPIO_CNF_INPUT_FLOAT = 0x1 << 2;
inline constexpr std::uint32_t GPIO_CNF_INPUT_PULL = 0x2 << 2;
inline constexpr std::uint32_t GPIO_CNF_OUTPUT_PUSHPULL = 0x0 << 2;
inline constexpr std::uint32_t GPIO_CNF_OUTPUT_OPENDRAIN = 0x1 << 2;
inline constexpr std::uint32_t GPIO_CNF_AF_PUSHPULL = 0x2 << 2;
inline constexpr std::uint32_t GPIO_CNF_AF_OPENDRAIN = 0x3 << 2;
inline constexpr std::uint32_t GPIO_PIN_CONFIG_BITS = 4;
inline constexpr std::uint32_t GPIO_PIN_CONFIG_MASK = 0xF;
inline constexpr std::uint32_t GPIO_PINS_PER_CONFIG_REGISTER = 8;
// CRL and CRH after reset: every pin a floating input.
inline constexpr std::uint32_t GPIO_CR_RESET = 0x44444444;

// ---- USART ----------------------------------------------------------------
inline constexpr std::uint32_t USART1_BASE = 0x40013800;  // on APB2
inline constexpr std::uint32_t USART2_BASE = 0x40004400;  // on APB1
inline constexpr std::uint32_t USART3_BASE = 0x40004800;  // on APB1

constexpr std::uint32_t USART_SR(std::uint32_t usart) { return usart + 0x00; }
constexpr std::uint32_t USART_DR(std::uint32_t usart) { return usart + 0x04; }
constexpr std::uint32_t USART_BRR(std::uint32_t usart) { return usart + 0x08; }
constexpr std::uint32_t USART_CR1(std::uint32_t usart) { return usart + 0x0C; }
constexpr std::uint32_t USART_CR2(std::uint32_t usart) { return usart + 0x10; }
constexpr std::uint32_t USART_CR3(std::uint32_t usart) { return usart + 0x14; }
constexpr std::uint32_t USART_GTPR(std::uint32_t usart) { return usart + 0x18; }

inline constexpr std::uint16_t USART_SR_PE = 1u << 0;
inline constexpr std::uint16_t USART_SR_FE = 1u << 1;
inline constexpr std::uint16_t USART_SR_NE = 1u << 2;
inline constexpr std::uint16_t USART_SR_ORE = 1u << 3;
inline constexpr std::uint16_t USART_SR_IDLE = 1u << 4;
inline constexpr std::uint16_t USART_SR_RXNE = 1u << 5;
inline constexpr std::uint16_t USART_SR_TC = 1u << 6;
inline constexpr std::uint16_t USART_SR_TXE = 1u << 7;
inline constexpr std::uint16_t USART_SR_LBD = 1u << 8;
inline constexpr std::uint16_t USART_SR_CTS = 1u << 9;
inline constexpr std::uint16_t USART_SR_RESET = USART_SR_TC | USART_SR_TXE;

inline constexpr std::uint16_t USART_CR1_RE = 1u << 2;
inline constexpr std::uint16_t USART_CR1_TE = 1u << 3;
inline constexpr std::uint16_t USART_CR1_IDLEIE = 1u << 4;
inline constexpr std::uint16_t USART_CR1_RXNEIE = 1u << 5;
inline constexpr std::uint16_t USART_CR1_TCIE = 1u << 6;
inline constexpr std::uint16_t USART_CR1_TXEIE = 1u << 7;
inline constexpr std::uint16_t USART_CR1_PEIE = 1u << 8;
inline constexpr std::uint16_t USART_CR1_PS = 1u << 9;
inline constexpr std::uint16_t USART_CR1_PCE = 1u << 10;
inline constexpr std::uint16_t USART_CR1_M = 1u << 12;
inline constexpr std::uint16_t USART_CR1_UE = 1u << 13;
inline constexpr std::uint16_t USART_CR1_WRITABLE = 0x3FFF;  // bits 14..15 are reserved

inline constexpr std::uint16_t USART_CR2_LBCL = 1u << 8;
inline constexpr std::uint16_t USART_CR2_CPHA = 1u << 9;
inline constexpr std::uint16_t USART_CR2_CPOL = 1u << 10;
inline constexpr std::uint16_t USART_CR2_CLKEN = 1u << 11;
inline constexpr std::uint16_t USART_CR2_STOP = 3u << 12;
inline constexpr std::uint32_t USART_CR2_STOP_SHIFT = 12;
inline constexpr std::uint16_t USART_CR2_WRITABLE = 0x7F7F;  // bits 7 and 15 are reserved

inline constexpr std::uint16_t USART_CR3_RTSE = 1u << 8;
inline constexpr std::uint16_t USART_CR3_CTSE = 1u << 9;
inline constexpr std::uint16_t USART_CR3_WRITABLE = 0x07FF;  // bits 11..15 are reserved

// ---- Cortex-M3 system control space ----------------------------------------
inline constexpr std::uint32_t STK_BASE = 0xE000E010;
inline constexpr std::uint32_t STK_CTRL = STK_BASE + 0x00;
inline constexpr std::uint32_t STK_LOAD = STK_BASE + 0x04;
inline constexpr std::uint32_t STK_VAL = STK_BASE + 0x08;
inline constexpr std::uint32_t STK_CALIB = STK_BASE + 0x0C;
inline constexpr std::uint32_t STK_CTRL_ENABLE = 1u << 0;
inline constexpr std::uint32_t STK_CTRL_TICKINT = 1u << 1;
inline constexpr std::uint32_t STK_CTRL_CLKSOURCE = 1u << 2;
inline constexpr std::uint32_t STK_CTRL_COUNTFLAG = 1u << 16;
inline constexpr std::uint32_t STK_LOAD_RELOAD = 0x00FFFFFF;  // 24-bit reload

inline constexpr std::uint32_t NVIC_ISER_BASE = 0xE000E100;  // 8 words: set-enable
inline constexpr std::uint32_t NVIC_ICER_BASE = 0xE000E180;  // clear-enable
inline constexpr std::uint32_t NVIC_ISPR_BASE = 0xE000E200;  // set-pending
inline constexpr std::uint32_t NVIC_ICPR_BASE = 0xE000E280;  // clear-pending
inline constexpr std::uint32_t NVIC_IABR_BASE = 0xE000E300;  // active
inline constexpr std::uint32_t NVIC_IPR_BASE = 0xE000E400;   // one priority byte per interrupt
constexpr std::uint32_t NVIC_ISER(std::uint32_t irq) { return NVIC_ISER_BASE + (irq / 32) * 4; }
constexpr std::uint32_t NVIC_ICER(std::uint32_t irq) { return NVIC_ICER_BASE + (irq / 32) * 4; }
constexpr std::uint32_t NVIC_IPR(std::uint32_t irq) { return NVIC_IPR_BASE + irq; }

inline constexpr std::uint32_t SCB_BASE = 0xE000ED00;
inline constexpr std::uint32_t SCB_CPUID = SCB_BASE + 0x00;
inline constexpr std::uint32_t SCB_ICSR = SCB_BASE + 0x04;
inline constexpr std::uint32_t SCB_VTOR = SCB_BASE + 0x08;
inline constexpr std::uint32_t SCB_AIRCR = SCB_BASE + 0x0C;
inline constexpr std::uint32_t SCB_SCR = SCB_BASE + 0x10;
inline constexpr std::uint32_t SCB_CCR = SCB_BASE + 0x14;
inline constexpr std::uint32_t SCB_SHP_BASE = SCB_BASE + 0x18;  // system handler priority bytes
// SHP byte n holds the priority of system exception n + 4.
constexpr std::uint32_t SCB_SHP(std::uint32_t n) { return SCB_SHP_BASE + n; }
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP_SHIFT = 8;
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP = 7u << 8;
inline constexpr std::uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_SHIFT = 16;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY = 0x05FA;      // written to the upper half with every write
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT = 0xFA05;  // read from the upper half
inline constexpr std::uint32_t SCB_ICSR_PENDSTCLR = 1u << 25;
inline constexpr std::uint32_t SCB_ICSR_PENDSTSET = 1u << 26;
inline constexpr std::uint32_t SCB_VTOR_TBLOFF = 0x3FFFFF80;
inline constexpr std::uint32_t SCB_CCR_STKALIGN = 1u << 9;
inline constexpr std::uint32_t SCB_CCR_RESET = SCB_CCR_STKALIGN;
inline constexpr std::uint32_t SCB_CPUID_CORTEX_M3_R1P1 = 0x411FC231;

inline constexpr std::uint32_t NVIC_PRIO_BITS = 4;  // implemented priority bits (16 levels)
// The bits of a priority byte that hold a value: the top NVIC_PRIO_BITS.
inline constexpr std::uint32_t NVIC_IPR_IMPLEMENTED = (0xFFu << (8 - NVIC_PRIO_BITS)) & 0xFFu;

// Exception and interrupt numbers.
inline constexpr std::uint32_t SYSTICK_EXCEPTION = 15;  // system exception number
inline constexpr std::uint32_t SYSTICK_SHP_INDEX = SYSTICK_EXCEPTION - 4;
inline constexpr std::uint32_t EXTERNAL_INTERRUPT_BASE = 16;  // exception number of IRQ 0
inline constexpr std::uint8_t USART1_IRQ = 37;
inline constexpr std::uint8_t USART2_IRQ = 38;
inline constexpr std::uint8_t USART3_IRQ = 39;
inline constexpr std::uint32_t MEDIUM_DENSITY_IRQ_COUNT = 43;  // IRQ 0 .. 42
// Slots of the vector table: the initial stack pointer, 15 system exceptions, the IRQs.
inline constexpr std::uint32_t EXCEPTION_SLOT_COUNT = EXTERNAL_INTERRUPT_BASE + MEDIUM_DENSITY_IRQ_COUNT;

// ---- Fail-safe: watchdog, reset flags, debug freeze, fault status ------------
// Independent watchdog, clocked by the LSI (30 to 60 kHz).
inline constexpr std::uint32_t IWDG_BASE = 0x40003000;
inline constexpr std::uint32_t IWDG_KR = IWDG_BASE + 0x00;
inline constexpr std::uint32_t IWDG_PR = IWDG_BASE + 0x04;
inline constexpr std::uint32_t IWDG_RLR = IWDG_BASE + 0x08;
inline constexpr std::uint32_t IWDG_SR = IWDG_BASE + 0x0C;
inline constexpr std::uint32_t IWDG_KR_START = 0xCCCC;   // starts the counter (and the LSI)
inline constexpr std::uint32_t IWDG_KR_RELOAD = 0xAAAA;  // reloads the counter from RLR
inline constexpr std::uint32_t IWDG_KR_UNLOCK = 0x5555;  // lets PR and RLR be written
inline constexpr std::uint32_t IWDG_PR_DIV8 = 1;         // field value n divides by 4 * 2^n
inline constexpr std::uint32_t IWDG_RLR_MAX = 0xFFF;     // 12-bit reload
inline constexpr std::uint32_t IWDG_PR_PR = 7;           // the prescaler field
inline constexpr std::uint32_t IWDG_SR_PVU = 1u << 0;    // a prescaler update is in progress
inline constexpr std::uint32_t IWDG_SR_RVU = 1u << 1;    // a reload value update is in progress

// Debug: the watchdog stops while a debugger halts the core.
inline constexpr std::uint32_t DBGMCU_CR = 0xE0042004;
inline constexpr std::uint32_t DBGMCU_CR_DBG_IWDG_STOP = 1u << 8;

// Fault status of the System Control Block.
inline constexpr std::uint32_t SCB_CFSR = SCB_BASE + 0x28;   // MMFSR, BFSR, UFSR
inline constexpr std::uint32_t SCB_HFSR = SCB_BASE + 0x2C;
inline constexpr std::uint32_t SCB_MMFAR = SCB_BASE + 0x34;  // valid while CFSR.MMARVALID
inline constexpr std::uint32_t SCB_BFAR = SCB_BASE + 0x38;   // valid while CFSR.BFARVALID
inline constexpr std::uint32_t SCB_SHCSR = SCB_BASE + 0x24;  // system handler control and state
inline constexpr std::uint32_t SCB_DFSR = SCB_BASE + 0x30;
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;
inline constexpr std::uint32_t SCB_CCR_UNALIGN_TRP = 1u << 3;
inline constexpr std::uint32_t SCB_CCR_DIV_0_TRP = 1u << 4;
inline constexpr std::uint32_t SCB_CFSR_IACCVIOL = 1u << 0;
inline constexpr std::uint32_t SCB_CFSR_DACCVIOL = 1u << 1;
inline constexpr std::uint32_t SCB_CFSR_MSTKERR = 1u << 4;
inline constexpr std::uint32_t SCB_CFSR_MMARVALID = 1u << 7;
inline constexpr std::uint32_t SCB_CFSR_IBUSERR = 1u << 8;
inline constexpr std::uint32_t SCB_CFSR_PRECISERR = 1u << 9;
inline constexpr std::uint32_t SCB_CFSR_STKERR = 1u << 12;
inline constexpr std::uint32_t SCB_CFSR_BFARVALID = 1u << 15;
inline constexpr std::uint32_t SCB_CFSR_UNDEFINSTR = 1u << 16;
inline constexpr std::uint32_t SCB_CFSR_INVSTATE = 1u << 17;
inline constexpr std::uint32_t SCB_CFSR_INVPC = 1u << 18;
inline constexpr std::uint32_t SCB_CFSR_UNALIGNED = 1u << 24;
inline constexpr std::uint32_t SCB_CFSR_DIVBYZERO = 1u << 25;
inline constexpr std::uint32_t SCB_HFSR_VECTTBL = 1u << 1;
inline constexpr std::uint32_t SCB_HFSR_FORCED = 1u << 30;

// Exception numbers of the faults.
inline constexpr std::uint32_t NMI_EXCEPTION = 2;
inline constexpr std::uint32_t HARDFAULT_EXCEPTION = 3;
inline constexpr std::uint32_t MEMMANAGE_EXCEPTION = 4;
inline constexpr std::uint32_t BUSFAULT_EXCEPTION = 5;
inline constexpr std::uint32_t USAGEFAULT_EXCEPTION = 6;
