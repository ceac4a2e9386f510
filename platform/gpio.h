// Pin set-up.
#pragma once

#include <cstdint>

#include "platform/registers.h"

// A port, named by its base address (never dereferenced).
struct GPIO_TypeDef;
#define GPIOA (reinterpret_cast<GPIO_TypeDef*>(GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef*>(GPIOB_BASE))
#define GPIOC (reinterpret_cast<GPIO_TypeDef*>(GPIOC_BASE))

inline constexpr std::uint16_t GPIO_Pin_0 = 1u << 0;
inline constexpr std::uint16_t GPIO_Pin_1 = 1u << 1;
inline constexpr std::uint16_t GPIO_Pin_2 = 1u << 2;
inline constexpr std::uint16_t GPIO_Pin_3 = 1u << 3;
inline constexpr std::uint16_t GPIO_Pin_4 = 1u << 4;
inline constexpr std::uint16_t GPIO_Pin_5 = 1u << 5;
inline constexpr std::uint16_t GPIO_Pin_6 = 1u << 6;
inline constexpr std::uint16_t GPIO_Pin_7 = 1u << 7;
inline constexpr std::uint16_t GPIO_Pin_8 = 1u << 8;
inline constexpr std::uint16_t GPIO_Pin_9 = 1u << 9;
inline constexpr std::uint16_t GPIO_Pin_10 = 1u << 10;
inline constexpr std::uint16_t GPIO_Pin_11 = 1u << 11;
inline constexpr std::uint16_t GPIO_Pin_12 = 1u << 12;
inline constexpr std::uint16_t GPIO_Pin_13 = 1u << 13;
inline constexpr std::uint16_t GPIO_Pin_14 = 1u << 14;
inline constexpr std::uint16_t GPIO_Pin_15 = 1u << 15;
inline constexpr std::uint16_t GPIO_Pin_All = 0xFFFF;

// Output speed: the MODE bits of an output pin.
enum GPIOSpeed_TypeDef : std::uint8_t {
  GPIO_Speed_10MHz = GPIO_MODE_OUTPUT_10MHZ,
  GPIO_Speed_2MHz = GPIO_MODE_OUTPUT_2MHZ,
  GPIO_Speed_50MHz = GPIO_MODE_OUTPUT_50MHZ,
};

enum GPIOMode_TypeDef : std::uint8_t {
  GPIO_Mode_AIN,          // analog input
  GPIO_Mode_IN_FLOATING,  // floating input
  GPIO_Mode_IPD,          // input with pull-down
  GPIO_Mode_IPU,          // input with pull-up
  GPIO_Mode_Out_OD,       // general-purpose open-drain output
  GPIO_Mode_Out_PP,       // general-purpose push-pull output
  GPIO_Mode_AF_OD,        // alternate-function open-drain output
  GPIO_Mode_AF_PP,        // alternate-function push-pull output
};

struct GPIO_InitTypeDef {
  std::uint16_t GPIO_Pin;
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOMode_TypeDef GPIO_Mode;
};

// Defaults: every pin, 2 MHz, floating input.
void GPIO_StructInit(GPIO_InitTypeDef* init);

// Configures the pins named in init->GPIO_Pin of `port`; the port's other
// pins stay as they were. For inputs with pull-up or pull-down it also sets or
// clears the pins' output data bits, which select the pull direction.
void GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init);
