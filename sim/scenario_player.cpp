/*
 * Turns a scenario's list of timed actions into calls on the plant, the operator, the display
 * link, the chip and the simulation behind Target. start() must come first, as it stores the chip
 * that the other methods use for the time, for scheduling and for faults. From there each action
 * passes through apply(), at once or from a chip callback, which picks the receiver by the
 * action's variant type. Core and peripheral faults take one more step through inject(), clicks
 * through click().
 */
#include "sim/scenario_player.h"

#include <stdexcept>
#include <variant>

#include "sim/overloaded.h"

namespace sim {

void ScenarioPlayer::start(Chip& chip) {
  // Set before the loop, because an action at time 0 reaches apply() within it, and apply() reads
  // the chip's clock.
  chip_ = &chip;
  for (const Action& a : scenario_.actions) {
    if (a.at == 0) {
      apply(a);
    } else {
      // The callback keeps a reference into the scenario's action list, not a copy, so that list
      // must stay unchanged until the last callback has run.
      chip.schedule(a.at, [this, &a] { apply(a); });
    }
  }
}

void ScenarioPlayer::click(const std::string& component) {
  display_.touch(component, true);
  // With a touch length of 100 ms, a click at 2 s is released at 2.1 s. The name is captured by
  // value, so the release does not depend on the caller's string.
  chip_->schedule(chip_->now() + kTouchLength, [this, component] { display_.touch(component, false); });
}

void ScenarioPlayer::inject(const action::Injection& injection) {
  namespace inject = action::inject;
  std::visit(Overloaded{
                 [&](const inject::Hang&) { chip_->inject_hang(); },
                 [&](const inject::HangAt& a) {
                   // A symbol still present means the address was not resolved, so the run stops
                   // here instead of placing the hang at a meaningless address.
                   if (!a.symbol.empty()) throw std::logic_error("inject hang at " + a.symbol + ": bind_to_firmware first");
                   chip_->inject_hang_at(a.address);
                 },
                 [&](const inject::Jump& a) { chip_->inject_jump(a.address); },
                 [&](const inject::FlipRam& a) { chip_->inject_flip_ram(a.address, static_cast<unsigned>(a.bit)); },
                 [&](const inject::FlipRegister& a) { chip_->inject_flip_register(a.name, static_cast<unsigned>(a.bit)); },
                 [&](const inject::Skip&) { chip_->inject_skip(); },
                 [&](const inject::SkipAt& a) {
                   if (!a.symbol.empty()) throw std::logic_error("inject skip at " + a.symbol + ": bind_to_firmware first");
                   chip_->inject_skip_at(a.address, static_cast<unsigned>(a.count));
                 },
                 [&](const inject::StopTick&) { chip_->stop_tick(); },
                 [&](const inject::StopUart& a) { chip_->stop_uart_transmitter(a.usart); },
             },
             injection);
}

void ScenarioPlayer::apply(const Action& action) {
  // Expectations leave before applied() is called, so the empty Expect arm below is there only
  // because std::visit needs a handler for every alternative.
  if (std::holds_alternative<action::Expect>(action.what)) {
    target_.expect(action);
    return;
  }
  target_.applied(action);
  const Ticks now = chip_->now();
  std::visit(
      Overloaded{
          [&](const action::SetPlant& a) {
            if (a.field == action::PlantField::level) {
              plant_.set_level(a.micro * kQuantaPerMicrolitre, now);
            } else {
              // Parameters are replaced as a set: copying the current ones first keeps the fields
              // this action does not name. Volumes are scaled to quanta, rates are passed on as
              // given.
              PlantParams p = plant_.params();
              switch (a.field) {
                case action::PlantField::coarse_rate: p.coarse_rate = a.micro; break;
                case action::PlantField::fine_rate: p.fine_rate = a.micro; break;
                case action::PlantField::blowout_rate: p.blowout_rate = a.micro; break;
                case action::PlantField::line_volume: p.line_volume = a.micro * kQuantaPerMicrolitre; break;
                // Handled by the branch above; listed so that the switch names this field too.
                case action::PlantField::level: break;
              }
              plant_.set_params(p, now);
            }
            // Told after the change, so the target finds the new plant state when it looks.
            target_.plant_changed();
          },
          [&](const action::PlantPerPass& a) {
            plant_.set_per_pass(a.on, now);
            target_.plant_changed();
          },
          [&](const action::PlantStuck& a) {
            plant_.set_stuck(a.actuator, a.level, now);
            target_.plant_changed();
          },
          [&](const action::SetLine& a) { target_.set_line(a); },
          [&](const action::Key& a) { operator_.key(a.press); },
          [&](const action::Operator& a) {
            operator_.hold(a);
            target_.plant_changed();  // the hold may wait for a level
          },
          [&](const action::Touch& a) {
            switch (a.kind) {
              case action::TouchKind::press: display_.touch(a.component, true); break;
              case action::TouchKind::release: display_.touch(a.component, false); break;
              case action::TouchKind::click: click(a.component); break;
            }
          },
          [&](const action::Inject& a) { display_.inject(a.bytes); },
          [&](const action::ConsoleInput& a) {
            chip_->send_serial(number(Usart::console), a.bytes, serial_port(Usart::console).baud);
          },
          [&](const action::Fault& a) { display_.fault(a); },
          [&](const action::SetDisplay& a) { display_.set(a); },
          [&](const action::Seed& a) { display_.seed(a.value); },
          [&](const action::ChipInject& a) { inject(a.what); },
          [&](const action::ChipLsi& a) { chip_->set_lsi_hz(a.hz); },
          [&](const action::Expect&) {},
      },
      action.what);
}

}  // namespace sim
