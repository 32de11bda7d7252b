// Runs of one study stepped together, in lockstep, on one core, each exactly as its own run.
//
// In this method the planet's path does not depend on the asteroid: the asteroid is massless,
// the planet feels no kick from it, and the encounter integration keeps only the asteroid's
// result. Runs with the same planet that start together therefore hold the same planet state
// at every step, and its half drift is worked out once for all of them. The asteroids' half
// drifts are worked out together, their Kepler iterations interleaved (movrel_lanes), which
// gives every body the same bits as its own drift. Everything else (the removal tests, the
// kick, close approaches, removals and output) each run does on its own state, in its own
// order, to its own files: every run writes what it would write alone.
#pragma once

#include <functional>
#include <vector>

#include "run/simulation.hpp"
#include "step/movikep.hpp"

namespace kalventro {

class Batch {
 public:
  // capacity: the runs stepped together at most.
  explicit Batch(int capacity);

  // Where the batch gets its runs: a run set up (dialogue answered, total time set) and not
  // yet started, or nullptr when there is none left. All runs must have the same planet.
  using Source = std::function<Simulation*()>;
  // Told of each run once it has ended and its files are closed.
  using Ended = std::function<void(Simulation&)>;

  // Fills the batch from next, steps every run until all have ended, and refills the batch as
  // runs end: once a quarter of its places (at least one) are free, it takes new runs to fill
  // them, which then start together. between_steps is called every `every` steps of the batch.
  void run(const Source& next, const Ended& ended,
           const Simulation::StepHook& between_steps = {}, long every = 4096);

  // The parts of run: takes runs from next, and starts them, until the batch is full or next
  // has none; one step of every run, the runs that ended leaving the batch (to ended).
  void fill(const Source& next);
  void step(const Ended& ended);
  int size() const { return static_cast<int>(runs_.size()); }

 private:
  // One half drift of every run: the runs' removal tests, the distinct planet states drifted
  // once each, all the asteroids in lanes, the results back in each run.
  void drift(int half_number);

  int capacity_;
  std::vector<Simulation*> runs_;
  std::vector<DriftPlan> plans_;    // [run] the half drift being worked out
  std::vector<DriftBody*> lanes_;   // the bodies to drift this half step
  // The planet states of this half step, drifted once each: the first run that holds each one,
  // and its slot there; and for each run's planet slot, which of them it shares (-1: its own).
  std::vector<int> planet_owner_;
  std::vector<int> planet_slot_;
  std::vector<std::array<int, kSlots + 1>> shares_;
};

}  // namespace kalventro
