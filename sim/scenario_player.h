// Carries out a scenario's actions at their virtual times: plant parameters
// on the plant, the key on the operator, touches, injections, faults and
// settings on the display's link, faults of the core and the peripherals and
// the watchdog's oscillator on the chip; line settings and expectations go to
// the simulation, which knows the lines and the checks.
#pragma once

#include "sim/chip_names.h"
#include "sim/display_link.h"
#include "sim/operator_model.h"
#include "sim/plant.h"
#include "sim/scenario.h"

namespace sim {

class ScenarioPlayer {
 public:
  // What the player leaves to the simulation.
  class Target {
   public:
    virtual ~Target() = default;
    // The plant's parameters or level changed.
    virtual void plant_changed() = 0;
    virtual void set_line(const action::SetLine& line) = 0;
    virtual void expect(const Action& action) = 0;
    // Any action but an expectation, just before it is carried out.
    virtual void applied(const Action& action) = 0;
  };

  // All references must outlive the player.
  ScenarioPlayer(const Scenario& scenario, Plant& plant, OperatorModel& person, DisplayLink& display, Target& target)
      : scenario_(scenario), plant_(plant), operator_(person), display_(display), target_(target) {}

  // Carries out the actions at time 0 now and schedules the others on `chip`,
  // which must outlive the run.
  void start(Chip& chip);

  // Carries out one action now.
  void apply(const Action& action);

 private:
  void click(const std::string& component);
  void inject(const action::Injection& injection);

  const Scenario& scenario_;
  Plant& plant_;
  OperatorModel& operator_;
  DisplayLink& display_;
  Target& target_;
  Chip* chip_ = nullptr;
};

// How long a touch lasts when the scenario does not say.
inline constexpr Ticks kTouchLength = from_ms(100);

}  // namespace sim
