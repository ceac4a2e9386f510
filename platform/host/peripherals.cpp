/*
 * Builds the peripheral models and hands them out by port or number. The constructor makes all but
 * the clock tree through add(), which owns them, and the table's order is the order reset_all()
 * follows.
 */
#include "peripherals.h"

#include <string>

#include "models/dbgmcu_model.h"
#include "models/iwdg_model.h"
#include "models/nvic_scb.h"
#include "platform/registers.h"

namespace simchip {

// The table: a new peripheral is one more line here.
Peripherals::Peripherals(const ModelContext& context) : context_(context) {
  models_.push_back(&context.clocks);  // RCC and FLASH_ACR, made before the models that listen to it
  // The slot must equal the port's enum value, because gpio() indexes by it.
  gpio_[0] = &add<GpioModel>(Port::A, GPIOA_BASE, RCC_APB2ENR_IOPAEN);
  gpio_[1] = &add<GpioModel>(Port::B, GPIOB_BASE, RCC_APB2ENR_IOPBEN);
  gpio_[2] = &add<GpioModel>(Port::C, GPIOC_BASE, RCC_APB2ENR_IOPCEN);
  usart_[0] = &add<UsartModel>(kUsart1);
  usart_[1] = &add<UsartModel>(kUsart2);
  usart_[2] = &add<UsartModel>(kUsart3);
  systick_ = &add<SysTickModel>();
  add<NvicModel>();
  add<ScbModel>();
  add<IwdgModel>();
  add<DbgmcuModel>();
}

GpioModel& Peripherals::gpio(Port port) const {
  const auto index = static_cast<std::size_t>(port);
  if (index >= gpio_.size()) throw BusFault("no GPIO port " + std::string(1, static_cast<char>('A' + index)));
  return *gpio_[index];
}

UsartModel& Peripherals::usart(int number) const {
  // Numbers count from 1 and slots from 0: 3 gives usart_[2], while 0 and 4 throw.
  if (number < 1 || number > static_cast<int>(usart_.size())) throw BusFault("no USART" + std::to_string(number));
  return *usart_[static_cast<std::size_t>(number - 1)];
}

}  // namespace simchip
