// The plant: a tank filled by a pump through a coarse and a fine valve, a
// line that still holds liquid when the flow stops and that the blow-out
// valve blows into the tank. The model knows nothing of the chip: it is told
// the actuators' levels at given virtual times and says when its reading (the
// whole litres in the tank) changes next, so the simulator schedules that
// moment instead of polling.
//
// Quantities are exact: a volume is a whole count of quanta, 1 litre being
// 10^6 microlitres times kTicksPerSecond; a rate in microlitres per second
// then adds exactly `rate` quanta per tick of virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "platform/host/state_hash.h"
#include "sim/chip_names.h"

namespace sim {

using Volume = std::int64_t;  // quanta
inline constexpr Volume kQuantaPerMicrolitre = static_cast<Volume>(kTicksPerSecond);
inline constexpr Volume kQuantaPerLitre = 1'000'000 * kQuantaPerMicrolitre;

// A rate in microlitres per second (= quanta per tick).
using Rate = std::int64_t;

constexpr Volume litres(std::int64_t microlitres_count) { return microlitres_count * kQuantaPerMicrolitre; }
// Volume in litres, for display (not for decisions).
constexpr double to_litres(Volume v) { return static_cast<double>(v) / static_cast<double>(kQuantaPerLitre); }

// The level lines show at most this many litres.
inline constexpr int kMaxReading = 127;
// The most the tank holds (100,000 l); what would go beyond spills over, so
// that a long run with the flow stuck on cannot overflow the count of quanta.
inline constexpr Volume kTankCapacity = 100'000 * kQuantaPerLitre;

// The most a rate (µl/s) and a volume (the line, a level set from outside)
// may be: 10,000 l/s and 10,000 l. Within these and the longest run the
// counts below cannot overflow.
inline constexpr Rate kMaxRate = 10'000'000'000;
inline constexpr Volume kMaxSetVolume = 10'000 * kQuantaPerLitre;

// A volume that may grow past what one Volume holds (everything delivered
// over a long run: 20,000 l/s for 1,000,000 s is 1.44e24 quanta): whole
// litres, and the quanta beyond them.
struct TotalVolume {
  std::int64_t litres = 0;
  Volume rest = 0;  // 0 <= rest < kQuantaPerLitre

  TotalVolume() = default;
  explicit TotalVolume(Volume v) { add(v); }
  // Adds a volume that is not negative.
  void add(Volume v) {
    litres += v / kQuantaPerLitre;
    rest += v % kQuantaPerLitre;
    if (rest >= kQuantaPerLitre) {
      ++litres;
      rest -= kQuantaPerLitre;
    }
  }
  friend bool operator==(const TotalVolume&, const TotalVolume&) = default;
};

constexpr double to_litres(const TotalVolume& v) { return static_cast<double>(v.litres) + to_litres(v.rest); }

struct PlantParams {
  Rate coarse_rate = 2'000'000;   // µl/s through the coarse valve (2 l/s)
  Rate fine_rate = 500'000;       // µl/s through the fine valve (0.5 l/s)
  Volume line_volume = 300'000 * kQuantaPerMicrolitre;  // left in the line when the flow stops (0.3 l)
  Rate blowout_rate = 250'000;    // µl/s blown into the tank while the blow-out valve is open
  // A valve passes its whole flow for this long after its line went low
  // (as much as a valve that closes evenly over twice the time lets through).
  Ticks close_time = 0;
  // The pump goes on moving liquid for this long after its line went low.
  Ticks rundown_time = 0;
  // The level lines show the tank as it was this long ago.
  Ticks sensor_lag = 0;
  // Flow noise: each time a valve opens its rate is drawn anew, evenly
  // within +-noise (in millionths of a percent: 2 % is 2'000'000), from a
  // sequence that `noise_seed` fixes.
  std::int64_t noise = 0;
  std::uint64_t noise_seed = 1;
};

// The longest closing, run-down and lag time (1,000 s), and the most noise (50 %).
inline constexpr Ticks kMaxPlantDelay = 1000 * kTicksPerSecond;
inline constexpr std::int64_t kMaxNoise = 50'000'000;

// The volume that still reaches the tank after the controller closed a valve
// with flow `rate` (µl/s) at the instant the level lines showed its
// threshold: what flows during the sensor lag and the valve's closing time,
// and the line's content that the blow-out adds after the fill:
//   V = rate * (sensor_lag + close_time) + line_volume.
// A fill the operator ends with the valves open adds rate * min(close_time,
// rundown_time) after the key instead (the pump and the valve both must pass it).
Volume in_flight_volume(const PlantParams& p, Rate rate);

enum class Actuator : std::uint8_t { pump, coarse, fine, blowout, lamp };
inline constexpr int kActuatorCount = 5;

class Plant {
 public:
  // Throws std::invalid_argument for negative parameters or a level, or ones
  // past kMaxRate and kMaxSetVolume (as set_params and set_level do).
  explicit Plant(PlantParams params = {}, Volume level = 0);

  // Lets the plant run on to `at` (never backwards).
  void advance(Ticks at);
  // An actuator's level at `at` (the plant runs on to `at` first).
  void set_actuator(Actuator a, bool on, Ticks at);
  bool actuator(Actuator a) const { return actuators_[static_cast<int>(a)]; }
  // A stuck actuator (a valve or the pump) stays at `level` whatever its line
  // says, from `at` on; nullopt frees it, and it follows its line again.
  void set_stuck(Actuator a, std::optional<bool> level, Ticks at);
  std::optional<bool> stuck(Actuator a) const { return stuck_[static_cast<int>(a)]; }

  // Parameters and level from outside (a scenario) at `at`.
  void set_params(const PlantParams& params, Ticks at);
  const PlantParams& params() const { return params_; }
  void set_level(Volume level, Ticks at);

  // Per-pass mode: the coarse and fine rates count µl a fill pass instead of
  // µl a second, and the valves move liquid only at fill_pass(). The
  // blow-out and the liquid left in the line stay as they are.
  void set_per_pass(bool on, Ticks at);
  bool per_pass() const { return per_pass_; }
  // One fill pass in per-pass mode: what the open valves let through while
  // the pump runs (nothing otherwise).
  void fill_pass(Ticks at);

  Ticks now() const { return now_; }
  Volume level() const { return level_; }
  Volume line_content() const { return line_; }
  // Everything that went into the tank since the start.
  const TotalVolume& delivered() const { return delivered_; }
  // Whole litres in the tank as the level lines show it (sensor_lag ago),
  // saturated at kMaxReading.
  int reading() const;
  // The pump moves liquid: it runs (or runs down) and at least one valve is
  // open (or still closing).
  bool flowing() const;
  // Quanta per tick into the tank now.
  Rate inflow() const;

  // The next time after now() at which reading(), the blow-out flow or a
  // closing valve's or running-down pump's flow changes by itself, or kNever.
  Ticks next_change() const;
  // The first time at which the level reaches `target` with the present
  // flows (now() if it is reached already), or kNever.
  Ticks time_to_reach(Volume target) const;

  // Adds its state to `hash` (a run's digest, Simulation::digest).
  void digest(simchip::StateHash& hash) const;

 private:
  // The tank's level from an instant on, while the rate stays (for the lag).
  struct Segment {
    Ticks t;
    Volume level;
    Rate rate;
  };

  Rate blowing_rate() const;
  void run_to(Ticks at);
  // The actuator moves liquid: on, or within its closing or run-down time.
  bool acting(Actuator a) const;
  Rate valve_rate(Actuator valve) const;
  // After an actuator's level changed: its run-on time, a new noise draw.
  void acted(Actuator a, bool was_acting, bool was_on);
  Ticks next_run_on_end() const;
  void note_level();
  Volume level_at(Ticks t) const;
  Ticks next_lagged_change() const;
  std::int64_t draw_noise();

  PlantParams params_;
  Volume level_ = 0;
  Volume line_ = 0;
  TotalVolume delivered_;
  Ticks now_ = 0;
  bool actuators_[kActuatorCount] = {};  // as the plant acts: the line, or the stuck level
  bool lines_[kActuatorCount] = {};       // as the controller drives them
  std::optional<bool> stuck_[kActuatorCount];
  bool per_pass_ = false;
  Ticks acts_until_[kActuatorCount] = {};  // closing valves and the running-down pump: until then
  std::int64_t rate_ppm_[kActuatorCount] = {1'000'000, 1'000'000, 1'000'000, 1'000'000, 1'000'000};
  std::uint64_t noise_state_ = 0;
  std::deque<Segment> history_;  // with a sensor lag: the level over the last lag
};

}  // namespace sim
