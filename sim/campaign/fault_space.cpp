/*
 * Lists the fault models and turns a fault space into numbered cases. For each model, choices
 * gives the number n of parameter choices and action_of turns an index from 0 to n - 1 into a
 * scenario line, so the two must change together. generate walks the models in the order given and
 * either draws instants and indices from a seeded generator or steps through every combination.
 */
#include "sim/campaign/fault_space.h"

#include <fmt/format.h>

#include <array>

namespace campaign {

namespace {

// name_of uses the model's enum value as the index into this table, so a row's place must equal
// its enumerator's value.
constexpr ModelInfo kModels[] = {
    {Model::ram_flip, "ram-flip", true},   {Model::reg_flip, "reg-flip", true},
    {Model::skip, "skip", true},           {Model::jump, "jump", true},
    {Model::hang, "hang", true},           {Model::stop_tick, "stop-tick", true},
    {Model::stop_uart, "stop-uart", true}, {Model::level_line, "level-line", false},
    {Model::key, "key", false},            {Model::actuator, "actuator", false},
    {Model::display_link, "display-link", false},
};

// The place in this list is part of the index action_of decodes, as with the lists below.
// Reordering one changes which faults a given seed draws.
constexpr std::array<std::string_view, 17> kRegisters = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",  "r8",
                                                         "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
constexpr std::array<std::string_view, 3> kLineStates = {"high", "low", "open"};
constexpr std::array<std::string_view, 4> kActuators = {"pump", "coarse", "fine", "blowout"};
constexpr std::array<int, 2> kUsarts = {2, 3};  // the console and the display port
constexpr int kLevelLines = 7;

// Both ends count, so a range with first equal to last holds one address and a reversed one holds
// none. Widening to 64 bits first keeps the full 32-bit range from wrapping to 0.
std::uint64_t span_of(const Range& r) { return r.last >= r.first ? std::uint64_t{r.last} - r.first + 1 : 0; }

// splitmix64: a generator whose sequence the language does not leave open,
// so a seed draws the same cases everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // 0 <= value < n (n > 0); the bias of the remainder is below 2^-40 for the
  // ranges a campaign draws from.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

 private:
  std::uint64_t state_;
};

}  // namespace

std::span<const ModelInfo> models() { return kModels; }

std::optional<Model> model_named(std::string_view name) {
  for (const ModelInfo& m : kModels) {
    if (m.name == name) return m.model;
  }
  return std::nullopt;
}

std::string_view name_of(Model model) { return kModels[static_cast<int>(model)].name; }

std::uint64_t choices(Model model, const FaultSpace& space) {
  switch (model) {
    // Eight bits a byte: the default range of 768 bytes gives 6144 choices.
    case Model::ram_flip: return span_of(space.ram) * 8;
    case Model::reg_flip: return kRegisters.size() * 32;
    // One choice for every second address, rounded up. The default range spans 6143 addresses and
    // gives 3072 targets, the last of them 0x080017fe.
    case Model::jump: return (span_of(space.code) + 1) / 2;
    case Model::stop_uart: return kUsarts.size();
    case Model::level_line: return kLevelLines * kLineStates.size();
    case Model::key: return kLineStates.size();
    case Model::actuator: return kActuators.size() * 2;
    // These models have no parameter, so their single choice has index 0.
    case Model::skip:
    case Model::hang:
    case Model::stop_tick:
    case Model::display_link: return 1;
  }
  return 0;
}

// Splits k by division and remainder, with k below choices(model, space); a larger k would index
// past the lists. For a RAM flip k = 13 is bit 5 of the second byte, for a register flip k = 70 is
// bit 6 of r2, for a level line k = 5 is level1 open, and for an actuator k = 3 is coarse off.
std::string action_of(Model model, std::uint64_t k, const FaultSpace& space) {
  switch (model) {
    case Model::ram_flip: return fmt::format("inject flip ram 0x{:08x} {}", space.ram.first + k / 8, k % 8);
    case Model::reg_flip: return fmt::format("inject flip reg {} {}", kRegisters[k / 32], k % 32);
    case Model::skip: return "inject skip";
    case Model::jump: return fmt::format("inject jump 0x{:08x}", (space.code.first & ~1U) + 2 * k);
    case Model::hang: return "inject hang";
    case Model::stop_tick: return "inject stop-tick";
    case Model::stop_uart: return fmt::format("inject stop-uart {}", kUsarts[k]);
    case Model::level_line: return fmt::format("set level{} {}", k / kLineStates.size(), kLineStates[k % kLineStates.size()]);
    case Model::key: return fmt::format("set key {}", kLineStates[k]);
    case Model::actuator: return fmt::format("plant stuck {} {}", kActuators[k / 2], k % 2 == 0 ? "on" : "off");
    case Model::display_link: return "display silence on";
  }
  return {};
}

std::vector<Case> generate(const FaultSpace& space) {
  std::vector<Case> cases;
  const auto add = [&](Model model, std::uint64_t at_us, std::uint64_t k) {
    // The id is the case's position in the vector, read before the case is added.
    cases.push_back(Case{cases.size(), Fault{model, at_us, action_of(model, k, space)}});
  };
  if (space.to_us < space.from_us) return cases;
  for (const Model model : space.models) {
    const std::uint64_t n = choices(model, space);
    // A model without choices is passed over, since drawing below 0 would divide by zero.
    if (n == 0) continue;
    if (space.samples) {
      // Each model draws from its own sequence, so adding a model to a
      // campaign leaves the cases of the others as they were.
      Random random(space.seed * 0x100 + static_cast<std::uint64_t>(model));
      // The start rounds up and the end rounds down, so a drawn millisecond lies inside the
      // window: 1500 to 4200 us allows 2, 3 and 4 ms. A window of 1200 to 1800 us holds no whole
      // millisecond and gives no cases.
      const std::uint64_t first_ms = (space.from_us + 999) / 1000;
      const std::uint64_t last_ms = space.to_us / 1000;
      if (last_ms < first_ms) continue;
      for (std::uint64_t s = 0; s < *space.samples; ++s) {
        // The instant is drawn before the parameter, and swapping the two would change the cases
        // of every seed. Draws are not compared, so two ids can carry the same fault.
        const std::uint64_t at_ms = first_ms + random.below(last_ms - first_ms + 1);
        add(model, at_ms * 1000, random.below(n));
      }
    } else {
      // A step of 0 would never leave the first instant, so it counts as 1 us.
      const std::uint64_t step = space.step_us == 0 ? 1 : space.step_us;
      for (std::uint64_t at = space.from_us; at <= space.to_us; at += step) {
        for (std::uint64_t k = 0; k < n; ++k) add(model, at, k);
      }
    }
  }
  return cases;
}

}  // namespace campaign
