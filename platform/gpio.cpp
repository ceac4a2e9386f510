/*
 * Turns a pin mode and speed into a four-bit configuration field and writes it for each selected
 * pin, one pin at a time. The field is worked out once per call, so pins set up together share
 * mode and speed.
 */
#include "platform/gpio.h"

#include "platform/access.h"

namespace {

// The four configuration bits (CNF, MODE) of a pin in `mode`.
std::uint32_t config_bits(const GPIO_InitTypeDef& init) {
  // Inputs ignore GPIO_Speed, because the MODE bits that carry an output's speed must be zero to
  // make the pin an input.
  switch (init.GPIO_Mode) {
    case GPIO_Mode_AIN: return GPIO_MODE_INPUT | GPIO_CNF_INPUT_ANALOG;
    case GPIO_Mode_IN_FLOATING: return GPIO_MODE_INPUT | GPIO_CNF_INPUT_FLOAT;
    case GPIO_Mode_IPD:
    case GPIO_Mode_IPU: return GPIO_MODE_INPUT | GPIO_CNF_INPUT_PULL;
    case GPIO_Mode_Out_OD: return init.GPIO_Speed | GPIO_CNF_OUTPUT_OPENDRAIN;
    case GPIO_Mode_Out_PP: return init.GPIO_Speed | GPIO_CNF_OUTPUT_PUSHPULL;
    case GPIO_Mode_AF_OD: return init.GPIO_Speed | GPIO_CNF_AF_OPENDRAIN;
    case GPIO_Mode_AF_PP: return init.GPIO_Speed | GPIO_CNF_AF_PUSHPULL;
  }
  // Reached only by a value outside the enumeration, which is treated as floating input.
  return GPIO_MODE_INPUT | GPIO_CNF_INPUT_FLOAT;
}

constexpr std::uint32_t kPinsPerPort = 16;

}  // namespace

void GPIO_StructInit(GPIO_InitTypeDef* init) {
  init->GPIO_Pin = GPIO_Pin_All;
  init->GPIO_Speed = GPIO_Speed_2MHz;
  init->GPIO_Mode = GPIO_Mode_IN_FLOATING;
}

void GPIO_Init(GPIO_TypeDef* port, const GPIO_InitTypeDef* init) {
  const auto base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(port));
  const std::uint32_t bits = config_bits(*init);
  for (std::uint32_t pin = 0; pin < kPinsPerPort; ++pin) {
    if ((init->GPIO_Pin & (1u << pin)) == 0) continue;
    const std::uint32_t reg =
        pin < GPIO_PINS_PER_CONFIG_REGISTER ? GPIO_CRL(base) : GPIO_CRH(base);
    // Pin 9 goes to CRH with shift (9 % 8) * 4 = 4, so its field is bits 4 to 7.
    const std::uint32_t shift = (pin % GPIO_PINS_PER_CONFIG_REGISTER) * GPIO_PIN_CONFIG_BITS;
    std::uint32_t value = platform::read32(reg);
    value &= ~(GPIO_PIN_CONFIG_MASK << shift);
    value |= bits << shift;
    platform::write32(reg, value);
    // The output data bit of an input with pull selects the pull direction.
    if (init->GPIO_Mode == GPIO_Mode_IPU) platform::write32(GPIO_BSRR(base), 1u << pin);
    // BRR acts only on bits written as one, so the other pins' output bits need no read first.
    if (init->GPIO_Mode == GPIO_Mode_IPD) platform::write32(GPIO_BRR(base), 1u << pin);
  }
}
