// Inside a run: the system layer's tables behind Simulation, and the parts of its step that a
// batch calls for every run at every step, inline so that a step costs what it did with the
// tables in place. For the run layer's own code (simulation.cpp, batch.cpp) and the test-only
// access (run/testing.hpp); a tool cannot include it (it needs the system layer's headers).
#pragma once

#include <cmath>

#include "geometry/moid.hpp"
#include "run/simulation.hpp"
#include "system/state.hpp"

namespace kalventro {

struct Simulation::Tables {
  RunSettings settings;
  Bodies bodies;
  StepLists lists;
  MoidOrbit planet_orbit{};  // the chosen planet's orbit as the MOID search takes it
};

// An output is due when the steps summed since the last one are within this of the interval
// (yr): the running sum carries rounding, the time itself does not.
inline constexpr double kOutputTolerance = 1e-5;

inline void Simulation::advance_clock() {
  Tables& t = *tables_;
  const double dt = t.settings.planet.step;
  since_output_ = since_output_ + dt;
  steps_taken_ = steps_taken_ + 1.0;
  time_ = steps_taken_ * dt;  // a product, never a running sum: no accumulated rounding
  t.lists.removals.clear();
  t.lists.collision_pairs.clear();
}

inline bool Simulation::output_due() const {
  const PlanetSettings& planet = tables_->settings.planet;
  const double interval = planet.output_interval;
  return planet.step >= 0.0 ? std::fabs(since_output_ - std::fabs(interval)) < kOutputTolerance
                            : std::fabs(since_output_ + std::fabs(interval)) < kOutputTolerance;
}

inline bool Simulation::time_left() const {
  const PlanetSettings& planet = tables_->settings.planet;
  double left = planet.total_time - time_;
  if (planet.step < 0.0) left = -left;
  return left > 0.0;
}

inline bool Simulation::lane_step_taken(LaneKey) {
  advance_clock();
  return output_due() || !time_left();
}

}  // namespace kalventro
