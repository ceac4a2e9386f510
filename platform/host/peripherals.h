// The peripherals of the simulated STM32F103: one line each in the table of
// peripherals.cpp makes a model. The chip builds its bus from the models'
// windows, resets them all through reset_all(), and the models take their
// event sources and connect their interrupt lines as they are made, so no
// list elsewhere names them.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "models/gpio_model.h"
#include "models/model_context.h"
#include "models/peripheral_model.h"
#include "models/systick_model.h"
#include "models/usart_model.h"

namespace simchip {

class Peripherals {
 public:
  // The models of the table, made with `context` (which must outlive them).
  explicit Peripherals(const ModelContext& context);
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  // Every model, in the order of the table.
  std::span<PeripheralModel* const> all() const { return models_; }
  // Every model back to its reset values.
  void reset_all() const {
    for (PeripheralModel* model : models_) model->reset();
  }

  // The models host code drives from outside (Chip::drive, send_serial, ...).
  // A port or USART the chip does not have is a BusFault.
  GpioModel& gpio(Port port) const;
  UsartModel& usart(int number) const;
  SysTickModel& systick() const { return *systick_; }

 private:
  template <typename Model, typename... Args>
  Model& add(Args&&... args) {
    auto model = std::make_unique<Model>(context_, std::forward<Args>(args)...);
    Model& made = *model;
    models_.push_back(&made);
    owned_.push_back(std::move(model));
    return made;
  }

  const ModelContext& context_;
  std::vector<std::unique_ptr<PeripheralModel>> owned_;
  std::vector<PeripheralModel*> models_;  // the clock tree (the context's) and owned_
  std::array<GpioModel*, 3> gpio_{};
  std::array<UsartModel*, 3> usart_{};
  SysTickModel* systick_ = nullptr;
};

}  // namespace simchip
