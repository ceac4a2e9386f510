// The exception slots of the STM32F103 (medium density) after the initial
// stack pointer and the reset entry: the system exceptions of the Cortex-M3
// and the 43 interrupts of the chip, each with the name of its handler as the
// reference manual's vector table spells it. Written once here: the chip's
// vector table gives every slot a weak default handler under that name, and
// the simulated chip's native core finds the handlers a program defines by
// the same names. Neither names the application's handlers itself.
//
// DOSING_EXCEPTION_SLOTS(X) calls X(handler_name, exception_number) per slot.
// Slots 7 to 10 and 13 are reserved by the core and have no handler.
#pragma once

#define DOSING_EXCEPTION_SLOTS(X) \
  X(NMI_Handler, 2)               \
  X(HardFault_Handler, 3)         \
  X(MemManage_Handler, 4)         \
  X(BusFault_Handler, 5)          \
  X(UsageFault_Handler, 6)        \
  X(SVC_Handler, 11)              \
  X(DebugMon_Handler, 12)         \
  X(PendSV_Handler, 14)           \
  X(SysTick_Handler, 15)          \
  X(WWDG_IRQHandler, 16)          \
  X(PVD_IRQHandler, 17)           \
  X(TAMPER_IRQHandler, 18)        \
  X(RTC_IRQHandler, 19)           \
  X(FLASH_IRQHandler, 20)         \
  X(RCC_IRQHandler, 21)           \
  X(EXTI0_IRQHandler, 22)         \
  X(EXTI1_IRQHandler, 23)         \
  X(EXTI2_IRQHandler, 24)         \
  X(EXTI3_IRQHandler, 25)         \
  X(EXTI4_IRQHandler, 26)         \
  X(DMA1_Channel1_IRQHandler, 27) \
  X(DMA1_Channel2_IRQHandler, 28) \
  X(DMA1_Channel3_IRQHandler, 29) \
  X(DMA1_Channel4_IRQHandler, 30) \
  X(DMA1_Channel5_IRQHandler, 31) \
  X(DMA1_Channel6_IRQHandler, 32) \
  X(DMA1_Channel7_IRQHandler, 33) \
  X(ADC1_2_IRQHandler, 34)        \
  X(USB_HP_CAN1_TX_IRQHandler, 35) \
  X(USB_LP_CAN1_RX0_IRQHandler, 36) \
  X(CAN1_RX1_IRQHandler, 37)      \
  X(CAN1_SCE_IRQHandler, 38)      \
  X(EXTI9_5_IRQHandler, 39)       \
  X(TIM1_BRK_IRQHandler, 40)      \
  X(TIM1_UP_IRQHandler, 41)       \
  X(TIM1_TRG_COM_IRQHandler, 42)  \
  X(TIM1_CC_IRQHandler, 43)       \
  X(TIM2_IRQHandler, 44)          \
  X(TIM3_IRQHandler, 45)          \
  X(TIM4_IRQHandler, 46)          \
  X(I2C1_EV_IRQHandler, 47)       \
  X(I2C1_ER_IRQHandler, 48)       \
  X(I2C2_EV_IRQHandler, 49)       \
  X(I2C2_ER_IRQHandler, 50)       \
  X(SPI1_IRQHandler, 51)          \
  X(SPI2_IRQHandler, 52)          \
  X(USART1_IRQHandler, 53)        \
  X(USART2_IRQHandler, 54)        \
  X(USART3_IRQHandler, 55)        \
  X(EXTI15_10_IRQHandler, 56)     \
  X(RTCAlarm_IRQHandler, 57)      \
  X(USBWakeUp_IRQHandler, 58)
