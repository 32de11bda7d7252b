#include "run/batch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "kepler/kepler_drift.hpp"
#include "run/run_tables.hpp"
#include "step/drift.hpp"
#include "step/kick.hpp"

namespace kalventro {

namespace {

// Whether two runs' settings give the same fate before a drift, the same drift and kick.
bool same_step_settings(const RunSettings& a, const RunSettings& b) {
  return a.planet.step == b.planet.step && a.sun_radius == b.sun_radius &&
         a.sun_fall_distance == b.sun_fall_distance && a.ejection_inner == b.ejection_inner &&
         a.ejection_outer == b.ejection_outer;
}

// Whether the planets of two runs hold the same state, bit for bit: then every step moves them
// alike.
bool same_planet(const Bodies& a, const Bodies& b) {
  constexpr int k = kPlanetSlot;
  return std::memcmp(&a.pos[k], &b.pos[k], sizeof(Vec3)) == 0 &&
         std::memcmp(&a.vel[k], &b.vel[k], sizeof(Vec3)) == 0 &&
         std::memcmp(&a.dist[k], &b.dist[k], sizeof(double)) == 0 &&
         std::memcmp(&a.gm[k], &b.gm[k], sizeof(double)) == 0 &&
         std::memcmp(&a.hill_factor[k], &b.hill_factor[k], sizeof(double)) == 0;
}

// Steps alone after leaving the lanes, before a run is offered them again.
constexpr int kStepsAloneAfterLeaving = 16;

}  // namespace

class Batch::Lanes {
 public:
  explicit Lanes(int capacity);
  void fill(const Source& next);
  void step(const Ended& ended);
  void run(const Source& next, const Ended& ended, const Simulation::StepHook& between_steps,
           long every);
  int size() const { return static_cast<int>(runs_.size()); }
  int in_lanes() const { return asteroids_; }
  void stop() { stopping_ = true; }
  void each_run(const std::function<void(const Simulation&)>& visit);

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
  // Lane l's state and its planet's: as they stand, or as they were at the start of the step.
  LanePair pair_now(int l) const;
  LanePair pair_start(int l) const;
  // Hands lane l's state, and its planet's, back to its run: the present state with the
  // start-of-step state as the start of the step just taken (the run's tables brought up to
  // date); or the start-of-step state as the present one, for the run to take that step again.
  void write_back(Simulation& sim, int l) const;
  void write_back_start(Simulation& sim, int l) const;

  int capacity_;
  std::vector<Simulation*> runs_;
  std::vector<int> lane_of_;  // [run] the lane of its asteroid, -1 for a run stepping alone
  // [run] steps a run that left the lanes takes alone before it is offered them again: a run
  // near the planet would otherwise try the lanes at every step of its approach.
  std::vector<int> alone_for_;
  bool arranged_ = false;     // the lanes hold every run in lanes as it stands
  bool stopping_ = false;     // run() returns after the step under way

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

Batch::Batch(int capacity) : lanes_(std::make_unique<Lanes>(capacity)) {}
Batch::~Batch() = default;
void Batch::fill(const Source& next) { lanes_->fill(next); }
void Batch::step(const Ended& ended) { lanes_->step(ended); }
void Batch::run(const Source& next, const Ended& ended, const Simulation::StepHook& between_steps,
                long every) {
  lanes_->run(next, ended, between_steps, every);
}
void Batch::stop() { lanes_->stop(); }
void Batch::each_run(const std::function<void(const Simulation&)>& visit) { lanes_->each_run(visit); }
int Batch::size() const { return lanes_->size(); }
int Batch::in_lanes() const { return lanes_->in_lanes(); }

Batch::Lanes::Lanes(int capacity)
    : capacity_(std::max(1, capacity)),
      lane_of_(capacity_, -1),
      alone_for_(capacity_, 0),
      // Room for the planets and the asteroids, and for a group of four read past the last.
      lanes_(2 * capacity_ + kLaneWidth),
      first_run_(lanes_.capacity()),
      planet_of_(lanes_.capacity()),
      hill_factor_(lanes_.capacity()),
      start_r_(lanes_.capacity()),
      fate_(lanes_.capacity()),
      retake_(lanes_.capacity()),
      close_(lanes_.capacity()) {
  runs_.reserve(capacity_);
  for (int c = 0; c < 3; ++c) {
    start_X_[c].resize(lanes_.capacity());
    start_V_[c].resize(lanes_.capacity());
  }
}

void Batch::Lanes::fill(const Source& next) {
  while (static_cast<int>(runs_.size()) < capacity_) {
    Simulation* sim = next();
    if (sim == nullptr) break;
    if (!runs_.empty() && !same_step_settings(sim->settings(), runs_.front()->settings())) {
      throw std::invalid_argument("a batch holds runs of one planet and one set of limits only");
    }
    if (!sim->started()) sim->start();
    lane_of_[runs_.size()] = -1;
    alone_for_[runs_.size()] = 0;
    runs_.push_back(sim);
    arranged_ = false;
  }
}

bool Batch::Lanes::ordinary(const Simulation& sim) const {
  const Bodies& bodies = sim.bodies();
  return !sim.ended() && bodies.planet_count == 1 && bodies.count == 2 &&
         sim.lists().skip_first_half.size() == 0;
}

LanePair Batch::Lanes::pair_now(int l) const {
  LanePair pair;
  for (auto [body, lane] : {std::pair{&pair.planet, planet_of_[l]}, std::pair{&pair.asteroid, l}}) {
    for (int c = 0; c < 3; ++c) {
      body->pos[c] = lanes_.X[c][lane];
      body->vel[c] = lanes_.V[c][lane];
    }
    body->dist = lanes_.r[lane];
  }
  return pair;
}

LanePair Batch::Lanes::pair_start(int l) const {
  LanePair pair;
  for (auto [body, lane] : {std::pair{&pair.planet, planet_of_[l]}, std::pair{&pair.asteroid, l}}) {
    for (int c = 0; c < 3; ++c) {
      body->pos[c] = start_X_[c][lane];
      body->vel[c] = start_V_[c][lane];
    }
    body->dist = start_r_[lane];
  }
  return pair;
}

void Batch::Lanes::write_back(Simulation& sim, int l) const {
  sim.hand_back(lane_key(), pair_now(l), pair_start(l));
}

void Batch::Lanes::write_back_start(Simulation& sim, int l) const {
  sim.retake_from(lane_key(), pair_start(l));
}

void Batch::Lanes::arrange_lanes() {
  const int n = static_cast<int>(runs_.size());
  for (int r = 0; r < n; ++r) {
    if (lane_of_[r] >= 0) write_back(*runs_[r], lane_of_[r]);
  }
  // A planet lane for every distinct planet state among the runs that step in lanes (for the
  // moment lane_of_ holds a run's planet lane), then an asteroid lane for each.
  planets_ = 0;
  for (int r = 0; r < n; ++r) {
    lane_of_[r] = -1;
    const Simulation& sim = *runs_[r];
    if (alone_for_[r] > 0 || !ordinary(sim)) continue;
    const Bodies& bodies = sim.bodies();
    int p = 0;
    while (p < planets_ && !same_planet(runs_[first_run_[p]]->bodies(), bodies)) ++p;
    if (p == planets_) {
      first_run_[planets_++] = r;
      for (int c = 0; c < 3; ++c) {
        lanes_.X[c][p] = bodies.pos[kPlanetSlot][c];
        lanes_.V[c][p] = bodies.vel[kPlanetSlot][c];
      }
      lanes_.r[p] = bodies.dist[kPlanetSlot];
      lanes_.m[p] = bodies.gm[kPlanetSlot];
      hill_factor_[p] = bodies.hill_factor[kPlanetSlot];
    }
    lane_of_[r] = p;
  }
  asteroids_ = 0;
  for (int r = 0; r < n; ++r) {
    if (lane_of_[r] < 0) continue;
    Simulation& sim = *runs_[r];
    const Bodies& bodies = sim.bodies();
    const int l = planets_ + asteroids_++;
    planet_of_[l] = lane_of_[r];
    lane_of_[r] = l;
    for (int c = 0; c < 3; ++c) {
      lanes_.X[c][l] = bodies.pos[kAsteroidSlot][c];
      lanes_.V[c][l] = bodies.vel[kAsteroidSlot][c];
    }
    lanes_.r[l] = bodies.dist[kAsteroidSlot];
    lanes_.m[l] = bodies.gm[kAsteroidSlot];
    sim.enter_lanes(lane_key());
  }
  lanes_.n = planets_ + asteroids_;
  // The kick reads whole groups of four asteroids: those past the last take a planet that is.
  std::fill(planet_of_.begin() + lanes_.n, planet_of_.begin() + planets_ + whole_lanes(asteroids_), 0);
  arranged_ = true;
}

void Batch::Lanes::half_drift() {
  const RunSettings& settings = runs_.front()->settings();
  const int n = lanes_.n;
  // A body removed before its drift, or fallen into the Sun after it, is its run's to handle;
  // its lane is drifted all the same, and what it holds afterwards is not used.
  drift_starts(settings, lanes_, fate_.data());
  kepler_drift_lanes(kSunGm, runs_.front()->half_step(), lanes_);
  for (int l = 0; l < n; ++l) {
    if (fate_[l] != DriftFate::Drift ||
        falls_into_sun(settings, lanes_.r[l], lanes_.a[l], lanes_.e[l])) {
      retake_[l] = 1;
    }
  }
}

void Batch::Lanes::kick_lanes() {
  PairKicks pairs;
  pairs.n = asteroids_;
  for (int c = 0; c < 3; ++c) {
    pairs.pos[c] = lanes_.X[c].data() + planets_;
    pairs.pos0[c] = start_X_[c].data() + planets_;
    pairs.vel[c] = lanes_.V[c].data() + planets_;
    pairs.planet_pos[c] = lanes_.X[c].data();
    pairs.planet_vel[c] = lanes_.V[c].data();
    pairs.planet_pos0[c] = start_X_[c].data();
  }
  pairs.close = close_.data();
  pairs.planet = planet_of_.data() + planets_;
  pairs.planet_dist = lanes_.r.data();
  pairs.planet_gm = lanes_.m.data();
  pairs.planet_hill_factor = hill_factor_.data();
  kick_pairs(runs_.front()->settings().planet.step, pairs);
  for (int q = 0; q < asteroids_; ++q) {
    if (close_[q] != 0) retake_[planets_ + q] = 1;
  }
}

void Batch::Lanes::step_lanes() {
  const int n = lanes_.n;
  for (int c = 0; c < 3; ++c) {
    std::copy_n(lanes_.X[c].begin(), n, start_X_[c].begin());
    std::copy_n(lanes_.V[c].begin(), n, start_V_[c].begin());
  }
  std::copy_n(lanes_.r.begin(), n, start_r_.begin());
  std::fill_n(retake_.begin(), n, 0);
  half_drift();
  kick_lanes();
  half_drift();
  // The runs of a planet lane that met something take their steps again with it.
  for (int l = planets_; l < n; ++l) {
    if (retake_[planet_of_[l]] != 0) retake_[l] = 1;
  }
}

void Batch::Lanes::step(const Ended& ended) {
  const int n = static_cast<int>(runs_.size());
  if (n == 1 && lane_of_[0] >= 0) {
    // One run alone steps as it would on its own, from its tables.
    write_back(*runs_[0], lane_of_[0]);
    lane_of_[0] = -1;
    arranged_ = false;
  }
  if (n > 1) {
    bool arrange = !arranged_;
    for (int r = 0; r < n && !arrange; ++r) {
      arrange = lane_of_[r] < 0 && alone_for_[r] == 0 && ordinary(*runs_[r]);
    }
    if (arrange) arrange_lanes();
    if (asteroids_ > 0) step_lanes();
  }

  int kept = 0;
  for (int r = 0; r < n; ++r) {
    Simulation* sim = runs_[r];
    const int l = lane_of_[r];
    bool going = true;
    if (l >= 0 && retake_[l] == 0) {
      // The step in lanes was the run's own step: its clock moves on, and its tables are
      // brought up to date when its end of step reads them.
      if (sim->lane_step_taken(lane_key())) {
        write_back(*sim, l);
        going = sim->end_lane_step(lane_key());
      }
    } else {
      if (l >= 0) {
        // The run takes this step again alone, from the state it started it with.
        write_back_start(*sim, l);
        lane_of_[r] = -1;
        alone_for_[r] = kStepsAloneAfterLeaving;
        arranged_ = false;
      } else if (alone_for_[r] > 0) {
        --alone_for_[r];
      }
      going = sim->step();
    }
    if (going) {
      runs_[kept] = sim;
      lane_of_[kept] = lane_of_[r];
      alone_for_[kept] = alone_for_[r];
      ++kept;
    } else {
      // The run has marked itself ended (its last step said so); its files are closed here.
      sim->finish();
      ended(*sim);
      arranged_ = false;
    }
  }
  runs_.resize(kept);
}

void Batch::Lanes::each_run(const std::function<void(const Simulation&)>& visit) {
  // The lanes hold the state of the runs in them; their tables are written from it (as at an
  // output), which the lanes never read back, so the steps that follow are the same.
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (lane_of_[r] >= 0) write_back(*runs_[r], lane_of_[r]);
    visit(*runs_[r]);
  }
}

void Batch::Lanes::run(const Source& next, const Ended& ended,
                       const Simulation::StepHook& between_steps, long every) {
  // The source has runs left while it fills every place it is asked for.
  fill(next);
  bool source_left = size() == capacity_;
  const int refill_at = std::max(1, capacity_ / 4);  // free places that call for new runs
  long steps = 0;
  stopping_ = false;
  while (!runs_.empty() && !stopping_) {
    step(ended);
    if (source_left && capacity_ - size() >= refill_at) {
      fill(next);
      source_left = size() == capacity_;
    }
    if (between_steps && ++steps % every == 0) between_steps();
  }
}

}  // namespace kalventro
