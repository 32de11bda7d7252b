// Runs of one study stepped together, in lockstep, on one core, each exactly as its own run.
//
// In this method the planets' paths do not depend on the asteroid: the asteroid is massless,
// the planets feel no kick from it, and the encounter integration keeps only the asteroid's
// result. Runs with the same planets that start together therefore hold the same planet states
// at every step, and their drifts and mutual kicks are worked out once for all of them.
//
// A run whose step is an ordinary one (its planets and one asteroid, no close approach, nothing
// removed) is stepped in lanes: the batch holds its state, and the planets' of its group, as
// a structure of arrays, drifts every body of the batch together (kepler_drift_lanes: the Kepler
// iterations interleaved, four bodies to a vector instruction), kicks the asteroids together
// (kick_pairs for runs of one planet, kick_systems for runs among several) and the planets of
// each group against each other (mutual_kicks), with the same operations in the same order as
// the run's own step, so with the same bits. The batch keeps every lane's state from the start of the step: when a
// lane finds that its run's step is not ordinary (a close approach, a removal before or after
// a drift), that run takes the whole step again on its own from there, as it would alone, and
// steps alone for a while before it is offered the lanes again. A run's own tables are brought
// up to date whenever its own code reads them: at an output, at its end, and when it leaves
// the lanes.
#pragma once

#include <functional>
#include <memory>

#include "run/simulation.hpp"

namespace kalventro {

// A batch integrator beside the scalar one: it takes the runs' ordinary steps through the
// interface each run offers for it (Simulation::LaneKey), never through their fields.
class Batch {
 public:
  // capacity: the runs stepped together at most.
  explicit Batch(int capacity);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Where the batch gets its runs: a run set up (dialogue answered, total time set) and not
  // yet started, or one taken up from a saved state (Simulation::resume), or nullptr when there
  // is none left. All runs must have the same step and limits.
  using Source = std::function<Simulation*()>;
  // Told of each run once it has ended and its files are closed.
  using Ended = std::function<void(Simulation&)>;

  // Fills the batch from next, steps every run until all have ended, and refills the batch as
  // runs end: once a quarter of its places (at least one) are free, it takes new runs to fill
  // them, which then start together. between_steps is called every `every` steps of the batch.
  void run(const Source& next, const Ended& ended,
           const Simulation::StepHook& between_steps = {}, long every = 4096);

  // Asks run() to return after the step under way, from within between_steps: the runs that
  // have not ended stay in the batch as they stand (each_run reaches them, to save them).
  void stop();

  // Every run in the batch, with its tables brought up to date from the lanes: a checkpoint
  // saves it from there. Called between steps (from between_steps, or after run returned);
  // the lanes go on as they were, so the runs' steps are the same with or without it.
  void each_run(const std::function<void(const Simulation&)>& visit);

  // The parts of run: takes runs from next, and starts those not started yet, until the batch
  // is full or next has none; one step of every run, the runs that ended leaving the batch (to
  // ended).
  void fill(const Source& next);
  void step(const Ended& ended);
  int size() const;
  // Runs whose last step was taken in lanes (for tests and benchmarks).
  int in_lanes() const;

 private:
  // The runs and their lanes (batch.cpp): the kepler and step layers' lane types stay out of
  // the run API.
  class Lanes;
  std::unique_ptr<Lanes> lanes_;
  // The key to a run's lane interface, which the batch's lanes step it through.
  static Simulation::LaneKey lane_key() { return {}; }
};

}  // namespace kalventro
