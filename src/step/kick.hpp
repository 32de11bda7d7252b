// The interaction kick of the drift-kick-drift step (the method's `perturb`).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/events.hpp"
#include "system/state.hpp"

namespace kalventro {

// Kicks the heliocentric velocities by the pulls of the massive bodies (slots
// 1..planet_count) over the whole step dt (yr): the direct pull and the indirect term (the
// Sun's acceleration towards each massive body). A (massive, massless) pair in close approach
// is instead integrated through the step from its start-of-step state, its passages and
// collision reported to events. Rebuilds skip_first_half, skip_second_half and
// collision_pairs; bodies listed for removal are passed over. step_end_time (`tiempo`) is the
// time at the end of the step (yr).
void kick_step(const RunSettings& settings, Bodies& bodies, StepLists& lists, double dt,
               double step_end_time, EventSink& events);

// The ordinary kick of several runs that each hold one planet and one asteroid, with empty
// step lists, as kick_step kicks them, four runs at a time. The arrays are the caller's, indexed
// by entry (one run each, 0..n-1, and readable and writable up to the next multiple of four);
// the planets' arrays are indexed by planet[entry], so that runs that share a planet state
// share its entry. kick_pairs tells for each run whether its pair is in close approach
// (close[entry] != 0: kick_step must take that run, from its state before the kick; what vel
// then holds is not its kick) and kicks the asteroid's velocity in vel. The planet's velocity
// is not changed by the kick.
struct PairKicks {
  int n = 0;
  // The asteroids' position, start-of-step position (AU) and velocity (AU/yr), [axis][entry].
  std::array<const double*, 3> pos{}, pos0{};
  std::array<double*, 3> vel{};
  std::int64_t* close = nullptr;
  // The planets' position, velocity, start-of-step position, distance, GM and Hill factor.
  const int* planet = nullptr;
  std::array<const double*, 3> planet_pos{}, planet_vel{}, planet_pos0{};
  const double* planet_dist = nullptr;
  const double* planet_gm = nullptr;
  const double* planet_hill_factor = nullptr;
};
void kick_pairs(double dt, const PairKicks& pairs);

// The ordinary kick of several runs that each hold P planets and one asteroid, as kick_step
// kicks them: the asteroid's kicks by planets 1..P summed from zero in that order and then added
// to its velocity in vel, and close[entry] != 0 when it is in close approach with any of them
// (then what vel holds is not its kick). The arrays are the caller's, indexed by entry 0..n-1,
// and nothing past n-1 is read or written; the planets' arrays are indexed by first[entry] + i
// for planet i = 0..count[entry]-1, so that runs sharing a planet system share its entries.
// The planets' velocities are not changed: their kicks are mutual_kicks', after this.
struct SystemKicks {
  int n = 0;
  std::array<const double*, 3> pos{}, pos0{};
  std::array<double*, 3> vel{};
  std::int64_t* close = nullptr;
  const int* first = nullptr;
  const int* count = nullptr;
  std::array<const double*, 3> planet_pos{}, planet_vel{}, planet_pos0{};
  const double* planet_dist = nullptr;
  const double* planet_gm = nullptr;
  const double* planet_hill_factor = nullptr;
};
void kick_systems(double dt, const SystemKicks& systems);

// The planets' mutual kicks of kick_step for the `count` planets at entries first.. of the
// arrays: positions and distances (after the first half drift), GMs, and the velocities kicked.
void mutual_kicks(double dt, int first, int count, const std::array<const double*, 3>& pos,
                  const double* dist, const double* gm, const std::array<double*, 3>& vel);

}  // namespace kalventro
