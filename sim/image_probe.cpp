/*
 * Splits the time between two level bar commands into code, delay and wire, and reports it with
 * the core's own measurements. Pin events say whether the pump runs; each level bar command while
 * it does takes a mark of the core's running counters, and the difference between two marks is one
 * pass. The text and JSON forms read the core afresh when called, but show the last pass
 * completed.
 */
#include "sim/image_probe.h"

#include <fmt/format.h>

#include "sim/display/commands.h"
#include "sim/scenario.h"
#include "sim/wiring.h"

namespace sim {

namespace {

// The interrupt line of a USART.
constexpr std::uint8_t interrupt_of(Usart usart) {
  constexpr std::uint8_t kLines[] = {USART1_IRQ, USART2_IRQ, USART3_IRQ};
  return kLines[number(usart) - 1];
}

// The exceptions whose handler paths the summary shows: the tick, and the
// receive interrupt of the display port.
constexpr std::uint32_t kTickException = SYSTICK_EXCEPTION;
// Handler paths are indexed by exception number, so the interrupt line is offset by the base of
// the external interrupts.
constexpr std::uint32_t kReceiveException = EXTERNAL_INTERRUPT_BASE + interrupt_of(Usart::display);

}  // namespace

simchip::HandlerPath ImageProbe::tick() const { return measurements().handlers[kTickException]; }
simchip::HandlerPath ImageProbe::receive() const { return measurements().handlers[kReceiveException]; }

void ImageProbe::on_pin(const PinEvent& e) {
  const PlantLine* line = plant_line(e.pin);
  if (line != nullptr && line->actuator == Actuator::pump) {
    // Any event on the pump's pin, on or off, drops the mark, so no pass spans a pause. The last
    // finished pass is kept.
    pump_on_ = e.value;
    last_.reset();
  }
}

void ImageProbe::on_command(const CommandEvent& e) {
  if (!pump_on_ || !e.text.starts_with(display::command::kLevelBar)) return;
  // Reported at its end, which is now: the core's counters stand at this time.
  const simchip::ImageMeasurements m = core_.measurements();
  const Mark mark{e.end, m.code_ticks, m.relax_ticks};
  // The first bar after a pump event only sets the mark; a pass needs two.
  if (last_) {
    FillPass pass;
    pass.code = mark.code - last_->code;
    pass.delay = mark.delay - last_->delay;
    const Ticks total = mark.at - last_->at;
    // The wire gets what the counters do not explain: of 1000 ticks with 300 in code and 500 in
    // delays, 200 remain. The comparison comes first so that the share never falls below zero.
    pass.wire = total > pass.code + pass.delay ? total - pass.code - pass.delay : 0;
    pass_ = pass;
  }
  last_ = mark;
}

std::string ImageProbe::text() const {
  const simchip::ImageMeasurements m = measurements();
  const simchip::HandlerPath tick = this->tick(), receive = this->receive();
  std::string out = "  board image:\n";
  out += fmt::format("    deepest stack: {} B of {} B\n", m.stack_bytes, m.stack_reserved);
  out += fmt::format("    longest tick handler: {} instructions, {} cycles\n", tick.instructions, tick.cycles);
  out += fmt::format("    longest receive interrupt: {} instructions, {} cycles\n", receive.instructions,
                     receive.cycles);
  out += fmt::format("    instructions executed: {}\n", m.instructions);
  if (pass_) {
    out += fmt::format("    one fill pass: {} cycles: {} in code, {} waiting on the wire, {} in delays\n",
                       pass_->total(), pass_->code, pass_->wire, pass_->delay);
  }
  return out;
}

Json ImageProbe::json() const {
  const simchip::ImageMeasurements m = measurements();
  const simchip::HandlerPath tick = this->tick(), receive = this->receive();
  Json out{{"stack_bytes", m.stack_bytes},
           {"stack_reserved", m.stack_reserved},
           {"tick_instructions", tick.instructions},
           {"tick_cycles", tick.cycles},
           {"receive_instructions", receive.instructions},
           {"receive_cycles", receive.cycles},
           {"instructions", m.instructions}};
  // Without a complete pass the three keys are left out, so a reader must not expect them.
  if (pass_) {
    out["fill_pass_code_cycles"] = pass_->code;
    out["fill_pass_wire_cycles"] = pass_->wire;
    out["fill_pass_delay_cycles"] = pass_->delay;
  }
  return out;
}

}  // namespace sim
