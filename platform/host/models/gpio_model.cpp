#include "gpio_model.h"

#include <bit>
#include <string>

#include "platform/registers.h"

namespace simchip {

namespace {

constexpr std::uint32_t kBlockSize = GPIO_LCKR(0) + 4;  // CRL .. LCKR

}  // namespace

GpioModel::GpioModel(const ModelContext& context, Port port, std::uint32_t base, std::uint32_t enable_bit)
    : port_(port),
      base_(base),
      enable_bit_(enable_bit),
      clocks_(context.clocks),
      scheduler_(context.scheduler),
      observers_(context.observers) {
  reset();
}

void GpioModel::reset() {
  crl_ = crh_ = GPIO_CR_RESET;
  odr_ = 0;
  update_pin_kinds();
  update_idr();
  report_outputs();
}

std::vector<AddressWindow> GpioModel::windows() {
  return {{base_, base_ + kBlockSize, kWidth32, EventSource::kNone,
           quick_read_of<&GpioModel::read_idr>(*this, GPIO_IDR(base_), true)}};
}

std::uint32_t GpioModel::read(std::uint32_t address, int /*width*/, Access access) {
  require_clock(address, access);
  switch (address - base_) {
    case GPIO_CRL(0): return crl_;
    case GPIO_CRH(0): return crh_;
    case GPIO_IDR(0): return idr_;
    case GPIO_ODR(0): return odr_;
    default: return 0;  // BSRR and BRR read as 0, LCKR unused
  }
}

void GpioModel::write(std::uint32_t address, std::uint32_t value, int /*width*/) {
  require_clock(address, Access::kBus);
  if (address == GPIO_CRL(base_)) {
    crl_ = value;
    update_pin_kinds();
  } else if (address == GPIO_CRH(base_)) {
    crh_ = value;
    update_pin_kinds();
  } else if (address == GPIO_ODR(base_)) {
    odr_ = value & GPIO_PINS;
  } else if (address == GPIO_BSRR(base_)) {
    odr_ = (odr_ | (value & GPIO_PINS)) & ~(value >> 16);
  } else if (address == GPIO_BRR(base_)) {
    odr_ &= ~(value & GPIO_PINS);
  } else {
    return;  // IDR is read-only, LCKR unused
  }
  update_idr();
  report_outputs();
}

// IDR has no stored value: a bit-band write to it starts from 0.
std::uint32_t GpioModel::bit_write_base(std::uint32_t word) {
  if (word == GPIO_IDR(base_)) return 0;
  return read(word, 4, Access::kBus);
}

std::uint32_t GpioModel::pin_config(int pin) const {
  const std::uint32_t reg = pin < static_cast<int>(GPIO_PINS_PER_CONFIG_REGISTER) ? crl_ : crh_;
  return (reg >> ((pin % GPIO_PINS_PER_CONFIG_REGISTER) * GPIO_PIN_CONFIG_BITS)) & GPIO_PIN_CONFIG_MASK;
}

bool GpioModel::level(int pin) const { return (idr_ >> pin) & 1u; }

void GpioModel::update_pin_kinds() {
  kinds_ = PinKinds{};
  for (int pin = 0; pin < kPinsPerPort; ++pin) {
    const std::uint32_t config = pin_config(pin);
    const std::uint32_t bit = 1u << pin;
    if ((config & GPIO_MODE_MASK) != GPIO_MODE_INPUT) {
      if (config & GPIO_CNF_AF_PUSHPULL) {
        kinds_.alternate |= bit;  // a peripheral drives it; idle high
      } else if (config & GPIO_CNF_OUTPUT_OPENDRAIN) {
        kinds_.open_drain |= bit;
      } else {
        kinds_.push_pull |= bit;
      }
    } else if (config != (GPIO_MODE_INPUT | GPIO_CNF_INPUT_ANALOG)) {  // analog reads 0
      kinds_.digital_input |= bit;
      if (config == (GPIO_MODE_INPUT | GPIO_CNF_INPUT_PULL)) kinds_.pull |= bit;
    }
  }
}

// An open-drain output with ODR 1 lets the line go: the outside world's level,
// else high. An input reads what drives it, else its pull (ODR 1: up), else 0.
void GpioModel::update_idr() {
  const std::uint32_t undriven_or_high = ~driven_ | driven_level_;
  idr_ = kinds_.alternate | (kinds_.push_pull & odr_) | (kinds_.open_drain & odr_ & undriven_or_high) |
         (kinds_.digital_input & driven_ & driven_level_) | (kinds_.pull & ~driven_ & odr_);
}

void GpioModel::clock_off(std::uint32_t address) const {
  throw BusFault(std::string("GPIO") + static_cast<char>('A' + static_cast<int>(port_)) + " accessed at " +
                 hex(address) + " while its clock is off");
}

// The lines whose level is not the one last told, lowest pin first: a
// general-purpose output drives its ODR bit; any other pin (an input, as after
// a reset) drives nothing, and the board's pull-downs hold the line low.
void GpioModel::report_outputs() {
  const std::uint32_t driven_high = odr_ & (kinds_.open_drain | kinds_.push_pull);
  std::uint32_t changed = driven_high ^ reported_;
  while (changed != 0) {
    const int pin = std::countr_zero(changed);
    changed &= changed - 1;
    const std::uint32_t bit = 1u << pin;
    reported_ ^= bit;
    const Pin which{port_, static_cast<std::uint8_t>(pin)};
    for (ChipObserver* o : observers_) o->on_output(which, (driven_high & bit) != 0, scheduler_.now());
  }
}

void GpioModel::digest(StateHash& hash) const {
  for (const std::uint32_t v : {crl_, crh_, odr_, driven_, driven_level_, reported_, idr_}) hash.value(v);
}

}  // namespace simchip
