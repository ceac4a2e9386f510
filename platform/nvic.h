// Interrupt controller and system tick timer of the core.
#pragma once

#include <cstdint>

#include "platform/registers.h"
#include "platform/types.h"

struct NVIC_InitTypeDef {
  std::uint8_t NVIC_IRQChannel;
  std::uint8_t NVIC_IRQChannelPreemptionPriority;
  std::uint8_t NVIC_IRQChannelSubPriority;
  FunctionalState NVIC_IRQChannelCmd;
};

// With ENABLE: writes the channel's priority, split into pre-emption and
// sub-priority by the grouping in force (at its reset value all four bits are
// pre-emption, so the sub-priority is dropped), then enables it. With DISABLE
// it only disables the channel.
void NVIC_Init(const NVIC_InitTypeDef* init);

// Starts the tick timer with a period of `ticks` core cycles, its exception at
// the lowest priority (15). Answers 1 and leaves the timer untouched when
// ticks - 1 does not fit the 24-bit reload register; otherwise 0.
std::uint32_t SysTick_Config(std::uint32_t ticks);
