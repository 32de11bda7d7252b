// TEST-ONLY: a run's tables open for writing, for tests and benchmarks that set up a state the
// dialogue cannot make (an asteroid made hyperbolic, a third body, an aimed flyby, an output
// interval of their own) or start a step again from a saved state. The program, the tools and
// the batch never use it: they go through Simulation's own interface.
#pragma once

#include "run/run_tables.hpp"

namespace kalventro::testing {

class SimulationAccess {
 public:
  static RunSettings& settings(Simulation& sim) { return sim.tables_->settings; }
  static Bodies& bodies(Simulation& sim) { return sim.tables_->bodies; }
  static StepLists& lists(Simulation& sim) { return sim.tables_->lists; }
  // The step count the clock goes on from (a benchmark taking one step again and again).
  static void set_steps_taken(Simulation& sim, double steps) { sim.steps_taken_ = steps; }
};

}  // namespace kalventro::testing
