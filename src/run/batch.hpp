// Runs of one study stepped together, in lockstep, on one core, each exactly as its own run.
//
// In this method the planet's path does not depend on the asteroid: the asteroid is massless,
// the planet feels no kick from it, and the encounter integration keeps only the asteroid's
// result. Runs with the same planet that start together therefore hold the same planet state
// at every step, and its drift is worked out once for all of them.
//
// A run whose step is an ordinary one (one planet and one asteroid, no close approach, nothing
// removed) is stepped in lanes: the batch holds its state, and the planet's of its group, as
// a structure of arrays, drifts every body of the batch together (kepler_drift_lanes: the Kepler
// iterations interleaved, four bodies to a vector instruction) and kicks the asteroids
// together (kick_pairs), with the same operations in the same order as the run's own step, so
// with the same bits. The batch keeps every lane's state from the start of the step: when a
// lane finds that its run's step is not ordinary (a close approach, a removal before or after
// a drift), that run takes the whole step again on its own from there, as it would alone, and
// steps alone for a while before it is offered the lanes again. A run's own tables are brought
// up to date whenever its own code reads them: at an output, at its end, and when it leaves
// the lanes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "kepler/kepler_drift.hpp"
#include "run/simulation.hpp"
#include "step/drift.hpp"
#include "step/kick.hpp"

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
  // Runs whose last step was taken in lanes (for tests and benchmarks).
  int in_lanes() const { return asteroids_; }

 private:
  // Whether a run's next step may be taken in lanes.
  bool ordinary(const Simulation& sim) const;
  // Sets up the lanes afresh for the runs whose next step is ordinary, bringing the tables of
  // the runs in lanes up to date first.
  void arrange_lanes();
  // The drifts, kick and drifts of the runs in lanes; marks the lanes whose step is not
  // ordinary (retake_).
  void step_lanes();
  void half_drift();
  void kick_lanes();
  // Copies lane l's state, and its planet's, into its run's tables: the present state with the
  // start-of-step state as the start of the step just taken; or the start-of-step state as the
  // present one, for the run to take that step again.
  void write_back(Bodies& bodies, int l) const;
  void write_back_start(Bodies& bodies, int l) const;

  int capacity_;
  std::vector<Simulation*> runs_;
  std::vector<int> lane_of_;  // [run] the lane of its asteroid, -1 for a run stepping alone
  // [run] steps a run that left the lanes takes alone before it is offered them again: a run
  // near the planet would otherwise try the lanes at every step of its approach.
  std::vector<int> alone_for_;
  bool arranged_ = false;     // the lanes hold every run in lanes as it stands

  // The lanes: the planets of the groups first (lanes 0 .. planets_-1), then the asteroids.
  DriftLanes lanes_;
  int planets_ = 0;
  int asteroids_ = 0;
  std::vector<int> first_run_;  // [planet lane] the first run that holds that planet state
  std::vector<int> planet_of_;  // [lane] an asteroid's planet lane
  std::vector<double> hill_factor_;  // [lane] a planet's Hill factor
  // [lane] the state at the start of the step (position, velocity, distance).
  std::array<std::vector<double>, 3> start_X_, start_V_;
  std::vector<double> start_r_;
  std::vector<DriftFate> fate_;  // [lane] as drift_starts tells
  std::vector<char> retake_;     // [lane] the run takes this step again on its own
  std::vector<std::int64_t> close_;  // [asteroid lane - planets_] in close approach
};

}  // namespace kalventro
